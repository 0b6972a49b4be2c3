// Mass2 SM2 commands: key-pair generation, verification, operations with keys the host hands in,
// public-key export.
#include <cstring>

#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using namespace mass2cmd;

namespace {

constexpr size_t kField = 64;  // an ECC coordinate, private key or signature half

// BitLen as 4 bytes, then the last BitLen/8 bytes of X and of Y. False when BitLen/8 exceeds the field.
bool PutPublicKey(Bytes& b, const Struct_ECCPUBLICKEYBLOB& key) {
    size_t n = key.BitLen / 8;
    if (n > kField) return false;
    PutU32(b, key.BitLen);
    PutBytes(b, key.XCoordinate + kField - n, n);
    PutBytes(b, key.YCoordinate + kField - n, n);
    return true;
}

bool PutPrivateKey(Bytes& b, const Struct_ECCPRIVATEKEYBLOB& key) {
    size_t n = key.BitLen / 8;
    if (n > kField) return false;
    PutU32(b, key.BitLen);
    PutBytes(b, key.PrivateKey + kField - n, n);
    return true;
}

// Reads a card cipher record with its bit length and appends the cipher blob image.
uint32_t CipherImageOut(const Bytes& answer, Bytes& out) {
    ByteReader r(answer.data(), answer.size());
    uint32_t bits = 0, cipherLength = 0;
    if (!r.readU32BE(bits)) return kBadAnswer;
    size_t n = bits / 8;
    if (n > kField) return kBadAnswer;
    Bytes x, y, hash, cipher;
    if (!r.readBytes(x, n) || !r.readBytes(y, n) || !r.readBytes(hash, 32) || !r.readU32BE(cipherLength) ||
        !r.readBytes(cipher, cipherLength))
        return kBadAnswer;
    Bytes image(164 + static_cast<size_t>(cipherLength), 0);
    std::copy(x.begin(), x.end(), image.begin() + static_cast<long>(kField - n));
    std::copy(y.begin(), y.end(), image.begin() + static_cast<long>(2 * kField - n));
    std::copy(hash.begin(), hash.end(), image.begin() + 128);
    std::memcpy(image.data() + 160, &cipherLength, 4);  // host order
    std::copy(cipher.begin(), cipher.end(), image.begin() + 164);
    out.insert(out.end(), image.begin(), image.end());
    return SAR_OK;
}

// A 4-byte length P, then P plaintext bytes, appended to `out`.
uint32_t PlainOut(const Bytes& answer, Bytes& out) {
    ByteReader r(answer.data(), answer.size());
    uint32_t p = 0;
    Bytes plain;
    if (!r.readU32BE(p) || !r.readBytes(plain, p)) return kBadAnswer;
    out.insert(out.end(), plain.begin(), plain.end());
    SecureWipe(plain.data(), plain.size());
    return SAR_OK;
}

}  // namespace

uint32_t CApduMgrMass2::GenECCKeyPair(uint16_t app, uint16_t con, uint32_t bits, Struct_ECCPUBLICKEYBLOB* publicKey) {
    if (!publicKey) return SAR_INVALIDPARAMERR;
    size_t n = bits / 8;
    if (n > kField) return SAR_INVALIDPARAMERR;
    Bytes data;
    PutU16(data, app);
    PutU16(data, con);
    PutU32(data, bits);
    Bytes cmd = WithDataLe(Header(kCla, 0x70, 0x00, 0x00), data, 0x40);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() < 2 * n) return kBadAnswer;
    publicKey->BitLen = bits;
    std::memcpy(publicKey->XCoordinate + kField - n, answer.data(), n);
    std::memcpy(publicKey->YCoordinate + kField - n, answer.data() + n, n);
    return SAR_OK;
}

uint32_t CApduMgrMass2::ECCVerify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                  unsigned int length, const Struct_ECCSIGNATUREBLOB* signature) {
    if (!publicKey || !data || !signature) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    size_t n = publicKey->BitLen / 8;
    PutU32(body, length);
    if (!FitsData(body.size() + static_cast<size_t>(length) + 2 * n)) return SAR_INDATALENERR;
    PutBytes(body, data, length);
    PutBytes(body, signature->r + kField - n, n);
    PutBytes(body, signature->s + kField - n, n);
    Bytes cmd = WithData(Header(kCla, 0x76, 0x00, 0x00), body);
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::ExtECCEncrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                      unsigned int length, Bytes& out) {
    if (!publicKey || (!data && length)) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutPublicKey(body, *publicKey)) return SAR_INVALIDPARAMERR;
    PutU32(body, length);
    if (!FitsData(body.size() + static_cast<size_t>(length))) return SAR_INDATALENERR;
    PutBytes(body, data, length);
    Bytes cmd = WithDataLe(Header(kCla, 0x7A, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    if (rc != SAR_OK) return rc;
    return CipherImageOut(answer, out);
}

uint32_t CApduMgrMass2::ExtECCDecrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, const Struct_ECCCIPHERBLOB* cipher,
                                      Bytes& out) {
    if (!privateKey || !cipher) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutPrivateKey(body, *privateKey)) return SAR_INVALIDPARAMERR;
    size_t n = privateKey->BitLen / 8;
    uint32_t cipherLength = cipher->CipherLen;
    if (!FitsData(body.size() + 2 * n + 36 + static_cast<size_t>(cipherLength))) {
        SecureWipe(body.data(), body.size());
        return SAR_INDATALENERR;
    }
    PutBytes(body, cipher->XCoordinate + kField - n, n);
    PutBytes(body, cipher->YCoordinate + kField - n, n);
    PutBytes(body, cipher->HASH, sizeof(cipher->HASH));
    PutU32(body, cipherLength);
    PutBytes(body, cipher->Cipher, cipherLength);
    Bytes cmd = WithDataLe(Header(kCla, 0x7C, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    if (rc == SAR_OK) rc = PlainOut(answer, out);
    SecureWipe(answer.data(), answer.size());
    return rc;
}

uint32_t CApduMgrMass2::ExtECCSign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data,
                                   unsigned int length, Struct_ECCSIGNATUREBLOB* signature) {
    if (!privateKey || !data || !signature) return SAR_INVALIDPARAMERR;
    Bytes body;
    if (!PutPrivateKey(body, *privateKey)) return SAR_INVALIDPARAMERR;
    size_t n = privateKey->BitLen / 8;
    PutU32(body, length);
    if (!FitsData(body.size() + static_cast<size_t>(length))) {
        SecureWipe(body.data(), body.size());
        return SAR_INDATALENERR;
    }
    PutBytes(body, data, length);
    Bytes cmd = WithDataLe(Header(kCla, 0x7E, 0x00, 0x00), body, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    if (rc != SAR_OK) return rc;
    if (answer.size() < 2 * n) return kBadAnswer;
    std::memset(signature->r, 0, sizeof(signature->r));
    std::memset(signature->s, 0, sizeof(signature->s));
    std::memcpy(signature->r + kField - n, answer.data(), n);
    std::memcpy(signature->s + kField - n, answer.data() + n, n);
    return SAR_OK;
}

uint32_t CApduMgrMass2::ExportPublicKey(uint16_t app, uint16_t con, unsigned char which, Bytes& out) {
    Bytes data;
    PutU16(data, app);
    PutU16(data, con);
    Bytes cmd = WithDataLe(Header(kCla, 0x88, which, 0x00), data, 0);
    return Transmit_Apdu(cmd, out);
}
