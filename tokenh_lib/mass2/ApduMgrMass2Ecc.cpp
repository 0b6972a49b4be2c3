// Mass2 SM2 commands: key pairs in containers, signing, verification, decryption, session-key
// export, operations with keys the host hands in, public-key export.
#include <cstring>

#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/Mass2KeyForms.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using namespace mass2cmd;

namespace {

// Builds the Mass2 SM2 command APDUs, sends each through Transmit_Apdu and turns the card's
// answers into GM/T 0016 key, signature and cipher records, or into bytes appended to the caller's
// vector. Commands on a container's key begin their data with the application and container
// handles, two bytes each, big-endian: app 1 and con 2 give 00 01 00 02. Commands that use a host
// key carry that key instead. Coordinates and signature halves travel as EccBytes(bits) bytes and
// sit right-aligned in the kEccField-byte fields. The import, decrypt, encrypt and host-key
// signing commands wipe their command buffers after sending.
Bytes AppCon(uint16_t app, uint16_t con) {
    Bytes b;
    ByteWriter(b).writeU16BE(app);
    ByteWriter(b).writeU16BE(con);
    return b;
}

// The whole answer is one card cipher record with its bit length; its image is appended.
uint32_t CipherImageOut(const Bytes& answer, Bytes& out) {
    // The image is parsed into a local buffer first, so a malformed answer returns kBadAnswer and
    // leaves out unchanged.
    ByteReader r(answer.data(), answer.size());
    Bytes image;
    if (!ReadCipherImage(r, image)) return kBadAnswer;
    out.insert(out.end(), image.begin(), image.end());
    return SAR_OK;
}

// A 4-byte length P, then P plaintext bytes, appended to `out`.
uint32_t PlainOut(const Bytes& answer, Bytes& out) {
    ByteReader r(answer.data(), answer.size());
    return ReadLengthPrefixed(r, out) ? SAR_OK : kBadAnswer;
}

// Sends `cmd`, wiping the command and its data afterwards (they may carry keys or plaintext).
uint32_t SendWiped(CApduMgrMass2& mgr, Bytes& body, Bytes& cmd, Bytes& answer) {
    // The wipes run whether the transmit succeeded or failed; the answer is not wiped here and is
    // left to the caller.
    uint32_t rc = mgr.Transmit_Apdu(cmd, answer);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}

}  // namespace

// Generates an SM2 pair in container con and returns its public point. EccBytes gives a negative
// value for a bit length it rejects, and such a length is refused before anything is sent.
uint32_t CApduMgrMass2::GenECCKeyPair(uint16_t app, uint16_t con, uint32_t bits, Struct_ECCPUBLICKEYBLOB* publicKey) {
    if (!publicKey) return SAR_INVALIDPARAMERR;
    int n = EccBytes(bits);
    if (n < 0) return SAR_INVALIDPARAMERR;
    Bytes data = AppCon(app, con);
    ByteWriter(data).writeU32BE(bits);
    Bytes cmd = WithDataLe(Header(kCla, 0x70, 0x00, 0x00), data, 0x40);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    const size_t size = static_cast<size_t>(n);
    if (answer.size() < 2 * size) return kBadAnswer;
    publicKey->BitLen = bits;
    // Each coordinate fills the last n bytes of its field, right-aligned; only those bytes and
    // BitLen are written into the caller's blob.
    std::memcpy(publicKey->XCoordinate + kEccField - size, answer.data(), size);
    std::memcpy(publicKey->YCoordinate + kEccField - size, answer.data() + size, size);
    return SAR_OK;
}

// Imports an enveloped SM2 pair into container con. The cipher blob runs from kCipherAt to the end
// of what the caller passed, so the CipherLen it declares is checked against that size.
uint32_t CApduMgrMass2::ImportECCKeyPair(uint16_t app, uint16_t con, uint32_t keyAlgId, uint32_t bits,
                                         const SKF_ENVELOPEDKEYBLOB* envelope, size_t envelopeSize) {
    if (!envelope) return SAR_INVALIDPARAMERR;
    constexpr size_t kCipherAt = offsetof(SKF_ENVELOPEDKEYBLOB, ECCCipherBlob);
    // The first test keeps envelopeSize - kCipherAt from wrapping below zero when the buffer ends
    // before the cipher blob starts.
    if (envelopeSize < kCipherAt || !CipherFitsBlob(&envelope->ECCCipherBlob, envelopeSize - kCipherAt))
        return SAR_INDATALENERR;
    int n = EccBytes(bits), keyBytes = EccBytes(envelope->ulBits);
    if (n < 0 || keyBytes < 0 || EccBytes(envelope->PubKey.BitLen) < 0) return SAR_INVALIDPARAMERR;
    const Struct_ECCCIPHERBLOB& wrapped = envelope->ECCCipherBlob;
    if (!FitsData(wrapped.CipherLen)) return SAR_INDATALENERR;

    // Data order: app, con, key algorithm, symmetric algorithm, bits, the wrapped record with
    // n-byte coordinates, the public key, then the encrypted private key after its 4-byte length.
    Bytes data = AppCon(app, con);
    ByteWriter(data).writeU32BE(keyAlgId);
    ByteWriter(data).writeU32BE(envelope->ulSymmAlgID);
    ByteWriter(data).writeU32BE(bits);
    PutCipherRecord(data, wrapped, static_cast<size_t>(n));
    PutEccPublicKey(data, envelope->PubKey);
    ByteWriter(data).writeU32BE(static_cast<uint32_t>(keyBytes));
    // The encrypted private key sits right-aligned in cbEncryptedPriKey, so its last keyBytes
    // bytes are sent; with keyBytes 32 that is the field's final 32 bytes.
    PutBytes(data, envelope->cbEncryptedPriKey + sizeof(envelope->cbEncryptedPriKey) - keyBytes,
             static_cast<size_t>(keyBytes));
    // The length is known only once the records are written, so the check comes after building,
    // and the refused buffer, which holds key material, is wiped first.
    if (!FitsData(data.size())) {
        SecureWipe(data.data(), data.size());
        return SAR_INDATALENERR;
    }
    Bytes cmd = WithData(Header(kCla, 0x72, 0x00, 0x00), data);
    Bytes answer;
    return SendWiped(*this, data, cmd, answer);
}

// Signs with the container's key. mode goes in P1, and only mode 1 sends an ID, as a 4-byte length
// and its bytes, ahead of the data. A null pointer is accepted only with a zero length.
uint32_t CApduMgrMass2::ECCSignData(uint16_t app, uint16_t con, unsigned char mode, const unsigned char* id,
                                    unsigned int idLength, const unsigned char* data, unsigned int dataLength,
                                    Struct_ECCSIGNATUREBLOB* signature) {
    if (!signature || (!data && dataLength) || (mode == 1 && !id && idLength)) return SAR_INVALIDPARAMERR;
    Bytes body = AppCon(app, con);
    // The full size is summed before writing: mode 1, idLength 16 and dataLength 32 give 4 + 4 +
    // 16 + 32 = 56 bytes.
    size_t total = body.size() + dataLength + (mode == 1 ? 4 + static_cast<size_t>(idLength) : 0);
    if (!FitsData(total)) return SAR_INDATALENERR;
    if (mode == 1) {
        ByteWriter(body).writeU32BE(idLength);
        PutBytes(body, id, idLength);
    }
    PutBytes(body, data, dataLength);
    Bytes cmd = WithDataLe(Header(kCla, 0x74, mode, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    ByteReader r(answer.data(), answer.size());
    uint32_t bits = 0;
    Bytes rs;
    // The answer opens with the card's own bit length, which sets the size of the r and s that
    // follow.
    if (!r.readU32BE(bits) || EccBytes(bits) < 0) return kBadAnswer;
    const size_t size = static_cast<size_t>(EccBytes(bits));
    if (!r.readBytes(rs, 2 * size)) return kBadAnswer;
    // The blob is cleared first, so r and s end up right-aligned with zero padding; a size of 0
    // leaves both zero.
    std::memset(signature, 0, sizeof(*signature));
    if (size) {
        std::memcpy(signature->r + kEccField - size, rs.data(), size);
        std::memcpy(signature->s + kEccField - size, rs.data() + size, size);
    }
    return SAR_OK;
}

// Verifies against a host public key. The answer carries no data, and the card's status is the
// result.
uint32_t CApduMgrMass2::ECCVerify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                  unsigned int length, const Struct_ECCSIGNATUREBLOB* signature) {
    if (!publicKey || !data || !signature) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutEccPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    // r and s are sent as their last BitLen / 8 bytes; BitLen 256 sends 32 bytes of each.
    size_t n = publicKey->BitLen / 8;
    ByteWriter(body).writeU32BE(length);
    if (!FitsData(body.size() + static_cast<size_t>(length) + 2 * n)) return SAR_INDATALENERR;
    PutBytes(body, data, length);
    PutBytes(body, signature->r + kEccField - n, n);
    PutBytes(body, signature->s + kEccField - n, n);
    Bytes cmd = WithData(Header(kCla, 0x76, 0x00, 0x00), body);
    return Transmit_Apdu(cmd);
}

// Decrypts with the container's key. The bit length is fixed at 256, so the record goes with
// 32-byte coordinates.
uint32_t CApduMgrMass2::ECCDecrypt(uint16_t app, uint16_t con, const Struct_ECCCIPHERBLOB* cipher, size_t cipherSize,
                                   Bytes& out) {
    if (!cipher) return SAR_INVALIDPARAMERR;
    if (!CipherFitsBlob(cipher, cipherSize)) return SAR_INDATALENERR;
    // The bound is 4 for app and con, 4 for the bit length, 64 for two 32-byte coordinates and 36
    // more, plus CipherLen; CipherLen 16 gives 124.
    if (!FitsData(4 + 4 + 64 + 36 + static_cast<size_t>(cipher->CipherLen))) return SAR_INDATALENERR;
    Bytes body = AppCon(app, con);
    ByteWriter(body).writeU32BE(256);
    PutCipherRecord(body, *cipher, 32);
    Bytes cmd = WithDataLe(Header(kCla, 0x7D, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = SendWiped(*this, body, cmd, answer);
    // The plaintext is appended only on success; the answer is wiped either way, since it may hold
    // decrypted bytes.
    if (rc == SAR_OK) rc = PlainOut(answer, out);
    SecureWipe(answer.data(), answer.size());
    return rc;
}

// The card makes a session key of algId and wraps it under the given public key. The answer is the
// cipher record, then the new key's 2-byte handle; out and keyId change only once both have been
// read.
uint32_t CApduMgrMass2::ECCExportSessionKey(uint16_t app, uint16_t con, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                            uint32_t algId, uint32_t* keyId, Bytes& out) {
    if (!publicKey || !keyId) return SAR_INVALIDPARAMERR;
    Bytes body = AppCon(app, con);
    if (!PutEccPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    ByteWriter(body).writeU32BE(algId);
    Bytes cmd = WithDataLe(Header(kCla, 0x78, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    ByteReader r(answer.data(), answer.size());
    Bytes image;
    uint16_t id = 0;
    if (!ReadCipherImage(r, image) || !r.readU16BE(id)) return kBadAnswer;
    out.insert(out.end(), image.begin(), image.end());
    *keyId = id;
    return SAR_OK;
}

// Wraps the existing session key keyId under the public key. keyId travels as two bytes, so a
// value above 16 bits is refused, and here it precedes the public key.
uint32_t CApduMgrMass2::ECCExportSessionKeyEx(uint16_t app, uint16_t con, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                              uint32_t keyId, Bytes& out) {
    if (!publicKey || !Fits16(keyId)) return SAR_INVALIDPARAMERR;
    Bytes body = AppCon(app, con);
    ByteWriter(body).writeU16BE(keyId);
    if (!PutEccPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    Bytes cmd = WithDataLe(Header(kCla, 0x80, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    return CipherImageOut(answer, out);
}

uint32_t CApduMgrMass2::ExtECCEncrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                      unsigned int length, Bytes& out) {
    if (!publicKey || (!data && length)) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutEccPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    ByteWriter(body).writeU32BE(length);
    if (!FitsData(body.size() + static_cast<size_t>(length))) return SAR_INDATALENERR;
    PutBytes(body, data, length);
    Bytes cmd = WithDataLe(Header(kCla, 0x7A, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = SendWiped(*this, body, cmd, answer);
    if (rc != SAR_OK) return rc;
    return CipherImageOut(answer, out);
}

// Decrypts with a private key the host hands in. The body carrying that key is wiped after
// sending, and the answer carrying the plaintext is wiped after copying.
uint32_t CApduMgrMass2::ExtECCDecrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, const Struct_ECCCIPHERBLOB* cipher,
                                      size_t cipherSize, Bytes& out) {
    if (!privateKey || !cipher) return SAR_INVALIDPARAMERR;
    if (!CipherFitsBlob(cipher, cipherSize)) return SAR_INDATALENERR;
    int n = EccBytes(privateKey->BitLen);
    if (n < 0) return SAR_INVALIDPARAMERR;
    // The bound is 4 + 3n + 36 + CipherLen: n 32 and CipherLen 16 give 4 + 96 + 36 + 16 = 152.
    if (!FitsData(4 + 3 * static_cast<size_t>(n) + 36 + static_cast<size_t>(cipher->CipherLen)))
        return SAR_INDATALENERR;
    Bytes body;
    PutEccPrivateKey(body, *privateKey);
    PutCipherRecord(body, *cipher, static_cast<size_t>(n));
    Bytes cmd = WithDataLe(Header(kCla, 0x7C, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = SendWiped(*this, body, cmd, answer);
    if (rc == SAR_OK) rc = PlainOut(answer, out);
    SecureWipe(answer.data(), answer.size());
    return rc;
}

// Signs with a host private key. Unlike ECCSignData, the answer is bare r then s, n bytes each,
// with n taken from the key's BitLen rather than from the answer.
uint32_t CApduMgrMass2::ExtECCSign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data,
                                   unsigned int length, Struct_ECCSIGNATUREBLOB* signature) {
    if (!privateKey || !data || !signature) return SAR_INVALIDPARAMERR;
    int n = EccBytes(privateKey->BitLen);
    if (n < 0) return SAR_INVALIDPARAMERR;
    if (!FitsData(4 + static_cast<size_t>(n) + 4 + static_cast<size_t>(length))) return SAR_INDATALENERR;
    Bytes body;
    PutEccPrivateKey(body, *privateKey);
    ByteWriter(body).writeU32BE(length);
    PutBytes(body, data, length);
    Bytes cmd = WithDataLe(Header(kCla, 0x7E, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = SendWiped(*this, body, cmd, answer);
    if (rc != SAR_OK) return rc;
    const size_t size = static_cast<size_t>(n);
    if (answer.size() < 2 * size) return kBadAnswer;
    std::memset(signature->r, 0, sizeof(signature->r));
    std::memset(signature->s, 0, sizeof(signature->s));
    if (size) {
        std::memcpy(signature->r + kEccField - size, answer.data(), size);
        std::memcpy(signature->s + kEccField - size, answer.data() + size, size);
    }
    return SAR_OK;
}

uint32_t CApduMgrMass2::ExportPublicKey(uint16_t app, uint16_t con, unsigned char which, Bytes& out) {
    // which goes in P1 to pick the key; the answer is handed to out as the card gave it, unparsed.
    Bytes cmd = WithDataLe(Header(kCla, 0x88, which, 0x00), AppCon(app, con), 0);
    return Transmit_Apdu(cmd, out);
}
