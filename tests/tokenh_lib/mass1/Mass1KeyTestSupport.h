#pragma once
// A logged-in application on an emulated Mass1 key with its key commands, and OpenSSL as the
// independent peer of the RSA and SM2 tests.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"

namespace mass1keytest {

using Bytes = std::vector<unsigned char>;

constexpr char kAdmin[] = "12345678";
constexpr char kUser[] = "11223344";
constexpr char kDefaultId[] = "1234567812345678";

class KeyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        keys = mass1emu::RegisterKeyHandlers(ctx.card);
        InitKey(ctx);
        ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "Default", kAdmin, 6, kUser, 5, 0, 0x5300));
        ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(&ctx, 0x0100));
        ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(&ctx, 1, kUser, 8));
        ctx.Sent();
    }
    EmuMass1Context ctx;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
};

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Bytes Right(const BYTE* field, size_t width, size_t n) { return Bytes(field + width - n, field + width); }

inline Bytes BnBytes(const EVP_PKEY* k, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    Bytes out(width);
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1 || BN_bn2binpad(bn, out.data(), static_cast<int>(width)) < 0)
        out.clear();
    BN_free(bn);
    return out;
}

// --- RSA ---

inline Pkey RsaFromModulus(const Bytes& n) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(e);
    return Pkey(key);
}

inline Pkey RsaFromBlob(const Struct_RSAPUBLICKEYBLOB& b) {
    return RsaFromModulus(Right(b.Modulus, sizeof(b.Modulus), b.BitLen / 8));
}

// The DigestInfo of SHA-256 over `msg`, as a PKCS#1 v1.5 signature carries it.
inline Bytes Sha256DigestInfo(const Bytes& msg) {
    Bytes di = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    unsigned char h[32];
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), h, &n, EVP_sha256(), nullptr);
    di.insert(di.end(), h, h + 32);
    return di;
}

// OpenSSL's verdict on an RSA-SHA256 PKCS#1 v1.5 signature.
inline bool OsslVerifySha256(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

inline Bytes OsslRsaEncrypt(EVP_PKEY* key, const Bytes& plain, int padding = RSA_PKCS1_PADDING) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    Bytes out;
    if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
        out.resize(len);
        if (EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) != 1) out.clear();
        else out.resize(len);
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// An OpenSSL RSA key as a private key blob (n, e and the CRT components; d left zero).
inline Pkey OsslRsaKey(unsigned bits, Struct_RSAPRIVATEKEYBLOB& blob) {
    Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    blob = Struct_RSAPRIVATEKEYBLOB();
    blob.AlgID = 0x00010000;
    blob.BitLen = bits;
    const size_t w = bits / 8, h = w / 2;
    auto put = [&](BYTE* field, size_t width, const Bytes& v) {
        std::copy(v.begin(), v.end(), field + width - v.size());
    };
    put(blob.Modulus, sizeof(blob.Modulus), BnBytes(k.get(), OSSL_PKEY_PARAM_RSA_N, w));
    put(blob.PublicExponent, 4, Bytes{0, 1, 0, 1});
    put(blob.Prime1, sizeof(blob.Prime1), BnBytes(k.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, h));
    put(blob.Prime2, sizeof(blob.Prime2), BnBytes(k.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, h));
    put(blob.Prime1Exponent, sizeof(blob.Prime1Exponent), BnBytes(k.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, h));
    put(blob.Prime2Exponent, sizeof(blob.Prime2Exponent), BnBytes(k.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, h));
    put(blob.Coefficient, sizeof(blob.Coefficient), BnBytes(k.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, h));
    return k;
}

// --- SM2 ---

inline Pkey Sm2FromPoint(const Bytes& x, const Bytes& y, const Bytes& d = {}) {
    Bytes point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* bd = d.empty() ? nullptr : BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    if (bd) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bd);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, bd ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(bd);
    return Pkey(key);
}

inline Pkey Sm2FromBlob(const Struct_ECCPUBLICKEYBLOB& b) {
    return Sm2FromPoint(Right(b.XCoordinate, 64, 32), Right(b.YCoordinate, 64, 32));
}

inline Bytes Sm3(const Bytes& m) {
    Bytes h(32);
    unsigned int n = 0;
    EVP_Digest(m.data(), m.size(), h.data(), &n, EVP_sm3(), nullptr);
    return h;
}

// OpenSSL's verdict on an SM2 signature (r || s) over `msg` with the default identifier.
inline bool OsslSm2Verify(EVP_PKEY* key, const Bytes& msg, const Struct_ECCSIGNATUREBLOB& sig) {
    BIGNUM* r = BN_bin2bn(sig.r + 32, 32, nullptr);
    BIGNUM* s = BN_bin2bn(sig.s + 32, 32, nullptr);
    ECDSA_SIG* es = ECDSA_SIG_new();
    ECDSA_SIG_set0(es, r, s);
    unsigned char* der = nullptr;
    int derLen = i2d_ECDSA_SIG(es, &der);
    ECDSA_SIG_free(es);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    bool ok = EVP_PKEY_CTX_set1_id(pctx, kDefaultId, 16) == 1 &&
              EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
              EVP_DigestVerify(md, der, static_cast<size_t>(derLen), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    return ok;
}

// SM2 encryption by OpenSSL, as X || Y || C || HASH.
inline Bytes OsslSm2Encrypt(EVP_PKEY* key, const Bytes& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    Bytes der, raw;
    if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
        der.resize(len);
        if (EVP_PKEY_encrypt(ctx, der.data(), &len, plain.data(), plain.size()) == 1) der.resize(len);
        else der.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    if (der.empty() || !mass1emu::Sm2DerToRaw(der, raw)) raw.clear();
    return raw;
}

inline Bytes OsslSm2Decrypt(EVP_PKEY* key, const Bytes& raw) {
    Bytes der, plain;
    if (!mass1emu::Sm2RawToDer(raw, der)) return plain;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, nullptr, &len, der.data(), der.size()) == 1) {
        plain.resize(len);
        if (EVP_PKEY_decrypt(ctx, plain.data(), &len, der.data(), der.size()) == 1) plain.resize(len);
        else plain.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return plain;
}

// Passes commands to the emulated key, except that the answers of chosen commands (counted from 1,
// status word included) are replaced: a card that fails or misbehaves at one step.
class ScriptedAnswers : public ApduContext {
public:
    explicit ScriptedAnswers(ApduContext& inner) : m_inner(inner) {}
    void Replace(int nth, Bytes answer) { m_replace[nth] = std::move(answer); }
    int Count() const { return m_count; }

    uint32_t transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                      unsigned int* answerLength) override {
        ++m_count;
        auto it = m_replace.find(m_count);
        if (it == m_replace.end()) return m_inner.transmit(command, commandLength, answer, answerLength);
        std::copy(it->second.begin(), it->second.end(), answer);
        *answerLength = static_cast<unsigned int>(it->second.size());
        return 0;
    }

private:
    ApduContext& m_inner;
    std::map<int, Bytes> m_replace;
    int m_count = 0;
};

// A cipher blob with room for `c2` bytes of C2.
struct CipherRoom {
    explicit CipherRoom(size_t c2) : bytes(sizeof(Struct_ECCCIPHERBLOB) + c2, 0) {}
    Struct_ECCCIPHERBLOB* get() { return reinterpret_cast<Struct_ECCCIPHERBLOB*>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

}  // namespace mass1keytest
