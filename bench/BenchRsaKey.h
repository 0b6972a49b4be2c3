// One RSA key of each size (RSA-1024, RSA-2048) made by OpenSSL for the RSA benchmarks, in
// OpenSSL's form and as the GM/T 0016 blobs our code takes, with a SHA-256 digest and its PKCS#1
// v1.5 type-1 block (the DigestInfo padded to the modulus length) to sign.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <map>
#include <vector>

#include "algrithm/Pkcs1Format.h"
#include "algrithm/skf_blobs.h"

namespace bench {

struct RsaKey {
    EVP_PKEY* pkey = nullptr;
    size_t k = 0;  // modulus bytes
    Struct_RSAPRIVATEKEYBLOB privateBlob;
    Struct_RSAPUBLICKEYBLOB publicBlob;
    unsigned char digest[32];
    std::vector<unsigned char> digestInfo;  // the DigestInfo of the digest
    std::vector<unsigned char> block;       // the padded DigestInfo, k bytes
    std::vector<unsigned char> signature;   // OpenSSL's signature of the digest
};

inline void PutRsaPart(EVP_PKEY* p, const char* name, BYTE* field, size_t width) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(p, name, &bn);
    BN_bn2binpad(bn, field, static_cast<int>(width));
    BN_clear_free(bn);
}

inline RsaKey MakeRsaKey(int bits) {
    RsaKey k;
    k.pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    k.k = static_cast<size_t>(bits / 8);
    Struct_RSAPRIVATEKEYBLOB& b = k.privateBlob;
    std::memset(&b, 0, sizeof(b));
    b.AlgID = 0x00010000;
    b.BitLen = static_cast<ULONG>(bits);
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_N, b.Modulus, sizeof(b.Modulus));
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_E, b.PublicExponent, sizeof(b.PublicExponent));
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_D, b.PrivateExponent, sizeof(b.PrivateExponent));
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, b.Prime1, sizeof(b.Prime1));
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, b.Prime2, sizeof(b.Prime2));
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, b.Prime1Exponent, sizeof(b.Prime1Exponent));
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, b.Prime2Exponent, sizeof(b.Prime2Exponent));
    PutRsaPart(k.pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, b.Coefficient, sizeof(b.Coefficient));
    std::memset(&k.publicBlob, 0, sizeof(k.publicBlob));
    k.publicBlob.AlgID = b.AlgID;
    k.publicBlob.BitLen = b.BitLen;
    std::memcpy(k.publicBlob.Modulus, b.Modulus, sizeof(b.Modulus));
    std::memcpy(k.publicBlob.PublicExponent, b.PublicExponent, sizeof(b.PublicExponent));

    const char msg[] = "quarterly report";
    unsigned int len = 0;
    EVP_Digest(msg, sizeof(msg) - 1, k.digest, &len, EVP_sha256(), nullptr);
    k.digestInfo = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    k.digestInfo.insert(k.digestInfo.end(), k.digest, k.digest + 32);
    k.block.resize(k.k);
    rsa_format_block(k.digestInfo.data(), static_cast<unsigned>(k.digestInfo.size()), k.block.data(),
                     static_cast<unsigned>(k.k), 1);

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    size_t sigLen = k.k;
    k.signature.resize(sigLen);
    EVP_PKEY_sign(ctx, k.signature.data(), &sigLen, k.digest, 32);
    k.signature.resize(sigLen);
    EVP_PKEY_CTX_free(ctx);
    return k;
}

// The key of `bits` bits (1024 or 2048), made at its first use and kept for the run.
inline const RsaKey& TheRsaKey(int bits = 2048) {
    static std::map<int, RsaKey> keys;
    auto it = keys.find(bits);
    if (it == keys.end()) it = keys.emplace(bits, MakeRsaKey(bits)).first;
    return it->second;
}

}  // namespace bench
