/*
 * Gives the Mass1 key tests a fixture that registers the emulator's key-command handlers, then
 * creates the Default application, selects it and logs in as user. OpenSSL wrappers rebuild keys
 * from the SKF blobs and produce or check the key's RSA and SM2 results. Blob fields hold
 * right-aligned big-endian numbers, so Right and the put lambda read and write the low bytes at
 * the end of each fixed-width field. ScriptedAnswers wraps a context and swaps the answers of
 * chosen commands, for tests of failures partway through a sequence.
 */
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
#include "openssl_helpers.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"

namespace mass1keytest {

using Bytes = std::vector<unsigned char>;

// These are the PINs the fixture's application is created with; SetUp verifies the user PIN.
constexpr char kAdmin[] = "12345678";
constexpr char kUser[] = "11223344";
constexpr char kDefaultId[] = "1234567812345678";

class KeyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The handlers are registered on the card before it is initialised, and their state is
        // kept in keys for tests to inspect.
        keys = mass1emu::RegisterKeyHandlers(ctx.card);
        InitKey(ctx);
        ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "Default", kAdmin, 6, kUser, 5, 0, 0x5300));
        ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(&ctx, 0x0100));
        // Verifying the user PIN (type 1, 8 characters) leaves the session logged in as user, and
        // the next line clears the record of setup commands.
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

// Takes the last n of width bytes. For example, width 64 and n 32 give bytes 32 to 63, as
// Sm2FromBlob uses; n must not exceed width.
inline Bytes Right(const BYTE* field, size_t width, size_t n) { return Bytes(field + width - n, field + width); }

using osslhelp::BnBytes;

// --- RSA ---

inline Pkey RsaFromModulus(const Bytes& n) {
    // The public exponent 65537 in big-endian bytes; every RSA key built here from a modulus
    // assumes it.
    static const unsigned char kE[] = {0x01, 0x00, 0x01};
    return Pkey(osslhelp::NewRsaPublicKey(n.data(), n.size(), kE, sizeof(kE)));
}

inline Pkey RsaFromBlob(const Struct_RSAPUBLICKEYBLOB& b) {
    // BitLen / 8 gives the modulus length, for example 2048 bits gives the last 256 bytes of the
    // Modulus field.
    return RsaFromModulus(Right(b.Modulus, sizeof(b.Modulus), b.BitLen / 8));
}

using osslhelp::Sha256DigestInfo;

// OpenSSL's verdict on an RSA-SHA256 PKCS#1 v1.5 signature.
inline bool OsslVerifySha256(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
    return osslhelp::VerifySha256(key, msg, sig);
}

inline Bytes OsslRsaEncrypt(EVP_PKEY* key, const Bytes& plain, int padding = RSA_PKCS1_PADDING) {
    return osslhelp::RsaEncrypt(key, plain, padding);
}

// An OpenSSL RSA key as a private key blob (n, e and the CRT components; d left zero).
inline Pkey OsslRsaKey(unsigned bits, Struct_RSAPRIVATEKEYBLOB& blob) {
    Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    // Resetting the blob leaves every unwritten byte zero, including the leading bytes of each
    // field and d.
    blob = Struct_RSAPRIVATEKEYBLOB();
    blob.AlgID = 0x00010000;
    blob.BitLen = bits;
    // w is the modulus width and h is the width of each prime and CRT value; for example 1024 bits
    // gives w 128 and h 64.
    const size_t w = bits / 8, h = w / 2;
    // Right-aligns v in its field, so v must be no wider than width.
    auto put = [&](BYTE* field, size_t width, const Bytes& v) {
        std::copy(v.begin(), v.end(), field + width - v.size());
    };
    put(blob.Modulus, sizeof(blob.Modulus), BnBytes(k.get(), OSSL_PKEY_PARAM_RSA_N, w));
    // Stored as 00 01 00 01 in its 4-byte field, the same value as kE.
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
    return Pkey(osslhelp::NewSm2Key(x, y, d));
}

inline Pkey Sm2FromBlob(const Struct_ECCPUBLICKEYBLOB& b) {
    // Each SM2 coordinate is 32 bytes, right-aligned in a 64-byte field.
    return Sm2FromPoint(Right(b.XCoordinate, 64, 32), Right(b.YCoordinate, 64, 32));
}

inline Bytes Sm3(const Bytes& m) {
    // SM3 digests are 32 bytes, so h is sized before the digest is written into it.
    Bytes h(32);
    unsigned int n = 0;
    EVP_Digest(m.data(), m.size(), h.data(), &n, EVP_sm3(), nullptr);
    return h;
}

// OpenSSL's verdict on an SM2 signature (r || s) over `msg` with the default identifier.
inline bool OsslSm2Verify(EVP_PKEY* key, const Bytes& msg, const Struct_ECCSIGNATUREBLOB& sig) {
    // r and s are 64-byte fields whose last 32 bytes hold each value, and they are DER-encoded for
    // OpenSSL.
    return osslhelp::Sm2Verify(key, msg, osslhelp::Sm2SignatureDer(sig.r + 32, sig.s + 32));
}

// SM2 encryption by OpenSSL, as X || Y || C || HASH.
inline Bytes OsslSm2Encrypt(EVP_PKEY* key, const Bytes& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    Bytes der, raw;
    // The first call, with no output buffer, gets the size; the second encrypts, and len then
    // becomes the actual DER length.
    if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
        der.resize(len);
        if (EVP_PKEY_encrypt(ctx, der.data(), &len, plain.data(), plain.size()) == 1)
            der.resize(len);
        else
            der.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    // OpenSSL gives DER, which is converted to the raw layout; any failure on the way yields an
    // empty result.
    if (der.empty() || !mass1emu::Sm2DerToRaw(der, raw)) raw.clear();
    return raw;
}

inline Bytes OsslSm2Decrypt(EVP_PKEY* key, const Bytes& raw) {
    Bytes der, plain;
    // The raw input is turned into DER first, and a raw form that does not convert yields an empty
    // plain text.
    if (!mass1emu::Sm2RawToDer(raw, der)) return plain;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, nullptr, &len, der.data(), der.size()) == 1) {
        plain.resize(len);
        if (EVP_PKEY_decrypt(ctx, plain.data(), &len, der.data(), der.size()) == 1)
            plain.resize(len);
        else
            plain.clear();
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
        // Every command is counted, whether it is replaced or passed on. A replaced command never
        // reaches the inner key; its answer is copied into the caller's buffer, which must have
        // room for it, and success is returned.
        ++m_count;
        auto it = m_replace.find(m_count);
        if (it == m_replace.end()) return m_inner.transmit(command, commandLength, answer, answerLength);
        std::copy(it->second.begin(), it->second.end(), answer);
        *answerLength = static_cast<unsigned int>(it->second.size());
        return 0;
    }

private:
    ApduContext& m_inner;
    // Keyed by the 1-based number of the command whose answer is replaced.
    std::map<int, Bytes> m_replace;
    int m_count = 0;
};

// A cipher blob with room for `c2` bytes of C2.
struct CipherRoom {
    // The zeroed bytes give the fixed blob structure plus c2 more bytes, so the blob can hold c2
    // bytes of C2 beyond its declared size.
    explicit CipherRoom(size_t c2) : bytes(sizeof(Struct_ECCCIPHERBLOB) + c2, 0) {}
    Struct_ECCCIPHERBLOB* get() { return reinterpret_cast<Struct_ECCCIPHERBLOB*>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

}  // namespace mass1keytest
