// Software RSA against OpenSSL on keys OpenSSL generated, and PKCS#1 v1.5 blocks made here
// checked by OpenSSL. Every test runs on each code path of the private operation the processor
// offers.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include "algrithm/LtcMath.h"
#include "algrithm/MontMath.h"
#include "algrithm/MontPath.h"
#include "algrithm/Pkcs1Format.h"
#include "algrithm/RSASoft.h"
#include "algrithm/RsaBlinding.h"
#include "algrithm/RsaPublic.h"
#include "code_paths.h"
#include "rsa_key_file.h"

namespace {

// LibTomCrypt error numbers the operations report.
constexpr ULONG kBufferOverflow = 6;  // CRYPT_BUFFER_OVERFLOW
constexpr ULONG kInvalidSize = 22;    // CRYPT_PK_INVALID_SIZE
constexpr ULONG kCheckFailed = 1;     // CRYPT_ERROR

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct TestKey {
    Pkey pkey;
    size_t k;  // modulus bytes
    Struct_RSAPUBLICKEYBLOB pub;
    Struct_RSAPRIVATEKEYBLOB prv;
    std::vector<BYTE> n;
};

void PutBn(EVP_PKEY* p, const char* name, BYTE* field, size_t width) {
    BIGNUM* bn = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(p, name, &bn), 1) << name;
    ASSERT_GE(BN_bn2binpad(bn, field, static_cast<int>(width)), 0) << name;
    BN_clear_free(bn);
}

EVP_PKEY* Generate(int bits, unsigned long e) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM* exponent = BN_new();
    BN_set_word(exponent, e);
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) != 1 || EVP_PKEY_keygen(ctx, &pkey) != 1)
        pkey = nullptr;
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

// One key per size and public exponent for the whole program: generating RSA-2048 takes a moment.
const TestKey& KeyOf(int bits, unsigned long e = 65537) {
    static std::map<std::pair<int, unsigned long>, std::unique_ptr<TestKey>> keys;
    auto& slot = keys[{bits, e}];
    if (!slot) {
        slot.reset(new TestKey());
        TestKey& t = *slot;
        t.pkey.reset(Generate(bits, e));
        EXPECT_TRUE(t.pkey);
        t.k = static_cast<size_t>(bits / 8);
        std::memset(&t.pub, 0, sizeof(t.pub));
        std::memset(&t.prv, 0, sizeof(t.prv));
        t.pub.AlgID = t.prv.AlgID = 0x00010000;
        t.pub.BitLen = t.prv.BitLen = static_cast<ULONG>(bits);
        EVP_PKEY* p = t.pkey.get();
        PutBn(p, OSSL_PKEY_PARAM_RSA_N, t.pub.Modulus, sizeof(t.pub.Modulus));
        PutBn(p, OSSL_PKEY_PARAM_RSA_E, t.pub.PublicExponent, sizeof(t.pub.PublicExponent));
        std::memcpy(t.prv.Modulus, t.pub.Modulus, sizeof(t.prv.Modulus));
        std::memcpy(t.prv.PublicExponent, t.pub.PublicExponent, sizeof(t.prv.PublicExponent));
        PutBn(p, OSSL_PKEY_PARAM_RSA_D, t.prv.PrivateExponent, sizeof(t.prv.PrivateExponent));
        PutBn(p, OSSL_PKEY_PARAM_RSA_FACTOR1, t.prv.Prime1, sizeof(t.prv.Prime1));
        PutBn(p, OSSL_PKEY_PARAM_RSA_FACTOR2, t.prv.Prime2, sizeof(t.prv.Prime2));
        PutBn(p, OSSL_PKEY_PARAM_RSA_EXPONENT1, t.prv.Prime1Exponent, sizeof(t.prv.Prime1Exponent));
        PutBn(p, OSSL_PKEY_PARAM_RSA_EXPONENT2, t.prv.Prime2Exponent, sizeof(t.prv.Prime2Exponent));
        PutBn(p, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, t.prv.Coefficient, sizeof(t.prv.Coefficient));
        t.n.assign(t.pub.Modulus + sizeof(t.pub.Modulus) - t.k, t.pub.Modulus + sizeof(t.pub.Modulus));
    }
    return *slot;
}

// OpenSSL's raw RSA (no padding), the independent peer.
std::vector<BYTE> OpenSslRaw(const TestKey& t, bool priv, const std::vector<BYTE>& in, int padding = RSA_NO_PADDING) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(t.pkey.get(), nullptr);
    std::vector<BYTE> out(t.k);
    size_t len = out.size();
    int ok = priv ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx);
    if (ok == 1) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
    if (ok == 1)
        ok = priv ? EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size())
                  : EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size());
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(ok, 1);
    out.resize(ok == 1 ? len : 0);
    return out;
}

// A random number below n, k bytes long.
std::vector<BYTE> RandomBelowN(const TestKey& t) {
    std::vector<BYTE> m(t.k);
    RAND_bytes(m.data(), static_cast<int>(m.size()));
    m[0] = static_cast<BYTE>(m[0] % t.n[0]);  // top byte below n's: the value is below n
    return m;
}

// x + 1 (one byte longer when x is all FF bytes).
std::vector<BYTE> PlusOne(std::vector<BYTE> x) {
    for (size_t i = x.size(); i-- > 0;)
        if (++x[i] != 0) return x;
    x.insert(x.begin(), 1);
    return x;
}

// rsa_exptmod1's public operation with the key record LibTomCrypt makes from n and e; the
// result takes the input's length.
int PublicExptmod(const std::vector<BYTE>& n, const std::vector<BYTE>& e, const std::vector<BYTE>& in,
                  std::vector<BYTE>& out) {
    LtcUseTomMath();
    rsa_key key;
    if (rsa_set_key(n.data(), n.size(), e.data(), e.size(), nullptr, 0, &key) != CRYPT_OK) return -1;
    std::vector<BYTE> area(in.size());
    unsigned long len = area.size();
    const int err = rsa_exptmod1(in.data(), in.size(), area.data(), &len, PK_PUBLIC, &key);
    rsa_free(&key);
    if (err == CRYPT_OK) out.assign(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(len));
    return err;
}

class RsaSoft : public codepaths::OnEachPath<mont::Path, mont::Paths, std::tuple<int, std::string>> {
protected:
    const TestKey& key() { return KeyOf(std::get<0>(GetParam())); }
};

TEST_P(RsaSoft, PublicAndPrivateOperationsAgreeWithOpenSsl) {
    const TestKey& t = key();
    for (int i = 0; i < 4; ++i) {
        std::vector<BYTE> m = RandomBelowN(t), c, back;
        ASSERT_EQ(CRSASoft::RSA_Encrypt(&t.pub, m.data(), static_cast<int>(m.size()), c), 0u);
        EXPECT_EQ(c, OpenSslRaw(t, false, m));
        ASSERT_EQ(CRSASoft::RSA_Decrypt(&t.prv, c.data(), static_cast<int>(c.size()), back), 0u);
        EXPECT_EQ(back, m);
        std::vector<BYTE> s;
        ASSERT_EQ(CRSASoft::RSA_Decrypt(&t.prv, m.data(), static_cast<int>(m.size()), s), 0u);
        EXPECT_EQ(s, OpenSslRaw(t, true, m));
    }
}

// The products each path runs for a public modulus of k bytes: "adx" has its own for 1024-bit
// moduli only, "ifma" takes every modulus up to 2048 bits on the IFMA unit.
std::string PublicKernelOf(const std::string& path, size_t k) {
    if (path == "ifma") return "ifma";
    if (path == "adx") return k == 128 ? "adx" : "portable";
    return "portable";
}

// Forcing a path reaches a modulus that an earlier operation prepared on another path (the tests
// of every path share their keys): the operation runs the products of the path it is on.
TEST_P(RsaSoft, PublicOperationRunsThePathInUse) {
    const TestKey& t = key();
    std::vector<BYTE> m = RandomBelowN(t), c;
    ASSERT_EQ(CRSASoft::RSA_Encrypt(&t.pub, m.data(), static_cast<int>(m.size()), c), 0u);
    EXPECT_EQ(c, OpenSslRaw(t, false, m));
    EXPECT_EQ(RsaPublicKernelName(t.n.data(), t.n.size()), PublicKernelOf(PathName(), t.k));
}

TEST_P(RsaSoft, PrivateOperationNeedsNeitherModulusNorPrivateExponent) {
    const TestKey& t = key();
    Struct_RSAPRIVATEKEYBLOB bare = t.prv;
    std::memset(bare.Modulus, 0, sizeof(bare.Modulus));
    std::memset(bare.PrivateExponent, 0, sizeof(bare.PrivateExponent));
    std::vector<BYTE> m = RandomBelowN(t), s;
    ASSERT_EQ(CRSASoft::RSA_Decrypt(&bare, m.data(), static_cast<int>(m.size()), s), 0u);
    EXPECT_EQ(s, OpenSslRaw(t, true, m));
}

TEST_P(RsaSoft, PrivateOperationEdgeInputsAgreeWithOpenSsl) {
    const TestKey& t = key();
    std::vector<BYTE> one(t.k, 0), nMinus1 = t.n;
    one.back() = 1;
    nMinus1.back() -= 1;  // n is odd
    for (const auto& m : {one, nMinus1}) {
        std::vector<BYTE> s;
        ASSERT_EQ(CRSASoft::RSA_Decrypt(&t.prv, m.data(), static_cast<int>(m.size()), s), 0u);
        EXPECT_EQ(s, OpenSslRaw(t, true, m));
    }
}

// A key held as its CRT parts only (no modulus, no exponents), as a card's key file gives it:
// the public exponent the check needs is the usual one, or is derived from the parts.
TEST_P(RsaSoft, PrivateOperationWithCrtPartsOnly) {
    const TestKey& t = key();
    Struct_RSAPRIVATEKEYBLOB bare = t.prv;
    std::memset(bare.Modulus, 0, sizeof(bare.Modulus));
    std::memset(bare.PrivateExponent, 0, sizeof(bare.PrivateExponent));
    std::memset(bare.PublicExponent, 0, sizeof(bare.PublicExponent));
    std::vector<BYTE> m = RandomBelowN(t), s;
    ASSERT_EQ(CRSASoft::RSA_Decrypt(&bare, m.data(), static_cast<int>(m.size()), s), 0u);
    EXPECT_EQ(s, OpenSslRaw(t, true, m));
    // A wrong exponent in the blob is not trusted blindly either.
    Struct_RSAPRIVATEKEYBLOB wrongE = t.prv;
    wrongE.PublicExponent[3] = 3;
    wrongE.PublicExponent[2] = wrongE.PublicExponent[1] = wrongE.PublicExponent[0] = 0;
    s.clear();
    ASSERT_EQ(CRSASoft::RSA_Decrypt(&wrongE, m.data(), static_cast<int>(m.size()), s), 0u);
    EXPECT_EQ(s, OpenSslRaw(t, true, m));
}

// A fault in one half of the CRT (here a corrupted part of the key) gives a result that is right
// modulo one prime only; handing it out would reveal that prime. The check refuses it, also for a
// key that gives no exponent (the exponent a struck part gives is never tried in its place).
TEST_P(RsaSoft, CorruptedCrtPartIsCaughtByTheResultCheck) {
    const TestKey& t = key();
    struct Case {
        const char* part;
        size_t offset;  // into the blob
    } cases[] = {{"Prime1Exponent", offsetof(Struct_RSAPRIVATEKEYBLOB, Prime1Exponent)},
                 {"Prime2Exponent", offsetof(Struct_RSAPRIVATEKEYBLOB, Prime2Exponent)},
                 {"Coefficient", offsetof(Struct_RSAPRIVATEKEYBLOB, Coefficient)}};
    const std::vector<BYTE> m = RandomBelowN(t);
    for (const Case& c : cases) {
        for (bool withE : {true, false}) {
            Struct_RSAPRIVATEKEYBLOB bad = t.prv;
            if (!withE) std::memset(bad.PublicExponent, 0, sizeof(bad.PublicExponent));
            reinterpret_cast<BYTE*>(&bad)[c.offset + 127] ^= 0x04;  // the last byte of the 128-byte field
            std::vector<BYTE> s = {0xAA};
            EXPECT_EQ(CRSASoft::RSA_Decrypt(&bad, m.data(), static_cast<int>(m.size()), s), kCheckFailed)
                << c.part << (withE ? "" : ", no exponent");
            EXPECT_EQ(s, std::vector<BYTE>{0xAA}) << c.part << ": nothing appended";
        }
    }
}

TEST_P(RsaSoft, ManyRandomInputsAgreeWithOpenSsl) {
    const TestKey& t = key();
    for (int i = 0; i < 16; ++i) {
        std::vector<BYTE> m = RandomBelowN(t), s;
        ASSERT_EQ(CRSASoft::RSA_Decrypt(&t.prv, m.data(), static_cast<int>(m.size()), s), 0u);
        ASSERT_EQ(s, OpenSslRaw(t, true, m)) << "input #" << i;
    }
}

TEST_P(RsaSoft, PublicOperationEdgeValues) {
    const TestKey& t = key();
    std::vector<BYTE> one(t.k, 0), out;
    one.back() = 1;
    ASSERT_EQ(CRSASoft::RSA_Encrypt(&t.pub, one.data(), static_cast<int>(one.size()), out), 0u);
    EXPECT_EQ(out, one) << "1^e is 1, in the modulus length";

    std::vector<BYTE> zero(t.k, 0);
    out.clear();
    ASSERT_EQ(CRSASoft::RSA_Encrypt(&t.pub, zero.data(), static_cast<int>(t.k), out), 0u);
    EXPECT_EQ(out, zero);

    std::vector<BYTE> nMinus1 = t.n;
    nMinus1.back() -= 1;  // n is odd
    out.clear();
    ASSERT_EQ(CRSASoft::RSA_Encrypt(&t.pub, nMinus1.data(), static_cast<int>(t.k), out), 0u);
    EXPECT_EQ(out, OpenSslRaw(t, false, nMinus1));
}

// RSAEP and RSAVP1 (RFC 8017) take only inputs below n: n itself, n + 1 and the largest input of
// the modulus length are refused, by the blob operation and by rsa_exptmod1 alike, and nothing
// is written.
TEST_P(RsaSoft, PublicOperationRefusesInputsNotBelowTheModulus) {
    const TestKey& t = key();
    const std::vector<BYTE> e(t.pub.PublicExponent, t.pub.PublicExponent + sizeof(t.pub.PublicExponent));
    const std::vector<BYTE> inputs[] = {t.n, PlusOne(t.n), std::vector<BYTE>(t.k, 0xFF)};
    for (const std::vector<BYTE>& in : inputs) {
        std::vector<BYTE> out(3, 0x5A);
        EXPECT_EQ(CRSASoft::RSA_Encrypt(&t.pub, in.data(), static_cast<int>(in.size()), out), kInvalidSize);
        EXPECT_EQ(out, std::vector<BYTE>(3, 0x5A)) << "nothing appended";
        EXPECT_EQ(PublicExptmod(t.n, e, in, out), static_cast<int>(kInvalidSize));
        EXPECT_EQ(out, std::vector<BYTE>(3, 0x5A)) << "nothing written";
    }
}

TEST_P(RsaSoft, PrivateOperationRefusals) {
    const TestKey& t = key();
    std::vector<BYTE> out;
    // Not below N: the CRT result would belong to another value.
    EXPECT_EQ(CRSASoft::RSA_Decrypt(&t.prv, t.n.data(), static_cast<int>(t.k), out), kInvalidSize);
    std::vector<BYTE> ff(t.k, 0xFF);
    EXPECT_EQ(CRSASoft::RSA_Decrypt(&t.prv, ff.data(), static_cast<int>(t.k), out), kInvalidSize);
    // Longer than the work area.
    std::vector<BYTE> huge(3000, 0);
    huge.back() = 2;
    EXPECT_EQ(CRSASoft::RSA_Decrypt(&t.prv, huge.data(), static_cast<int>(huge.size()), out), kBufferOverflow);
    // Shorter than the result: it would be written before the output.
    std::vector<BYTE> small = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(CRSASoft::RSA_Decrypt(&t.prv, small.data(), 4, out), kBufferOverflow);
    EXPECT_TRUE(out.empty());
    // Zero gives inLen zero bytes.
    std::vector<BYTE> zero(t.k, 0);
    ASSERT_EQ(CRSASoft::RSA_Decrypt(&t.prv, zero.data(), static_cast<int>(t.k), out), 0u);
    EXPECT_EQ(out, zero);
}

TEST_P(RsaSoft, PkcsOneType1BlockSignedHereVerifiesWithOpenSsl) {
    const TestKey& t = key();
    const char msg[] = "tax filing 2026";
    BYTE hash[32];
    unsigned int hlen = 0;
    ASSERT_EQ(EVP_Digest(msg, sizeof(msg) - 1, hash, &hlen, EVP_sha256(), nullptr), 1);
    // DigestInfo for SHA-256 (RFC 8017, section 9.2 note 1).
    std::vector<BYTE> di = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    di.insert(di.end(), hash, hash + hlen);
    std::vector<BYTE> block(t.k);
    ASSERT_EQ(
        rsa_format_block(di.data(), static_cast<unsigned>(di.size()), block.data(), static_cast<unsigned>(t.k), 1), 0u);
    std::vector<BYTE> sig;
    ASSERT_EQ(CRSASoft::RSA_Decrypt(&t.prv, block.data(), static_cast<int>(block.size()), sig), 0u);

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, t.pkey.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const BYTE*>(msg), sizeof(msg) - 1), 1);
    EVP_MD_CTX_free(md);
}

TEST_P(RsaSoft, PkcsOneType2BlockEncryptedHereDecryptsWithOpenSsl) {
    const TestKey& t = key();
    std::vector<BYTE> secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<BYTE> block(t.k), c;
    ASSERT_EQ(rsa_format_block(secret.data(), 16, block.data(), static_cast<unsigned>(t.k), 2), 0u);
    ASSERT_EQ(CRSASoft::RSA_Encrypt(&t.pub, block.data(), static_cast<int>(block.size()), c), 0u);
    EXPECT_EQ(OpenSslRaw(t, true, c, RSA_PKCS1_PADDING), secret);
}

// 1032 and 1536: sizes whose primes fill no whole number of limbs or registers.
INSTANTIATE_TEST_SUITE_P(Bits, RsaSoft,
                         ::testing::Combine(::testing::Values(1024, 1032, 1536, 2048),
                                            ::testing::ValuesIn(codepaths::Names(mont::Paths()))),
                         [](const ::testing::TestParamInfo<std::tuple<int, std::string>>& i) {
                             return "RSA" + std::to_string(std::get<0>(i.param)) + "_" + std::get<1>(i.param);
                         });

TEST(RsaSoftBlob, ModulusRightAlignedGivesItsOwnLength) {
    const TestKey& t = KeyOf(1024);
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(t.pub.Modulus[i], 0) << "1024-bit modulus fills the last 128 bytes";
    std::vector<BYTE> one = {1}, out;
    ASSERT_EQ(CRSASoft::RSA_Encrypt(&t.pub, one.data(), 1, out), 0u);
    EXPECT_EQ(out.size(), 128u);
}

TEST(RsaSoftBlob, BadArgumentsAreRefused) {
    const TestKey& t = KeyOf(1024);
    std::vector<BYTE> out;
    BYTE in[4] = {};
    EXPECT_NE(CRSASoft::RSA_Encrypt(nullptr, in, 4, out), 0u);
    EXPECT_NE(CRSASoft::RSA_Encrypt(&t.pub, nullptr, 4, out), 0u);
    EXPECT_NE(CRSASoft::RSA_Decrypt(&t.prv, in, -1, out), 0u);
    // An empty blob: no modulus, no primes.
    Struct_RSAPUBLICKEYBLOB zeroPub;
    Struct_RSAPRIVATEKEYBLOB zeroPrv;
    std::memset(&zeroPub, 0, sizeof(zeroPub));
    std::memset(&zeroPrv, 0, sizeof(zeroPrv));
    EXPECT_NE(CRSASoft::RSA_Encrypt(&zeroPub, in, 4, out), 0u);
    EXPECT_NE(CRSASoft::RSA_Decrypt(&zeroPrv, in, 4, out), 0u);
    EXPECT_TRUE(out.empty());
}

}  // namespace

namespace {

// x^e mod n by OpenSSL's general big-number code, the peer of the public operation on any modulus.
std::vector<BYTE> OpenSslModExp(const std::vector<BYTE>& x, uint32_t e, const std::vector<BYTE>& n) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr), *be = BN_new(),
           *bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr), *r = BN_new();
    BN_set_word(be, e);
    EXPECT_EQ(BN_mod_exp(r, bx, be, bn, ctx), 1);
    std::vector<BYTE> out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
    BN_free(bx);
    BN_free(be);
    BN_free(bn);
    BN_free(r);
    BN_CTX_free(ctx);
    return out;
}

Struct_RSAPUBLICKEYBLOB BlobOf(const std::vector<BYTE>& n, uint32_t e) {
    Struct_RSAPUBLICKEYBLOB b;
    std::memset(&b, 0, sizeof(b));
    b.AlgID = 0x00010000;
    b.BitLen = static_cast<ULONG>(8 * n.size());
    std::memcpy(b.Modulus + sizeof(b.Modulus) - n.size(), n.data(), n.size());
    for (int i = 0; i < 4; ++i) b.PublicExponent[i] = static_cast<BYTE>(e >> (24 - 8 * i));
    return b;
}

std::vector<BYTE> RandomNumber(size_t bytes, bool odd) {
    std::vector<BYTE> v(bytes);
    RAND_bytes(v.data(), static_cast<int>(v.size()));
    v[0] |= 0x80;
    v.back() = static_cast<BYTE>(odd ? v.back() | 1 : v.back() & 0xFE);
    return v;
}

}  // namespace

// Moduli prepared for the public operation are kept for the keys used most recently: on every
// path, many keys in turn, more than are kept, each give their own results, odd moduli of every
// size, the usual exponents and 0, and the inputs 0, 1, n - 1 and a random one alike.
TEST(RsaSoftPublic, ManyModuliInTurnAgreeWithOpenSslOnEveryPath) {
    struct Case {
        size_t bytes;
        uint32_t e;
    };
    const Case cases[] = {{256, 65537}, {128, 65537}, {129, 3},    {64, 65537}, {256, 3},
                          {192, 17},    {256, 65537}, {32, 65537}, {200, 1},    {256, 0xFFFFFFFFu},
                          {8, 65537},   {256, 65537}, {256, 0},    {1, 65537},  {255, 3}};
    std::vector<std::vector<BYTE>> moduli;
    for (const Case& c : cases) moduli.push_back(RandomNumber(c.bytes, true));
    codepaths::ForEachPath(mont::Paths(), [&](const std::string& path) {
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < moduli.size(); ++i) {
                SCOPED_TRACE(path + ", modulus " + std::to_string(i) + ", round " + std::to_string(round));
                const std::vector<BYTE>& n = moduli[i];
                const Struct_RSAPUBLICKEYBLOB blob = BlobOf(n, cases[i].e);
                std::vector<BYTE> random = RandomNumber(n.size(), false), zero(n.size(), 0), one = zero, nMinus1 = n;
                random[0] = static_cast<BYTE>(n[0] - 1);  // below n
                one.back() = 1;
                nMinus1.back() -= 1;  // n is odd
                for (const std::vector<BYTE>& x : {random, zero, one, nMinus1}) {
                    std::vector<BYTE> out;
                    ASSERT_EQ(CRSASoft::RSA_Encrypt(&blob, x.data(), static_cast<int>(x.size()), out), 0u);
                    EXPECT_EQ(out, OpenSslModExp(x, cases[i].e, n));
                }
            }
        }
    });
}

// Moduli the Montgomery arithmetic does not take (even ones; 1 in the next test) and an exponent
// of 0 go the general way and give the same results as OpenSSL.
TEST(RsaSoftPublic, EvenModuliAndZeroExponentAgreeWithOpenSsl) {
    for (size_t bytes : {256, 128, 9}) {
        const std::vector<BYTE> n = RandomNumber(bytes, false);
        std::vector<BYTE> x = RandomNumber(bytes, true), out;
        x[0] = static_cast<BYTE>(n[0] - 1);
        const Struct_RSAPUBLICKEYBLOB blob = BlobOf(n, 65537);
        ASSERT_EQ(CRSASoft::RSA_Encrypt(&blob, x.data(), static_cast<int>(x.size()), out), 0u);
        EXPECT_EQ(out, OpenSslModExp(x, 65537, n)) << bytes << " bytes";
    }
    const std::vector<BYTE> n = RandomNumber(256, true);
    std::vector<BYTE> x = RandomNumber(256, false), out;
    x[0] = static_cast<BYTE>(n[0] - 1);
    const Struct_RSAPUBLICKEYBLOB zeroE = BlobOf(n, 0);
    ASSERT_EQ(CRSASoft::RSA_Encrypt(&zeroE, x.data(), static_cast<int>(x.size()), out), 0u);
    EXPECT_EQ(out, OpenSslModExp(x, 0, n));
}

// A key with primes of different lengths (1024 and 900 bits, each in either place) on every
// path (the IFMA pair takes moduli of different lengths side by side), with its exponent given,
// none, and a wrong one (then derived from the parts of different lengths): the inputs 0, 1,
// n - 1 and a random one give x^d mod n.
class RsaSoftUnbalanced : public codepaths::OnEachPath<mont::Path, mont::Paths> {};

TEST_P(RsaSoftUnbalanced, PrivateOperationAgreesWithOpenSsl) {
    auto key = rsakeyfile::Read("rsa_unbalanced.txt");
    ASSERT_EQ(key.size(), 8u);
    BN_CTX* ctx = BN_CTX_new();
    auto bn = [](const std::vector<uint8_t>& v) { return BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr); };
    BIGNUM *n = bn(key["n"]), *d = bn(key["d"]);
    const size_t k = key["n"].size();
    for (bool swapped : {false, true}) {
        std::vector<uint8_t> p = key["p"], q = key["q"], dp = key["dp"], dq = key["dq"], qinv = key["qinv"];
        if (swapped) {
            std::swap(p, q);
            std::swap(dp, dq);
            BIGNUM *bp = bn(p), *bq = bn(q), *inv = BN_mod_inverse(nullptr, bq, bp, ctx);
            qinv.assign(static_cast<size_t>(BN_num_bytes(inv)), 0);
            BN_bn2bin(inv, qinv.data());
            BN_free(bp);
            BN_free(bq);
            BN_free(inv);
        }
        for (uint32_t e : {65537u, 0u, 3u}) {
            SCOPED_TRACE(std::string(swapped ? "the shorter prime first" : "the longer prime first") + ", exponent " +
                         std::to_string(e));
            Struct_RSAPRIVATEKEYBLOB blob;
            std::memset(&blob, 0, sizeof(blob));
            auto put = [](const std::vector<uint8_t>& v, BYTE* field, size_t width) {
                std::memcpy(field + width - v.size(), v.data(), v.size());
            };
            put(p, blob.Prime1, sizeof(blob.Prime1));
            put(q, blob.Prime2, sizeof(blob.Prime2));
            put(dp, blob.Prime1Exponent, sizeof(blob.Prime1Exponent));
            put(dq, blob.Prime2Exponent, sizeof(blob.Prime2Exponent));
            put(qinv, blob.Coefficient, sizeof(blob.Coefficient));
            for (int i = 0; i < 4; ++i) blob.PublicExponent[i] = static_cast<BYTE>(e >> (24 - 8 * i));
            std::vector<BYTE> random(k), zero(k, 0), one(k, 0), nMinus1 = key["n"];
            RAND_bytes(random.data(), static_cast<int>(k));
            random[0] = static_cast<BYTE>(random[0] % key["n"][0]);
            one.back() = 1;
            nMinus1.back() -= 1;
            for (const std::vector<BYTE>& x : {random, zero, one, nMinus1}) {
                std::vector<BYTE> s, want(k);
                BIGNUM *bx = bn(x), *r = BN_new();
                BN_mod_exp(r, bx, d, n, ctx);
                BN_bn2binpad(r, want.data(), static_cast<int>(k));
                BN_free(bx);
                BN_free(r);
                ASSERT_EQ(CRSASoft::RSA_Decrypt(&blob, x.data(), static_cast<int>(k), s), 0u);
                EXPECT_EQ(s, want);
            }
        }
    }
    BN_free(n);
    BN_free(d);
    BN_CTX_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(Paths, RsaSoftUnbalanced, ::testing::ValuesIn(codepaths::Names(mont::Paths())),
                         codepaths::TestName);

namespace {

// A key made from its primes with a public exponent of the caller's choice (OpenSSL generates
// keys with small exponents only): d = e^-1 mod lcm(p - 1, q - 1), the CRT parts from d.
struct CrtKey {
    const char* what;
    Struct_RSAPRIVATEKEYBLOB blob;  // its exponent field left zero: the key gives none
    std::vector<BYTE> n, d, e;
};

struct BnCtx {
    BN_CTX* ctx = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

// A prime of `bits` bits with p - 1 divisible by 2^twos exactly and by `odd`.
BIGNUM* PrimeWith(int bits, int twos, unsigned long odd) {
    BIGNUM *add = BN_new(), *rem = BN_new(), *p = BN_new();
    BN_set_word(add, odd);
    BN_lshift(add, add, twos + 1);  // p = 1 + 2^twos odd (2k + 1)
    BN_rshift1(rem, add);
    BN_add_word(rem, 1);
    EXPECT_EQ(BN_generate_prime_ex(p, bits, 0, add, rem, nullptr), 1);
    BN_free(add);
    BN_free(rem);
    return p;
}

// `eBits` 0: e just above min(p, q) - 1; otherwise a random e of that many bits (below the lcm).
CrtKey MakeCrtKey(const char* what, BIGNUM* p, BIGNUM* q, int eBits) {
    BnCtx c;
    BIGNUM *p1 = BN_new(), *q1 = BN_new(), *g = BN_new(), *lcm = BN_new(), *e = BN_new(), *d = BN_new(), *n = BN_new(),
           *t = BN_new();
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_gcd(g, p1, q1, c.ctx);
    BN_mul(lcm, p1, q1, c.ctx);
    BN_div(lcm, nullptr, lcm, g, c.ctx);
    BN_mul(n, p, q, c.ctx);
    if (eBits == 0) BN_copy(e, BN_cmp(p, q) < 0 ? p1 : q1);
    // Primes whose p - 1 and q - 1 share more than the factors asked for have a smaller lcm: the
    // random exponent is then one bit shorter than the lcm, still far above both primes.
    if (eBits != 0) eBits = std::min(eBits, BN_num_bits(lcm) - 1);
    // Bounded, and a failing random source fails the test: in one full run the loop went on without
    // end (BN_rand called again and again).
    for (int tries = 0;; ++tries) {
        if (eBits == 0 && tries > 0) BN_add_word(e, 1);
        if (eBits != 0 && BN_rand(e, eBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) != 1) {
            ADD_FAILURE() << what << ": BN_rand failed";
            break;
        }
        if (BN_cmp(e, lcm) < 0 && BN_mod_inverse(d, e, lcm, c.ctx)) break;
        if (tries == 100000) {
            ADD_FAILURE() << what << ": no exponent found";
            break;
        }
    }
    CrtKey k{what, {}, {}, {}, {}};
    std::memset(&k.blob, 0, sizeof(k.blob));
    k.blob.AlgID = 0x00010000;
    k.blob.BitLen = static_cast<ULONG>(BN_num_bits(n));
    auto put = [](const BIGNUM* v, BYTE* field, size_t width) {
        ASSERT_GE(BN_bn2binpad(v, field, static_cast<int>(width)), 0);
    };
    put(p, k.blob.Prime1, sizeof(k.blob.Prime1));
    put(q, k.blob.Prime2, sizeof(k.blob.Prime2));
    BN_mod(t, d, p1, c.ctx);
    put(t, k.blob.Prime1Exponent, sizeof(k.blob.Prime1Exponent));
    BN_mod(t, d, q1, c.ctx);
    put(t, k.blob.Prime2Exponent, sizeof(k.blob.Prime2Exponent));
    BN_mod_inverse(t, q, p, c.ctx);
    put(t, k.blob.Coefficient, sizeof(k.blob.Coefficient));
    auto bytes = [](const BIGNUM* v) {
        std::vector<BYTE> out(static_cast<size_t>(BN_num_bytes(v)));
        BN_bn2bin(v, out.data());
        return out;
    };
    k.n = bytes(n);
    k.d = bytes(d);
    k.e = bytes(e);
    for (BIGNUM* b : {p1, q1, g, lcm, e, d, n, t, p, q}) BN_clear_free(b);
    return k;
}

// Keys whose exponent is not below both primes minus one: it is determined by dP and dQ together
// only, modulo lcm(p - 1, q - 1). The primes' p - 1 and q - 1 share 2, or also 3 * 5 * 7 with a
// higher power of two in either one, or the primes differ in length.
const std::vector<CrtKey>& LargeExponentKeys() {
    static const std::vector<CrtKey> keys = [] {
        std::vector<CrtKey> k;
        k.push_back(MakeCrtKey("512-bit primes, e of 1000 bits", PrimeWith(512, 1, 1), PrimeWith(512, 1, 1), 1000));
        k.push_back(
            MakeCrtKey("512-bit primes, e just above min(p, q) - 1", PrimeWith(512, 1, 1), PrimeWith(512, 1, 1), 0));
        k.push_back(MakeCrtKey("p - 1 = 2^5 * 105 * k, q - 1 = 2^2 * 105 * k', e of 900 bits", PrimeWith(512, 5, 105),
                               PrimeWith(512, 2, 105), 900));
        k.push_back(MakeCrtKey("p - 1 = 2^2 * 105 * k, q - 1 = 2^6 * 105 * k', e of 1010 bits", PrimeWith(512, 2, 105),
                               PrimeWith(512, 6, 105), 1010));
        k.push_back(MakeCrtKey("primes of 1024 and 900 bits, e of 1800 bits", PrimeWith(1024, 1, 1),
                               PrimeWith(900, 3, 3), 1800));
        return k;
    }();
    return keys;
}

class RsaSoftLargeExponent : public codepaths::OnEachPath<mont::Path, mont::Paths> {};

}  // namespace

// The private operation with such a key and no exponent gives x^d mod n, and the exponent it
// derives and keeps for the key is the key's own.
TEST_P(RsaSoftLargeExponent, KeyWithoutItsExponentAgreesWithOpenSsl) {
    BnCtx c;
    for (const CrtKey& key : LargeExponentKeys()) {
        SCOPED_TRACE(key.what);
        BIGNUM *n = BN_bin2bn(key.n.data(), static_cast<int>(key.n.size()), nullptr),
               *d = BN_bin2bn(key.d.data(), static_cast<int>(key.d.size()), nullptr), *x = BN_new(), *r = BN_new();
        for (int i = 0; i < 3; ++i) {
            BN_rand_range(x, n);
            std::vector<BYTE> in(key.n.size()), want(key.n.size()), out;
            BN_bn2binpad(x, in.data(), static_cast<int>(in.size()));
            BN_mod_exp(r, x, d, n, c.ctx);
            BN_bn2binpad(r, want.data(), static_cast<int>(want.size()));
            ASSERT_EQ(CRSASoft::RSA_Decrypt(&key.blob, in.data(), static_cast<int>(in.size()), out), 0u);
            EXPECT_EQ(out, want);
        }
        mont::Limb p[mont::kMaxLimbs], q[mont::kMaxLimbs], e[mont::kMaxLimbs], want[mont::kMaxLimbs], none[1] = {0};
        ASSERT_TRUE(mont::FromBytes(p, mont::kMaxLimbs, key.blob.Prime1, sizeof(key.blob.Prime1)));
        ASSERT_TRUE(mont::FromBytes(q, mont::kMaxLimbs, key.blob.Prime2, sizeof(key.blob.Prime2)));
        ASSERT_TRUE(mont::FromBytes(want, mont::kMaxLimbs, key.e.data(), key.e.size()));
        const rsablind::KeyId id = rsablind::IdOf(p, mont::SignificantLimbs(p, mont::kMaxLimbs), q,
                                                  mont::SignificantLimbs(q, mont::kMaxLimbs), none, 0);
        ASSERT_TRUE(rsablind::KnownExponent(id, e));
        EXPECT_EQ(std::memcmp(e, want, sizeof(e)), 0) << "the derived exponent is the key's";
        BN_free(n);
        BN_free(d);
        BN_free(x);
        BN_free(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RsaSoftLargeExponent, ::testing::ValuesIn(codepaths::Names(mont::Paths())),
                         codepaths::TestName);

// Moduli the Montgomery arithmetic does not take go the general ways (LibTomCrypt's rsa_exptmod
// for the blob operation, LibTomMath for rsa_exptmod1): they refuse inputs not below n as well.
TEST(RsaSoftPublic, GeneralPathsRefuseInputsNotBelowTheModulus) {
    const std::vector<BYTE> e = {0x01, 0x00, 0x01};
    for (const std::vector<BYTE>& n : {RandomNumber(256, false), RandomNumber(9, false), std::vector<BYTE>{1}}) {
        SCOPED_TRACE(std::to_string(n.size()) + "-byte even or unit modulus");
        const Struct_RSAPUBLICKEYBLOB blob = BlobOf(n, 65537);
        for (const std::vector<BYTE>& in : {n, PlusOne(n)}) {
            std::vector<BYTE> out(3, 0x5A);
            EXPECT_EQ(CRSASoft::RSA_Encrypt(&blob, in.data(), static_cast<int>(in.size()), out), kInvalidSize);
            EXPECT_EQ(PublicExptmod(n, e, in, out), static_cast<int>(kInvalidSize));
            EXPECT_EQ(out, std::vector<BYTE>(3, 0x5A));
        }
        // The largest input these paths take: n - 1 (0 for the modulus 1).
        std::vector<BYTE> nMinus1 = n, out;
        for (size_t i = nMinus1.size(); i-- > 0;)
            if (nMinus1[i]-- != 0) break;
        ASSERT_EQ(CRSASoft::RSA_Encrypt(&blob, nMinus1.data(), static_cast<int>(nMinus1.size()), out), 0u);
        EXPECT_EQ(out, OpenSslModExp(nMinus1, 65537, n));
    }
}

// A key whose blob gives no public exponent (one of 3 here, so that 65537, tried first, fails) or a
// wrong one has the exponent derived from its parts at its first operation, and kept with its
// factors: each later operation takes it at once and makes one attempt, drawing nothing, so that
// rsablind::kUses operations use up one drawn factor exactly, as with a key that gives its
// exponent.
TEST(RsaSoftBlinding, DerivedExponentIsKeptWithTheFactors) {
    struct Case {
        const char* what;
        const TestKey& key;
        uint32_t blobE;
        uint32_t realE;
    } cases[] = {{"no exponent, e = 3", KeyOf(1024, 3), 0, 3}, {"3 for 65537", KeyOf(1032), 3, 65537}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Struct_RSAPRIVATEKEYBLOB blob = c.key.prv;
        for (int i = 0; i < 4; ++i) blob.PublicExponent[i] = static_cast<BYTE>(c.blobE >> (24 - 8 * i));
        for (unsigned i = 0; i < rsablind::kUses; ++i) {
            std::vector<BYTE> m = RandomBelowN(c.key), s;
            ASSERT_EQ(CRSASoft::RSA_Decrypt(&blob, m.data(), static_cast<int>(m.size()), s), 0u);
            if (i < 2) EXPECT_EQ(s, OpenSslRaw(c.key, true, m));
        }
        // The key as the private operation knows it: its primes and the exponent the blob gives.
        mont::Limb p[mont::kMaxLimbs], q[mont::kMaxLimbs], e[mont::kMaxLimbs], blobE[1] = {c.blobE};
        ASSERT_TRUE(mont::FromBytes(p, mont::kMaxLimbs, blob.Prime1, sizeof(blob.Prime1)));
        ASSERT_TRUE(mont::FromBytes(q, mont::kMaxLimbs, blob.Prime2, sizeof(blob.Prime2)));
        const size_t np = mont::SignificantLimbs(p, mont::kMaxLimbs), nq = mont::SignificantLimbs(q, mont::kMaxLimbs);
        const rsablind::KeyId id = rsablind::IdOf(p, np, q, nq, blobE, c.blobE ? 1 : 0);
        ASSERT_TRUE(rsablind::KnownExponent(id, e));
        EXPECT_EQ(e[0], c.realE);
        mont::Modulus P, Q;
        ASSERT_TRUE(P.Init(p, np));
        ASSERT_TRUE(Q.Init(q, nq));
        bool drew = false;
        auto spy = [&](rsablind::Factors&) {
            drew = true;
            return false;  // nothing kept
        };
        rsablind::Factors f;
        rsablind::Take(id, e, P, Q, spy, f);
        EXPECT_TRUE(drew) << "the factor drawn at the first operation served all the others";
    }
}

// The blinding factors kept for a key are squared for each operation and drawn anew after
// rsablind::kUses operations: every result stays right across those renewals, with keys used in
// turn (each keeps its own factors).
TEST(RsaSoftBlinding, ResultsStayRightAcrossRenewalsWithKeysInTurn) {
    const TestKey* keys[] = {&KeyOf(1024), &KeyOf(1032)};
    for (unsigned i = 0; i < 2 * rsablind::kUses + 3; ++i) {
        const TestKey& t = *keys[i % 2];
        std::vector<BYTE> m = RandomBelowN(t), s;
        ASSERT_EQ(CRSASoft::RSA_Decrypt(&t.prv, m.data(), static_cast<int>(m.size()), s), 0u);
        ASSERT_EQ(s, OpenSslRaw(t, true, m)) << "operation #" << i;
    }
}
