// AES on every code path compiled in (portable, AES-NI, the ARMv8 instructions): the published
// known answers, and random keys, IVs and lengths against OpenSSL and against LibTomCrypt, the
// reference.
#include "algrithm/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <tomcrypt.h>

#include <random>
#include <string>
#include <vector>

#include "algrithm/aes_impl.h"
#include "code_paths.h"
#include "hex.h"

using testhex::FromHex;
using testhex::RandomBytes;
using testhex::ToHex;

namespace {

// The tests of this fixture run once on each AES code path compiled in.
class AesPath : public codepaths::OnEachPath<aes_impl::Impl, aes_impl::Paths> {};

enum class Op { EcbEnc, EcbDec, CbcEnc, CbcDec };
const Op kOps[] = {Op::EcbEnc, Op::EcbDec, Op::CbcEnc, Op::CbcDec};

bool IsEcb(Op op) { return op == Op::EcbEnc || op == Op::EcbDec; }
bool IsEnc(Op op) { return op == Op::EcbEnc || op == Op::CbcEnc; }

// Ours through aes::Key; `iv` is updated as the chain continues.
void Ours(const aes::Key& key, Op op, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) {
    switch (op) {
    case Op::EcbEnc: key.EncryptEcb(in, out, blocks); break;
    case Op::EcbDec: key.DecryptEcb(in, out, blocks); break;
    case Op::CbcEnc: key.EncryptCbc(iv, in, out, blocks); break;
    case Op::CbcDec: key.DecryptCbc(iv, in, out, blocks); break;
    }
}

std::vector<uint8_t> OpenSsl(Op op, const std::vector<uint8_t>& key, const uint8_t* iv,
                             const std::vector<uint8_t>& in) {
    const EVP_CIPHER* cipher = nullptr;
    if (key.size() == 16) cipher = IsEcb(op) ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    if (key.size() == 24) cipher = IsEcb(op) ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    if (key.size() == 32) cipher = IsEcb(op) ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(c, cipher, nullptr, key.data(), IsEcb(op) ? nullptr : iv, IsEnc(op) ? 1 : 0));
    EVP_CIPHER_CTX_set_padding(c, 0);
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(c, out.data() + n, &m));
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// LibTomCrypt's table code, one block at a time, with the modes written out.
std::vector<uint8_t> LibTomCrypt(Op op, const std::vector<uint8_t>& key, const uint8_t* iv,
                                 const std::vector<uint8_t>& in) {
    symmetric_key k;
    EXPECT_EQ(CRYPT_OK, rijndael_setup(key.data(), static_cast<int>(key.size()), 0, &k));
    std::vector<uint8_t> out(in.size());
    uint8_t chain[16];
    if (iv) std::copy(iv, iv + 16, chain);
    for (size_t i = 0; i < in.size(); i += 16) {
        uint8_t t[16];
        switch (op) {
        case Op::EcbEnc: rijndael_ecb_encrypt(&in[i], &out[i], &k); break;
        case Op::EcbDec: rijndael_ecb_decrypt(&in[i], &out[i], &k); break;
        case Op::CbcEnc:
            for (int j = 0; j < 16; ++j) t[j] = in[i + j] ^ chain[j];
            rijndael_ecb_encrypt(t, &out[i], &k);
            std::copy(&out[i], &out[i] + 16, chain);
            break;
        case Op::CbcDec:
            rijndael_ecb_decrypt(&in[i], t, &k);
            for (int j = 0; j < 16; ++j) out[i + j] = t[j] ^ chain[j];
            std::copy(&in[i], &in[i] + 16, chain);
            break;
        }
    }
    return out;
}

// FIPS 197 Appendix C (one block) and NIST SP 800-38A F.1 and F.2 (four blocks, CBC with the IV
// 000102..0f): each row is checked enciphering and deciphering.
struct Kat {
    const char* key;
    bool cbc;
    const char* plain;
    const char* cipher;
};

const char kSp80038aPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kKey192[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char kKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

const Kat kKats[] = {
    {"000102030405060708090a0b0c0d0e0f", false, "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", false, "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", false, "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {kKey128, false, kSp80038aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {kKey192, false, kSp80038aPlain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {kKey256, false, kSp80038aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {kKey128, true, kSp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {kKey192, true, kSp80038aPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {kKey256, true, kSp80038aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(AllPaths, AesPath, ::testing::ValuesIn(codepaths::Names(aes_impl::Paths())),
                         codepaths::TestName);

TEST(Aes, EveryPathTheProcessorOffersPassesItsSelfTest) {
    codepaths::ExpectEveryOfferedPathUsable(aes_impl::Paths());
    EXPECT_FALSE(aes_impl::Paths().Select("no-such-path"));
}

TEST(Aes, KeysOfOtherLengthsAreRefused) {
    const std::vector<uint8_t> bytes(33, 0x42);
    for (size_t len : {0, 8, 15, 17, 23, 25, 31, 33}) {
        aes::Key key;
        EXPECT_FALSE(key.Set(bytes.data(), len)) << len;
        EXPECT_FALSE(key.IsSet());
    }
}

TEST_P(AesPath, PublishedKnownAnswers) {
    for (const Kat& k : kKats) {
        SCOPED_TRACE(std::string(k.key) + (k.cbc ? " CBC" : " ECB"));
        const auto keyBytes = FromHex(k.key), plain = FromHex(k.plain), cipher = FromHex(k.cipher);
        const size_t blocks = plain.size() / 16;
        aes::Key key;
        ASSERT_TRUE(key.Set(keyBytes.data(), keyBytes.size()));
        const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
        std::vector<uint8_t> chain = iv, out(plain.size());
        Ours(key, k.cbc ? Op::CbcEnc : Op::EcbEnc, chain.data(), plain.data(), out.data(), blocks);
        EXPECT_EQ(k.cipher, ToHex(out.data(), out.size()));
        chain = iv;
        Ours(key, k.cbc ? Op::CbcDec : Op::EcbDec, chain.data(), cipher.data(), out.data(), blocks);
        EXPECT_EQ(k.plain, ToHex(out.data(), out.size()));
    }
}

// Random keys of each length, IVs and lengths (every count up to past two kernel widths, and
// longer runs) against OpenSSL and LibTomCrypt, apart and in place, whole and in random pieces
// with the IV carrying the chain from call to call.
TEST_P(AesPath, MatchesOpenSslAndLibTomCryptOnRandomInput) {
    std::mt19937 rng(1197);
    std::vector<size_t> blockCounts;
    for (size_t n = 1; n <= 20; ++n) blockCounts.push_back(n);
    for (size_t n : {31, 64, 65, 257}) blockCounts.push_back(n);
    for (size_t keyLen : {16, 24, 32}) {
        for (size_t blocks : blockCounts) {
            SCOPED_TRACE("key " + std::to_string(keyLen) + ", blocks " + std::to_string(blocks));
            const auto keyBytes = RandomBytes(rng, keyLen), iv = RandomBytes(rng, 16),
                       in = RandomBytes(rng, 16 * blocks);
            aes::Key key;
            ASSERT_TRUE(key.Set(keyBytes.data(), keyBytes.size()));
            for (Op op : kOps) {
                SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)));
                const auto want = OpenSsl(op, keyBytes, iv.data(), in);
                EXPECT_EQ(want, LibTomCrypt(op, keyBytes, iv.data(), in));
                std::vector<uint8_t> chain = iv, out(in.size());
                Ours(key, op, chain.data(), in.data(), out.data(), blocks);
                EXPECT_EQ(want, out);
                if (!IsEcb(op)) {
                    const auto& lastCipher = IsEnc(op) ? want : in;
                    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), lastCipher.end() - 16));
                }
                std::vector<uint8_t> buf = in;
                chain = iv;
                size_t done = 0;
                for (size_t piece : testhex::RandomPieces(rng, blocks, 40)) {
                    Ours(key, op, chain.data(), buf.data() + 16 * done, buf.data() + 16 * done, piece);
                    done += piece;
                }
                EXPECT_EQ(want, buf);
            }
        }
    }
}

// Zero blocks write nothing and leave the chaining value as it was.
TEST_P(AesPath, NoBlocksWriteNothing) {
    std::mt19937 rng(5);
    const auto keyBytes = RandomBytes(rng, 16);
    aes::Key key;
    ASSERT_TRUE(key.Set(keyBytes.data(), keyBytes.size()));
    for (Op op : kOps) {
        std::vector<uint8_t> iv(16, 0x11), out(16, 0xEE);
        const std::vector<uint8_t> in(16, 0x22);
        Ours(key, op, iv.data(), in.data(), out.data(), 0);
        EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), out);
        EXPECT_EQ(std::vector<uint8_t>(16, 0x11), iv);
    }
}
