#pragma once
// Key and certificate objects assembled by the families' own wiring, and OpenSSL as the
// independent peer of the RSA and SM2 operations.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tests/tokenh_lib/object/ObjectTestSupport.h"
#include "tokenh_lib/key/BehavorRSAPrvSoft.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/BehavorRSAPrvMass0.h"
#include "tokenh_lib/mass0/KeyStorageMass0.h"
#include "tokenh_lib/mass0/KeyWiringMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/mass1/KeyWiringMass1.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/object/AttributeTemplates.h"

namespace keytest {

using Bytes = std::vector<unsigned char>;
using mass1keytest::Pkey;

// --- objects ---

// Gives a bare object (a family without storage) its attribute list: encoding and template.
template <class T>
T* WithList(T* o, CAtttibuteContentBase* codec, void (*tmpl)(CAttributeList*)) {
    auto* list = new CAttributeList();
    list->SetContentCodec(codec);
    tmpl(list);
    o->SetAttributeList(list);
    return o;
}

// The product's Mass0 and Mass1 objects (KeyWiringMass0.h, KeyWiringMass1.h), placed where a
// stored object lives.

// A Mass0 object at index record `index` of the application: object type byte, attribute EF,
// value EF, in use.
template <class T>
T* PlaceMass0(T* o, uint8_t index, uint8_t type, uint16_t attrEf, uint16_t valueEf) {
    PropertyMass0* p = o->GetPropertyRecord();
    p->index = index;
    p->SetObjectType(type);
    p->SetInUse(true);
    p->SetAttrFileId(attrEf);
    p->SetValueFileId(valueEf);
    return o;
}

inline CObjectKeyPubRSAMass0* MakePubRSAMass0(CApplicationBase* app, CApduMass0Base* mass, uint8_t index,
                                              uint16_t attrEf, uint16_t valueEf) {
    return PlaceMass0(mass0wiring::MakePubRSA(app, mass), index, 0x02, attrEf, valueEf);
}

inline CObjectKeyPrvRSAMass0* MakePrvRSAMass0(CApplicationBase* app, CApduMass0Base* mass, uint8_t index,
                                              uint16_t attrEf, uint16_t valueEf) {
    return PlaceMass0(mass0wiring::MakePrvRSA(app, mass), index, 0x03, attrEf, valueEf);
}

inline CObjectKeyPubECCMass0* MakePubECCMass0(CApplicationBase* app, CApduMass0Base* mass, uint8_t index,
                                              uint16_t attrEf, uint16_t valueEf) {
    return PlaceMass0(mass0wiring::MakePubECC(app, mass), index, 0x12, attrEf, valueEf);
}

inline CObjectKeyPrvECCMass0* MakePrvECCMass0(CApplicationBase* app, CApduMass0Base* mass, uint8_t index,
                                              uint16_t attrEf, uint16_t valueEf) {
    return PlaceMass0(mass0wiring::MakePrvECC(app, mass), index, 0x13, attrEf, valueEf);
}

// A Mass1 object in `slot` of the object index; `stored`: one the key holds there (as the library
// makes an object it loads), else a new one.
template <class T>
T* PlaceMass1(T* o, uint8_t slot, bool stored = false) {
    o->GetPropertyRecord()->slot = slot;
    o->GetPropertyRecord()->stored = stored;
    return o;
}

inline CObjectKeyPubRSAMass1* MakePubRSAMass1(CUKeyBase* device, CApplicationBase* app, uint8_t slot) {
    return PlaceMass1(mass1wiring::MakePubRSA(app, device), slot);
}

inline CObjectKeyPrvRSAMass1* MakePrvRSAMass1(CUKeyBase* device, CApplicationBase* app, uint8_t slot) {
    return PlaceMass1(mass1wiring::MakePrvRSA(app, device), slot);
}

inline CObjectKeyPubECCMass1* MakePubECCMass1(CUKeyBase* device, CApplicationBase* app, uint8_t slot) {
    return PlaceMass1(mass1wiring::MakePubECC(app, device), slot);
}

inline CObjectKeyPrvECCMass1* MakePrvECCMass1(CUKeyBase* device, CApplicationBase* app, uint8_t slot) {
    return PlaceMass1(mass1wiring::MakePrvECC(app, device), slot);
}

// --- OpenSSL peer ---

inline Pkey RsaKeyWithExponent(unsigned bits, unsigned long e) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM* be = BN_new();
    BN_set_word(be, e);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, be) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        key = nullptr;
    BN_free(be);
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

// The key's numbers as a private key blob (d left zero), e in the 4-byte field.
inline Struct_RSAPRIVATEKEYBLOB RsaBlob(EVP_PKEY* k, unsigned bits) {
    using mass1keytest::BnBytes;
    Struct_RSAPRIVATEKEYBLOB b{};
    b.AlgID = 0x00010000;
    b.BitLen = bits;
    const size_t w = bits / 8, h = w / 2;
    auto put = [](BYTE* field, size_t width, const Bytes& v) {
        std::copy(v.begin(), v.end(), field + width - v.size());
    };
    put(b.Modulus, sizeof(b.Modulus), BnBytes(k, OSSL_PKEY_PARAM_RSA_N, w));
    put(b.PublicExponent, 4, BnBytes(k, OSSL_PKEY_PARAM_RSA_E, 4));
    put(b.Prime1, sizeof(b.Prime1), BnBytes(k, OSSL_PKEY_PARAM_RSA_FACTOR1, h));
    put(b.Prime2, sizeof(b.Prime2), BnBytes(k, OSSL_PKEY_PARAM_RSA_FACTOR2, h));
    put(b.Prime1Exponent, sizeof(b.Prime1Exponent), BnBytes(k, OSSL_PKEY_PARAM_RSA_EXPONENT1, h));
    put(b.Prime2Exponent, sizeof(b.Prime2Exponent), BnBytes(k, OSSL_PKEY_PARAM_RSA_EXPONENT2, h));
    put(b.Coefficient, sizeof(b.Coefficient), BnBytes(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, h));
    return b;
}

inline Struct_RSAPUBLICKEYBLOB PublicPart(const Struct_RSAPRIVATEKEYBLOB& p) {
    Struct_RSAPUBLICKEYBLOB b{};
    b.AlgID = p.AlgID;
    b.BitLen = p.BitLen;
    std::copy(p.Modulus, p.Modulus + sizeof(p.Modulus), b.Modulus);
    std::copy(p.PublicExponent, p.PublicExponent + 4, b.PublicExponent);
    return b;
}

// OpenSSL's verdict on a PKCS#1 v1.5 SHA-256 signature with the key's own exponent.
inline bool OsslVerify(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
    return mass1keytest::OsslVerifySha256(key, msg, sig);
}

// The raw private operation block^d mod n (to make signatures over blocks of one's choosing).
inline Bytes OsslRawPrivate(EVP_PKEY* key, const Bytes& block) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = block.size();
    Bytes out(len);
    if (EVP_PKEY_decrypt_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx, out.data(), &len, block.data(), block.size()) != 1)
        out.clear();
    EVP_PKEY_CTX_free(ctx);
    return out;
}

inline Bytes OsslRsaEncrypt(EVP_PKEY* key, const Bytes& plain, int padding = RSA_PKCS1_PADDING) {
    return mass1keytest::OsslRsaEncrypt(key, plain, padding);
}

// PKCS#1 RSAPrivateKey DER of the key.
inline Bytes RsaPrivateDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PrivateKey(key, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

inline Bytes Sm4Ecb(const Bytes& key, const Bytes& data, bool encrypt) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    bool ok = EVP_CipherInit_ex(c, EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
              EVP_CipherUpdate(c, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(c, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(c);
    out.resize(ok ? static_cast<size_t>(n + m) : 0);
    return out;
}

inline Bytes Sha256DigestInfo(const Bytes& msg) { return mass1keytest::Sha256DigestInfo(msg); }

// e = SM3(Z || M) for the default identifier and the public key.
inline Bytes Sm2Hash(const Struct_ECCPUBLICKEYBLOB& pub, const Bytes& msg) {
    using mass1keytest::Right;
    const std::string id = mass1keytest::kDefaultId;
    Bytes z =
        mass1emu::Sm2Z(Bytes(id.begin(), id.end()), Right(pub.XCoordinate, 64, 32), Right(pub.YCoordinate, 64, 32));
    z.insert(z.end(), msg.begin(), msg.end());
    return mass1keytest::Sm3(z);
}

inline Struct_ECCPUBLICKEYBLOB Sm2Public(const mass1emu::Sm2Key& k) {
    Struct_ECCPUBLICKEYBLOB pub{};
    pub.BitLen = 256;
    std::copy(k.x.begin(), k.x.end(), pub.XCoordinate + 32);
    std::copy(k.y.begin(), k.y.end(), pub.YCoordinate + 32);
    return pub;
}

inline Struct_ECCPRIVATEKEYBLOB Sm2Private(const mass1emu::Sm2Key& k) {
    Struct_ECCPRIVATEKEYBLOB prv{};
    prv.BitLen = 256;
    std::copy(k.d.begin(), k.d.end(), prv.PrivateKey + 32);
    return prv;
}

// A block of k bytes: the first byte, the type byte, padding bytes of one value up to the
// separator, the separator and the data.
inline Bytes Block(size_t k, unsigned char first, unsigned char type, unsigned char pad, unsigned char separator,
                   const Bytes& data) {
    Bytes b{first, type};
    b.insert(b.end(), k - 3 - data.size(), pad);
    b.push_back(separator);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace keytest
