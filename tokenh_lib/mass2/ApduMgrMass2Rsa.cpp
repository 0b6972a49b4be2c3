// Mass2 RSA commands: key pairs in containers, the card's private-key operation, verification,
// session-key export and the raw public-key operation.
//
// The card takes and gives a modulus as BitLen/8 bytes. The GM/T 0016 records the callers hold
// keep it right-aligned in the 256-byte field (a 1024-bit modulus in the last 128 bytes), so the
// commands convert at this boundary: they read the modulus from the end of the field and write the
// generated one there.
#include <cstring>

#include "algrithm/UtilRSA.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/Mass2KeyForms.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using namespace mass2cmd;

namespace {

// Builds the Mass2 RSA APDUs, sends them through Transmit_Apdu, and converts between the card's
// forms and Struct_RSAPUBLICKEYBLOB or bytes appended to a caller's vector. Container commands
// open their data with the app and container handles from AppCon, while verification and the raw
// public-key operation carry the host's key through PutRsaPublicKey. Import, the private-key
// operation and the raw public-key operation wipe their command buffers after sending. kAlgRsa is
// the AlgID stamped on a generated public key.
constexpr uint32_t kAlgRsa = 0x00010000;

Bytes AppCon(uint16_t app, uint16_t con) {
    Bytes b;
    ByteWriter(b).writeU16BE(app);
    ByteWriter(b).writeU16BE(con);
    return b;
}

}  // namespace

// bits goes as 2 bytes. RsaBytes gives the modulus length n and refuses unsupported sizes with a
// negative value.
uint32_t CApduMgrMass2::GenRSAKeyPair(uint16_t app, uint16_t con, uint32_t bits, Struct_RSAPUBLICKEYBLOB* publicKey) {
    if (!publicKey) return SAR_INVALIDPARAMERR;
    int n = RsaBytes(bits);
    if (n < 0) return SAR_INVALIDPARAMERR;
    Bytes data = AppCon(app, con);
    ByteWriter(data).writeU16BE(bits);
    Bytes cmd = WithDataLe(Header(kCla, 0x54, 0x00, 0x00), data, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    const size_t size = static_cast<size_t>(n);
    // The answer is the n-byte modulus, then the exponent; at least n + 4 bytes are needed.
    if (answer.size() < size + 4) return kBadAnswer;
    // Filled in a copy, so the caller's blob changes only if ConvertBufMToPub accepts the modulus.
    Struct_RSAPUBLICKEYBLOB key = *publicKey;
    key.AlgID = kAlgRsa;
    key.BitLen = bits;
    if (!CUtilRSA::ConvertBufMToPub(answer.data(), static_cast<ULONG>(size), bits, &key)) return kBadAnswer;
    std::memcpy(key.PublicExponent, answer.data() + size, sizeof(key.PublicExponent));
    *publicKey = key;
    return SAR_OK;
}

uint32_t CApduMgrMass2::ImportRSAKeyPair(uint16_t app, uint16_t con, uint32_t symAlgId, const unsigned char* wrappedKey,
                                         unsigned int wrappedLength, uint32_t keyWord,
                                         const unsigned char* encryptedKey, unsigned int encryptedLength) {
    if (!wrappedKey || !encryptedKey) return SAR_INVALIDPARAMERR;
    Bytes data = AppCon(app, con);
    // 16 counts the four 4-byte fields; the check runs before any key bytes are written.
    if (!FitsData(data.size() + 16 + static_cast<size_t>(wrappedLength) + encryptedLength)) return SAR_INDATALENERR;
    // Data: app, con, symmetric algorithm, wrapped key after its 4-byte length, key word,
    // encrypted key after its 4-byte length.
    ByteWriter(data).writeU32BE(symAlgId);
    ByteWriter(data).writeU32BE(wrappedLength);
    PutBytes(data, wrappedKey, wrappedLength);
    ByteWriter(data).writeU32BE(keyWord);
    ByteWriter(data).writeU32BE(encryptedLength);
    PutBytes(data, encryptedKey, encryptedLength);
    Bytes cmd = WithData(Header(kCla, 0x56, 0x00, 0x00), data);
    uint32_t rc = Transmit_Apdu(cmd);
    SecureWipe(data.data(), data.size());
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}

uint32_t CApduMgrMass2::RSASignData(uint16_t app, uint16_t con, unsigned char p1, unsigned char p2,
                                    const unsigned char* data, unsigned int length, Bytes& out) {
    // p1 and p2 pass straight to the header; the data follows app and con with no length field.
    if (!data) return SAR_INVALIDPARAMERR;
    Bytes body = AppCon(app, con);
    if (!FitsData(body.size() + static_cast<size_t>(length))) return SAR_INDATALENERR;
    PutBytes(body, data, length);
    Bytes cmd = WithDataLe(Header(kCla, 0x58, p1, p2), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    // The result may be a decrypted block: it is handed on once and the copy wiped.
    if (rc == SAR_OK) out.insert(out.end(), answer.begin(), answer.end());
    SecureWipe(answer.data(), answer.size());
    return rc;
}

uint32_t CApduMgrMass2::RSAVerify(unsigned char p1, unsigned char p2, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                  const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                                  unsigned int signatureLength) {
    if (!publicKey || !data || (!signature && signatureLength)) return SAR_INVALIDPARAMERR;
    // The signature length travels as 2 bytes, so longer signatures are refused.
    if (!Fits16(signatureLength)) return SAR_INDATALENERR;
    Bytes body;
    if (!PutRsaPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    // 6 counts the 4-byte data length and the 2-byte signature length.
    if (!FitsData(body.size() + 6 + static_cast<size_t>(dataLength) + signatureLength)) return SAR_INDATALENERR;
    ByteWriter(body).writeU32BE(dataLength);
    PutBytes(body, data, dataLength);
    ByteWriter(body).writeU16BE(signatureLength);
    PutBytes(body, signature, signatureLength);
    Bytes cmd = WithData(Header(kCla, 0x5E, p1, p2), body);
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::RSAExportSessionKey(uint16_t app, uint16_t con, uint32_t algId,
                                            const Struct_RSAPUBLICKEYBLOB* publicKey, uint32_t* keyId, Bytes& out) {
    if (!publicKey || !keyId) return SAR_INVALIDPARAMERR;
    Bytes body = AppCon(app, con);
    ByteWriter(body).writeU32BE(algId);
    if (!PutRsaPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    Bytes cmd = WithDataLe(Header(kCla, 0x5A, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    // The answer is the new key's 2-byte handle, then BitLen / 8 bytes of wrapped key; out and
    // keyId change only if both are present.
    ByteReader r(answer.data(), answer.size());
    uint16_t id = 0;
    Bytes wrapped;
    if (!r.readU16BE(id) || !r.readBytes(wrapped, publicKey->BitLen / 8)) return kBadAnswer;
    out.insert(out.end(), wrapped.begin(), wrapped.end());
    *keyId = id;
    return SAR_OK;
}

uint32_t CApduMgrMass2::RSAExportSessionKeyEx(uint16_t app, uint16_t con, uint32_t keyId,
                                              const Struct_RSAPUBLICKEYBLOB* publicKey, Bytes& out) {
    if (!publicKey || !Fits16(keyId)) return SAR_INVALIDPARAMERR;
    Bytes body = AppCon(app, con);
    ByteWriter(body).writeU16BE(keyId);
    if (!PutRsaPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    Bytes cmd = WithDataLe(Header(kCla, 0x5C, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    // Exactly the first n bytes are taken; any more are ignored.
    const size_t n = publicKey->BitLen / 8;
    if (answer.size() < n) return kBadAnswer;
    out.insert(out.end(), answer.begin(), answer.begin() + static_cast<long>(n));
    return SAR_OK;
}

uint32_t CApduMgrMass2::ExtRSAPubKeyOperation(const Struct_RSAPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                              unsigned int length, Bytes& out) {
    if (!publicKey || (!data && length)) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutRsaPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    if (!FitsData(body.size() + 4 + static_cast<size_t>(length))) return SAR_INDATALENERR;
    ByteWriter(body).writeU32BE(length);
    PutBytes(body, data, length);
    const uint32_t n = publicKey->BitLen / 8;
    // Le asks for one modulus length, BitLen / 8; BitLen 2048 gives 256.
    Bytes cmd = WithDataLe(Header(kCla, 0x60, 0x00, 0x00), body, n);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    if (rc != SAR_OK) return rc;
    // A shorter answer is accepted as is; a longer one is refused.
    if (answer.size() > n) return kBadAnswer;
    out.insert(out.end(), answer.begin(), answer.end());
    return SAR_OK;
}
