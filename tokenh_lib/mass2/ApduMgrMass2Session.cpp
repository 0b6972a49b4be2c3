// Mass2 commands on session keys and on the card's cipher, digest and MAC sessions.
#include <cstring>

#include "linux/CardStateRecord.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using namespace mass2cmd;

namespace {

// Upper bound for IVLen in SessionInit; at most this many IV bytes are sent, so a larger length
// would read past the parameter's IV field.
constexpr size_t kIvField = 32;
// Coordinates lie right-aligned in fields of this size, so the last n bytes are taken: for n = 32
// they are bytes 32 to 63.
constexpr size_t kCoordinateField = 64;

// app, con and the key identifier; false (nothing written) for an identifier beyond 16 bits,
// which names no key on the card and must not be cut to another one.
bool PutKeyTriple(Bytes& b, uint16_t app, uint16_t con, uint32_t keyId) {
    // Nothing is written on refusal, and every caller then answers SAR_INVALIDPARAMERR without
    // sending.
    if (!Fits16(keyId)) return false;
    ByteWriter(b).writeU16BE(app);
    ByteWriter(b).writeU16BE(con);
    // The 32-bit identifier is narrowed to 16 bits here; every bit is kept because larger values
    // were refused above.
    ByteWriter(b).writeU16BE(keyId);
    return true;
}

// Reads the first two answer bytes big-endian, so 0x01 0x2A gives 298; any further bytes are
// ignored, and for an answer shorter than two bytes *keyId is left untouched.
uint32_t IdentifierOut(const Bytes& answer, uint32_t* keyId) {
    if (answer.size() < 2) return kBadAnswer;
    *keyId = LoadBE16(answer.data());
    return SAR_OK;
}

}  // namespace

// Shared tail of the RSA and ECC imports (INS 0xA0): app(2), con(2) and algId(4) are prefixed to
// the wrapped key, and the card answers the new key's identifier.
uint32_t CApduMgrMass2::ImportWrapped(uint16_t app, uint16_t con, uint32_t algId, const Bytes& wrapped,
                                      uint32_t* keyId) {
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    ByteWriter(data).writeU16BE(con);
    ByteWriter(data).writeU32BE(algId);
    data.insert(data.end(), wrapped.begin(), wrapped.end());
    // Callers checked only their own part; the 8 bytes prefixed here can still push the total
    // over.
    if (!FitsData(data.size())) return SAR_INDATALENERR;
    // An Le of 2 asks for the two-byte identifier that IdentifierOut reads.
    Bytes cmd = WithDataLe(Header(kCla, 0xA0, 0x00, 0x00), data, 2);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    return IdentifierOut(answer, keyId);
}

// The wrapped form is a 4-byte big-endian length and then the bytes: length 128 gives 00 00 00 80
// followed by 128 bytes.
uint32_t CApduMgrMass2::ImportSessionKeyRSA(uint16_t app, uint16_t con, uint32_t algId, const unsigned char* wrappedKey,
                                            unsigned int length, uint32_t* keyId) {
    if (!wrappedKey || !keyId) return SAR_INVALIDPARAMERR;
    if (!FitsData(length)) return SAR_INDATALENERR;
    Bytes wrapped;
    ByteWriter(wrapped).writeU32BE(length);
    PutBytes(wrapped, wrappedKey, length);
    return ImportWrapped(app, con, algId, wrapped, keyId);
}

uint32_t CApduMgrMass2::ImportSessionKeyECC(uint16_t app, uint16_t con, uint32_t algId,
                                            const Struct_ECCCIPHERBLOB* cipherBlob, unsigned int length,
                                            uint32_t* keyId) {
    if (!cipherBlob || !keyId) return SAR_INVALIDPARAMERR;
    // The cipher bytes the blob announces must lie inside the bytes the caller handed in.
    if (!CipherFitsBlob(cipherBlob, length)) return SAR_INDATALENERR;
    // Read only after the blob was checked against length, so the copy below stays inside what the
    // caller handed in.
    uint32_t cipherLength = cipherBlob->CipherLen;
    if (!FitsData(cipherLength)) return SAR_INDATALENERR;
    Bytes wrapped;
    // 104 counts the fixed part after this length: bit length (4), two 32-byte coordinates, the
    // 32-byte hash and the cipher length (4), which is 4+32+32+32+4.
    ByteWriter(wrapped).writeU32BE(104 + cipherLength);
    // The bit length is always 256, matching the 32 bytes sent of each coordinate.
    ByteWriter(wrapped).writeU32BE(256);
    PutBytes(wrapped, cipherBlob->XCoordinate + kCoordinateField - 32, 32);
    PutBytes(wrapped, cipherBlob->YCoordinate + kCoordinateField - 32, 32);
    PutBytes(wrapped, cipherBlob->HASH, sizeof(cipherBlob->HASH));
    ByteWriter(wrapped).writeU32BE(cipherLength);
    PutBytes(wrapped, cipherBlob->Cipher, cipherLength);
    return ImportWrapped(app, con, algId, wrapped, keyId);
}

// Plain key import (INS 0xA3) with no app or container: algId(4), a 16-bit length and the key
// bytes; the card answers the identifier.
uint32_t CApduMgrMass2::ImportSessionKey(uint32_t algId, const unsigned char* key, unsigned int length,
                                         uint32_t* keyId) {
    if (!key || !keyId) return SAR_INVALIDPARAMERR;
    if (!FitsData(length)) return SAR_INDATALENERR;
    Bytes data;
    ByteWriter(data).writeU32BE(algId);
    ByteWriter(data).writeU16BE(length);
    PutBytes(data, key, length);
    // Repeats the check with the 6 prefix bytes added to the key length.
    if (!FitsData(data.size())) return SAR_INDATALENERR;
    Bytes cmd = WithDataLe(Header(kCla, 0xA3, 0x00, 0x00), data, 2);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    // Both buffers hold the plain key, so they are wiped before rc is looked at, on failure as
    // well as on success.
    SecureWipe(data.data(), data.size());
    SecureWipe(cmd.data(), cmd.size());
    if (rc != SAR_OK) return rc;
    return IdentifierOut(answer, keyId);
}

// Shared by EncryptInit, DecryptInit and MacInit with their own INS. The data are triple(6),
// algId(4), IVLen(2), the IV, PaddingType(4) and FeedBitLen(4), so IVLen 16 gives 36 bytes. Only
// the status word comes back.
uint32_t CApduMgrMass2::SessionInit(unsigned char ins, uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                    const Struct_BLOCKCIPHERPARAM& param) {
    // Only the 32 bytes of the IV field exist.
    if (param.IVLen > kIvField) return SAR_INVALIDPARAMERR;
    Bytes data;
    if (!PutKeyTriple(data, app, con, keyId)) return SAR_INVALIDPARAMERR;
    ByteWriter(data).writeU32BE(algId);
    ByteWriter(data).writeU16BE(param.IVLen);
    PutBytes(data, param.IV, param.IVLen);
    ByteWriter(data).writeU32BE(param.PaddingType);
    ByteWriter(data).writeU32BE(param.FeedBitLen);
    Bytes cmd = WithData(Header(kCla, ins, 0x00, 0x00), data);
    return Transmit_Apdu(cmd);
}

// Shared by every data step. The body is the key triple followed by the data. With out set, the
// command carries an Le and the answer goes to *out; with out null, no answer is asked for.
uint32_t CApduMgrMass2::SessionData(unsigned char ins, uint16_t app, uint16_t con, uint32_t keyId,
                                    const unsigned char* data, unsigned int length, bool nullAllowed, Bytes* out) {
    // A null pointer passes only for a step that allows it and only with length 0: EncryptFinal(…,
    // nullptr, 0) is sent, but Encrypt(…, nullptr, 0) is refused.
    if (!data && (!nullAllowed || length)) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutKeyTriple(body, app, con, keyId)) return SAR_INVALIDPARAMERR;
    // Summed in size_t so that 6 plus a length near UINT_MAX cannot wrap around in unsigned int
    // and pass the check.
    if (!FitsData(body.size() + static_cast<size_t>(length))) return SAR_INDATALENERR;
    PutBytes(body, data, length);
    Bytes cmd =
        out ? WithDataLe(Header(kCla, ins, 0x00, 0x00), body, 0) : WithData(Header(kCla, ins, 0x00, 0x00), body);
    uint32_t rc = out ? Transmit_Apdu(cmd, *out) : Transmit_Apdu(cmd);
    // Wiped whatever rc is; the answer in *out is left to the caller.
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}

// INS values go by family: encryption uses A4, A6, A8 and AA, decryption AC to B2, and MAC BC to
// C2, each as init, one-shot, update and final.
uint32_t CApduMgrMass2::EncryptInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                    Struct_BLOCKCIPHERPARAM param) {
    return SessionInit(0xA4, app, con, keyId, algId, param);
}
uint32_t CApduMgrMass2::Encrypt(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                unsigned int length, Bytes& out) {
    return SessionData(0xA6, app, con, keyId, data, length, false, &out);
}
uint32_t CApduMgrMass2::EncryptUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                      unsigned int length, Bytes& out) {
    return SessionData(0xA8, app, con, keyId, data, length, false, &out);
}
uint32_t CApduMgrMass2::EncryptFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                     unsigned int length, Bytes& out) {
    return SessionData(0xAA, app, con, keyId, data, length, true, &out);
}
uint32_t CApduMgrMass2::DecryptInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                    Struct_BLOCKCIPHERPARAM param) {
    return SessionInit(0xAC, app, con, keyId, algId, param);
}
uint32_t CApduMgrMass2::Decrypt(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                unsigned int length, Bytes& out) {
    return SessionData(0xAE, app, con, keyId, data, length, false, &out);
}
uint32_t CApduMgrMass2::DecryptUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                      unsigned int length, Bytes& out) {
    return SessionData(0xB0, app, con, keyId, data, length, false, &out);
}
uint32_t CApduMgrMass2::DecryptFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                     unsigned int length, Bytes& out) {
    return SessionData(0xB2, app, con, keyId, data, length, true, &out);
}
uint32_t CApduMgrMass2::MacInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                Struct_BLOCKCIPHERPARAM param) {
    return SessionInit(0xBC, app, con, keyId, algId, param);
}
uint32_t CApduMgrMass2::Mac(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data, unsigned int length,
                            Bytes& out) {
    return SessionData(0xBE, app, con, keyId, data, length, false, &out);
}
uint32_t CApduMgrMass2::MacUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                  unsigned int length) {
    // The only data step with no output, so its command carries no Le.
    return SessionData(0xC0, app, con, keyId, data, length, false, nullptr);
}
uint32_t CApduMgrMass2::MacFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                 unsigned int length, Bytes& out) {
    return SessionData(0xC2, app, con, keyId, data, length, true, &out);
}

// algId goes into P2 as its low byte. With idLength 0, only the header is sent and id and
// publicKey are not read. Otherwise the data are BitLen(4), X(n), Y(n), idLength(4) and the id.
uint32_t CApduMgrMass2::DigestInit(uint32_t algId, const unsigned char* id, unsigned int idLength,
                                   const Struct_ECCPUBLICKEYBLOB* publicKey) {
    Bytes head = Header(kCla, 0xB4, 0x00, static_cast<unsigned char>(algId));
    // The card's one digest is replaced by this one: nobody's until its caller claims it.
    auto send = [this](Bytes& cmd) {
        // The digest part of the state record is forgotten before every send, even one that then
        // fails; a manager without a device skips this.
        if (CCardStateRecord* state = m_device ? m_device->CardState() : nullptr)
            state->Forget(CCardStateRecord::Part::Digest);
        return Transmit_Apdu(cmd);
    };
    if (idLength == 0) return send(head);
    if (!id || !publicKey) return SAR_INVALIDPARAMERR;
    // BitLen 256 gives n = 32. A BitLen above 512 gives n over 64 and is refused, since the start
    // of the copy would lie before the coordinate field.
    size_t n = publicKey->BitLen / 8;
    if (n > kCoordinateField) return SAR_INVALIDPARAMERR;
    Bytes data;
    ByteWriter(data).writeU32BE(publicKey->BitLen);
    PutBytes(data, publicKey->XCoordinate + kCoordinateField - n, n);
    PutBytes(data, publicKey->YCoordinate + kCoordinateField - n, n);
    ByteWriter(data).writeU32BE(idLength);
    // Summed in size_t so that a huge idLength cannot wrap around past the check.
    if (!FitsData(data.size() + static_cast<size_t>(idLength))) return SAR_INDATALENERR;
    PutBytes(data, id, idLength);
    Bytes cmd = WithData(head, data);
    return send(cmd);
}

// One-shot digest (INS 0xB6) with an answer. Null data with length 0 sends an empty body.
uint32_t CApduMgrMass2::Digest(const unsigned char* data, unsigned int length, Bytes& out) {
    if (!data && length) return SAR_INVALIDPARAMERR;
    if (!FitsData(length)) return SAR_INDATALENERR;
    Bytes body;
    PutBytes(body, data, length);
    Bytes cmd = WithDataLe(Header(kCla, 0xB6, 0x00, 0x00), body, 0);
    return Transmit_Apdu(cmd, out);
}

// Update step (INS 0xB8); no answer is asked for, so only the status word is returned.
uint32_t CApduMgrMass2::DigestUpdate(const unsigned char* data, unsigned int length) {
    if (!data && length) return SAR_INVALIDPARAMERR;
    if (!FitsData(length)) return SAR_INDATALENERR;
    Bytes body;
    PutBytes(body, data, length);
    Bytes cmd = WithData(Header(kCla, 0xB8, 0x00, 0x00), body);
    return Transmit_Apdu(cmd);
}

// Final step (INS 0xBA); it may carry last data and answers the digest into out.
uint32_t CApduMgrMass2::DigestFinal(const unsigned char* data, unsigned int length, Bytes& out) {
    if (!data && length) return SAR_INVALIDPARAMERR;
    if (!FitsData(length)) return SAR_INDATALENERR;
    Bytes body;
    PutBytes(body, data, length);
    Bytes cmd = WithDataLe(Header(kCla, 0xBA, 0x00, 0x00), body, 0);
    return Transmit_Apdu(cmd, out);
}

// Destroys a session key named by the full triple (INS 0xC4); only the status word is returned.
uint32_t CApduMgrMass2::DestroySessionKey(uint16_t app, uint16_t con, uint32_t keyId) {
    Bytes data;
    if (!PutKeyTriple(data, app, con, keyId)) return SAR_INVALIDPARAMERR;
    Bytes cmd = WithData(Header(kCla, 0xC4, 0x00, 0x00), data);
    return Transmit_Apdu(cmd);
}

// The overload (INS 0xC5) sends only the 16-bit identifier, so Fits16 is checked here directly
// rather than through PutKeyTriple.
uint32_t CApduMgrMass2::DestroySessionKey(uint32_t keyId) {
    if (!Fits16(keyId)) return SAR_INVALIDPARAMERR;
    Bytes data;
    ByteWriter(data).writeU16BE(keyId);
    Bytes cmd = WithDataLe(Header(kCla, 0xC5, 0x00, 0x00), data, 0);
    return Transmit_Apdu(cmd);
}
