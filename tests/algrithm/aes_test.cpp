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

#include "aes_known_answers.h"
#include "algrithm/aes_impl.h"
#include "code_paths.h"
#include "hex.h"

using testhex::FromHex;
using testhex::RandomBytes;
using testhex::ToHex;

namespace {

// The tests of this fixture run once on each AES code path compiled in.
class AesPath : public codepaths::OnEachPath<aes_impl::Impl, aes_impl::Paths> {};

// The four operations each reference is checked on; kOps lists them in declaration order, so the
// index printed by the trace in the random test is the enumerator's value (EcbEnc 0 through CbcDec
// 3).
enum class Op { EcbEnc, EcbDec, CbcEnc, CbcDec };
const Op kOps[] = {Op::EcbEnc, Op::EcbDec, Op::CbcEnc, Op::CbcDec};

bool IsEcb(Op op) { return op == Op::EcbEnc || op == Op::EcbDec; }
bool IsEnc(Op op) { return op == Op::EcbEnc || op == Op::CbcEnc; }

// Ours through aes::Key; `iv` is updated as the chain continues.
void Ours(const aes::Key& key, Op op, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) {
    // ECB calls take no IV, so `iv` is read and advanced only in the two CBC cases.
    switch (op) {
    case Op::EcbEnc: key.EncryptEcb(in, out, blocks); break;
    case Op::EcbDec: key.DecryptEcb(in, out, blocks); break;
    case Op::CbcEnc: key.EncryptCbc(iv, in, out, blocks); break;
    case Op::CbcDec: key.DecryptCbc(iv, in, out, blocks); break;
    }
}

// OpenSSL's EVP interface as the first reference; the IV is passed only for CBC, and the key
// length alone picks the cipher, so a length other than 16, 24 or 32 leaves `cipher` null.
std::vector<uint8_t> OpenSsl(Op op, const std::vector<uint8_t>& key, const uint8_t* iv,
                             const std::vector<uint8_t>& in) {
    const EVP_CIPHER* cipher = nullptr;
    if (key.size() == 16) cipher = IsEcb(op) ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    if (key.size() == 24) cipher = IsEcb(op) ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    if (key.size() == 32) cipher = IsEcb(op) ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(c, cipher, nullptr, key.data(), IsEcb(op) ? nullptr : iv, IsEnc(op) ? 1 : 0));
    // Padding is off, so the input must be whole blocks and the final call adds no padding block;
    // output then has the input's length.
    EVP_CIPHER_CTX_set_padding(c, 0);
    // The extra 16 bytes are room for a final block; the resize below trims to the bytes actually
    // written (n + m).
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
    // Rounds 0 asks LibTomCrypt for the standard count of the key's length.
    symmetric_key k;
    EXPECT_EQ(CRYPT_OK, rijndael_setup(key.data(), static_cast<int>(key.size()), 0, &k));
    std::vector<uint8_t> out(in.size());
    uint8_t chain[16];
    // ECB callers may pass no IV; the chain is then left unset and never read.
    if (iv) std::copy(iv, iv + 16, chain);
    for (size_t i = 0; i < in.size(); i += 16) {
        uint8_t t[16];
        switch (op) {
        case Op::EcbEnc: rijndael_ecb_encrypt(&in[i], &out[i], &k); break;
        case Op::EcbDec: rijndael_ecb_decrypt(&in[i], &out[i], &k); break;
        case Op::CbcEnc:
            // CBC encryption: plaintext XOR previous ciphertext (the IV first) is enciphered, and
            // that ciphertext becomes the next chain value.
            for (int j = 0; j < 16; ++j) t[j] = in[i + j] ^ chain[j];
            rijndael_ecb_encrypt(t, &out[i], &k);
            std::copy(&out[i], &out[i] + 16, chain);
            break;
        case Op::CbcDec:
            // CBC decryption keeps the ciphertext block as the next chain value; with in and out
            // apart it can be read after the output is written.
            rijndael_ecb_decrypt(&in[i], t, &k);
            for (int j = 0; j < 16; ++j) out[i + j] = t[j] ^ chain[j];
            std::copy(&in[i], &in[i] + 16, chain);
            break;
        }
    }
    return out;
}

}  // namespace

// One instance per compiled path, named after it with '-' turned into '_'; a path the processor
// cannot run is skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(AllPaths, AesPath, ::testing::ValuesIn(codepaths::Names(aes_impl::Paths())),
                         codepaths::TestName);

TEST(Aes, KeysOfOtherLengthsAreRefused) {
    const std::vector<uint8_t> bytes(33, 0x42);
    // Lengths either side of 16, 24 and 32, and zero; a refused Set must leave a fresh key unset.
    for (size_t len : {0, 8, 15, 17, 23, 25, 31, 33}) {
        aes::Key key;
        EXPECT_FALSE(key.Set(bytes.data(), len)) << len;
        EXPECT_FALSE(key.IsSet());
    }
}

TEST_P(AesPath, PublishedKnownAnswers) {
    for (const aeskat::Kat& k : aeskat::kKats) {
        SCOPED_TRACE(std::string(k.key) + (k.cbc ? " CBC" : " ECB"));
        const auto keyBytes = FromHex(k.key), plain = FromHex(k.plain), cipher = FromHex(k.cipher);
        // E.g. the FIPS 197 rows give 16 bytes, 1 block; the SP 800-38A rows give 64 bytes, 4
        // blocks.
        const size_t blocks = plain.size() / 16;
        aes::Key key;
        ASSERT_TRUE(key.Set(keyBytes.data(), keyBytes.size()));
        const auto iv = FromHex(aeskat::kIv);
        std::vector<uint8_t> chain = iv, out(plain.size());
        Ours(key, k.cbc ? Op::CbcEnc : Op::EcbEnc, chain.data(), plain.data(), out.data(), blocks);
        EXPECT_EQ(k.cipher, ToHex(out.data(), out.size()));
        // Encryption advanced the chain, so decryption restarts from the same IV; ECB rows ignore
        // it.
        chain = iv;
        Ours(key, k.cbc ? Op::CbcDec : Op::EcbDec, chain.data(), cipher.data(), out.data(), blocks);
        EXPECT_EQ(k.plain, ToHex(out.data(), out.size()));
    }
}

// Random keys of each length, IVs and lengths (every count up to past two kernel widths, and
// longer runs) against OpenSSL and LibTomCrypt, apart and in place, whole and in random pieces
// with the IV carrying the chain from call to call.
TEST_P(AesPath, MatchesOpenSslAndLibTomCryptOnRandomInput) {
    // A fixed seed makes every run draw the same keys, IVs and data.
    std::mt19937 rng(1197);
    std::vector<size_t> blockCounts;
    for (size_t n = 1; n <= 20; ++n) blockCounts.push_back(n);
    // Longer runs past the counts 1 to 20, among them 65 = 64 + 1 and 257 = 256 + 1.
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
                // Both references must agree before ours is compared with them.
                EXPECT_EQ(want, LibTomCrypt(op, keyBytes, iv.data(), in));
                std::vector<uint8_t> chain = iv, out(in.size());
                Ours(key, op, chain.data(), in.data(), out.data(), blocks);
                EXPECT_EQ(want, out);
                // After CBC the chain holds the last ciphertext block: the output's last 16 bytes
                // when enciphering, the input's when deciphering.
                if (!IsEcb(op)) {
                    const auto& lastCipher = IsEnc(op) ? want : in;
                    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), lastCipher.end() - 16));
                }
                // In place: each piece reads and writes the same bytes of `buf`, and the chain
                // carries across calls, so the pieces together must equal one whole call.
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
        // Distinct fill bytes show any write to `out` or any change to the IV.
        std::vector<uint8_t> iv(16, 0x11), out(16, 0xEE);
        const std::vector<uint8_t> in(16, 0x22);
        Ours(key, op, iv.data(), in.data(), out.data(), 0);
        EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), out);
        EXPECT_EQ(std::vector<uint8_t>(16, 0x11), iv);
    }
}
