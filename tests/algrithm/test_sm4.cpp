/*
 * Checks the SM4 library's key schedules and ECB/CBC functions against the GB/T 32907 answers
 * shared in sm4_known_answers.h and against OpenSSL's SM4 with padding off. Tests on the Sm4Path
 * fixture are instantiated once per compiled code path. OpenSslCrypt produces the reference output
 * for any of the four operations, and each test prepares a context with sm4_setkey_enc or
 * sm4_setkey_dec before calling sm4_crypt_ecb or sm4_crypt_cbc. Beyond matching values, the tests
 * pin down behaviour a caller relies on: in-place and piecewise CBC with the IV carrying the
 * chain, rounding a partial length up to whole blocks, ignoring non-positive lengths, how the mode
 * argument is read, and misaligned buffers.
 */
#include "algrithm/sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algrithm/sm4_impl.h"
#include "code_paths.h"
#include "hex.h"
#include "sm4_known_answers.h"

using testhex::FromHex;
using testhex::RandomBytes;
using testhex::ToHex;

namespace {

// The tests of this fixture run once on each SM4 code path compiled in.
class Sm4Path : public codepaths::OnEachPath<sm4_impl::Impl, sm4_impl::Paths> {};

enum class Op { EcbEnc, EcbDec, CbcEnc, CbcDec };

std::vector<uint8_t> OpenSslCrypt(Op op, const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& in) {
    // The two flags pick OpenSSL's cipher (ECB or CBC) and its direction from one Op. For ECB the
    // IV pointer is passed but unused.
    const bool ecb = op == Op::EcbEnc || op == Op::EcbDec;
    const bool enc = op == Op::EcbEnc || op == Op::CbcEnc;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(c, ecb ? EVP_sm4_ecb() : EVP_sm4_cbc(), nullptr, key, iv, enc ? 1 : 0));
    // Padding is off, so the output length equals the input length for whole blocks and decryption
    // accepts any block-aligned input.
    EVP_CIPHER_CTX_set_padding(c, 0);
    // 16 spare bytes leave room for whatever EVP_CipherFinal_ex writes after the update's output.
    // The vector is then cut to the n + m bytes actually produced.
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(c, out.data() + n, &m));
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

}  // namespace

// One instance of every Sm4Path test per path name that sm4_impl::Paths() reports.
INSTANTIATE_TEST_SUITE_P(AllPaths, Sm4Path, ::testing::ValuesIn(codepaths::Names(sm4_impl::Paths())),
                         codepaths::TestName);

TEST_P(Sm4Path, StandardExamples) {
    for (const sm4kat::Kat& k : sm4kat::kKats) {
        auto key = FromHex(k.key), block = FromHex(k.plain);
        sm4_context ctx;
        sm4_setkey_enc(&ctx, key.data());
        EXPECT_EQ(SM4_ENCRYPT, ctx.mode);
        // Encrypts in place k.repeat times. For the second known answer, each output becomes the
        // next input a million times.
        for (int i = 0; i < k.repeat; ++i) sm4_crypt_ecb(&ctx, SM4_ENCRYPT, 16, block.data(), block.data());
        EXPECT_EQ(k.cipher, ToHex(block.data(), 16));
        // Deciphering the long chain back would double the longest test for no new coverage.
        if (k.repeat != 1) continue;
        sm4_setkey_dec(&ctx, key.data());
        EXPECT_EQ(SM4_DECRYPT, ctx.mode);
        sm4_crypt_ecb(&ctx, SM4_DECRYPT, 16, block.data(), block.data());
        EXPECT_EQ(k.plain, ToHex(block.data(), 16));
    }
}

TEST(Sm4, DecryptionScheduleIsTheReversedEncryptionSchedule) {
    auto key = FromHex("0123456789abcdeffedcba9876543210");
    sm4_context enc, dec;
    sm4_setkey_enc(&enc, key.data());
    sm4_setkey_dec(&dec, key.data());
    // SM4 has 32 round keys, and decryption uses them in reverse order: dec.sk[0] must equal
    // enc.sk[31], and so on.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(enc.sk[i], dec.sk[31 - i]);
    // First round key of the standard's example.
    EXPECT_EQ(0xf12186f9u, enc.sk[0]);
}

// Random keys, IVs and lengths against OpenSSL, whole and in random multiple-of-16 pieces,
// in separate and in the same buffers.
TEST_P(Sm4Path, MatchesOpenSslOnRandomInput) {
    std::mt19937 rng(4242);
    std::vector<size_t> blockCounts;
    // Every block count from 1 to 70, plus 513, each with a fresh random key, IV and message run
    // through all four operations.
    for (size_t n = 1; n <= 70; ++n) blockCounts.push_back(n);
    blockCounts.push_back(513);
    for (size_t blocks : blockCounts) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), in = RandomBytes(rng, 16 * blocks);
        const int len = static_cast<int>(in.size());
        for (Op op : {Op::EcbEnc, Op::EcbDec, Op::CbcEnc, Op::CbcDec}) {
            SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)));
            const auto want = OpenSslCrypt(op, key.data(), iv.data(), in);
            const bool enc = op == Op::EcbEnc || op == Op::CbcEnc;
            sm4_context ctx;
            if (enc)
                sm4_setkey_enc(&ctx, key.data());
            else
                sm4_setkey_dec(&ctx, key.data());
            std::vector<uint8_t> out(in.size());
            if (op == Op::EcbEnc || op == Op::EcbDec) {
                sm4_crypt_ecb(&ctx, enc ? SM4_ENCRYPT : SM4_DECRYPT, len, in.data(), out.data());
                EXPECT_EQ(want, out);
                std::vector<uint8_t> inPlace = in;
                // Direction argument 0 still gives the expected output, because ECB's direction
                // follows the key schedule (see EcbDirectionComesFromTheKeySchedule).
                sm4_crypt_ecb(&ctx, 0, len, inPlace.data(), inPlace.data());
                EXPECT_EQ(want, inPlace);
                continue;
            }
            const int mode = enc ? SM4_ENCRYPT : SM4_DECRYPT;
            std::vector<uint8_t> chain = iv;
            sm4_crypt_cbc(&ctx, mode, len, chain.data(), in.data(), out.data());
            EXPECT_EQ(want, out);
            // After CBC the IV buffer must hold the last ciphertext block. When encrypting that is
            // the last block of the output; when decrypting it is the last block of the input.
            const auto& lastCipher = enc ? want : in;
            EXPECT_TRUE(std::equal(chain.begin(), chain.end(), lastCipher.end() - 16));
            // In place, in random pieces, the IV carrying the chain from call to call.
            std::vector<uint8_t> buf = in;
            chain = iv;
            size_t done = 0;
            // Piece sizes are in blocks, 0 to 40 each and summing to the block count. Zero-block
            // pieces become length-0 calls, which must leave buf and chain alone.
            for (size_t piece : testhex::RandomPieces(rng, blocks, 40)) {
                sm4_crypt_cbc(&ctx, mode, static_cast<int>(16 * piece), chain.data(), buf.data() + 16 * done,
                              buf.data() + 16 * done);
                done += piece;
            }
            EXPECT_EQ(want, buf);
        }
    }
}

TEST_P(Sm4Path, EcbDirectionComesFromTheKeySchedule) {
    auto key = FromHex("0123456789abcdeffedcba9876543210");
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key.data());
    uint8_t out[16];
    // The key equals the plaintext in the standard example, so it serves as the input. Although
    // SM4_DECRYPT is passed, the encryption schedule makes this encrypt, giving the first known
    // ciphertext.
    sm4_crypt_ecb(&ctx, SM4_DECRYPT, 16, key.data(), out);
    EXPECT_EQ("681edf34d206965e86b3e94f536e4246", ToHex(out, 16));
}

TEST_P(Sm4Path, LengthIsRoundedUpToWholeBlocksAndNonPositiveDoesNothing) {
    std::mt19937 rng(7);
    auto key = RandomBytes(rng, 16), in = RandomBytes(rng, 48);
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key.data());
    // A partial last block is processed whole, in ECB and in both CBC directions; the IV ends
    // as after the whole blocks.
    auto run = [&](int op, int len, uint8_t* out, uint8_t iv[16]) {
        // Op 0 is ECB encryption, 1 is CBC encryption and 2 is CBC decryption. The IV argument is
        // ignored for ECB.
        if (op == 0)
            sm4_crypt_ecb(&ctx, SM4_ENCRYPT, len, in.data(), out);
        else
            sm4_crypt_cbc(&ctx, op == 1 ? SM4_ENCRYPT : SM4_DECRYPT, len, iv, in.data(), out);
    };
    for (int op : {0, 1, 2}) {
        // 17, 20 and 31 all round up to two blocks, so each must match a plain 32-byte call. For
        // example, length 17 processes bytes 0-31.
        for (int len : {17, 20, 31}) {
            SCOPED_TRACE("op " + std::to_string(op) + ", length " + std::to_string(len));
            std::vector<uint8_t> whole(48), partial(48, 0xEE), ivWhole(16, 0x5A), ivPartial(16, 0x5A);
            run(op, 32, whole.data(), ivWhole.data());
            run(op, len, partial.data(), ivPartial.data());
            EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 32, partial.begin()));
            // A length of at most 31 rounds up to 32, never to 48, so the third block of output
            // stays at its 0xEE fill.
            EXPECT_EQ(0xEE, partial[32]);  // nothing past the rounded-up length
            EXPECT_EQ(ivWhole, ivPartial);
        }
    }

    // Zero and negative lengths must leave the 0xEE output and the 0x11 IV untouched in ECB and
    // both CBC directions.
    for (int len : {0, -1, -16}) {
        std::vector<uint8_t> out(48, 0xEE), iv(16, 0x11);
        sm4_crypt_ecb(&ctx, SM4_ENCRYPT, len, in.data(), out.data());
        sm4_crypt_cbc(&ctx, SM4_ENCRYPT, len, iv.data(), in.data(), out.data());
        sm4_crypt_cbc(&ctx, SM4_DECRYPT, len, iv.data(), in.data(), out.data());
        EXPECT_EQ(std::vector<uint8_t>(48, 0xEE), out);
        EXPECT_EQ(std::vector<uint8_t>(16, 0x11), iv);
    }
}

TEST_P(Sm4Path, CbcModeOtherThanOneDeciphers) {
    std::mt19937 rng(9);
    auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), plain = RandomBytes(rng, 64);
    sm4_context enc, dec;
    sm4_setkey_enc(&enc, key.data());
    sm4_setkey_dec(&dec, key.data());
    std::vector<uint8_t> cipher(64);
    auto chain = iv;
    // Mode 1 is used here as SM4_ENCRYPT. Each mode below must still decipher with the decryption
    // schedule.
    sm4_crypt_cbc(&enc, 1, 64, chain.data(), plain.data(), cipher.data());
    for (int mode : {0, 2, -1}) {
        std::vector<uint8_t> back(64);
        chain = iv;
        sm4_crypt_cbc(&dec, mode, 64, chain.data(), cipher.data(), back.data());
        EXPECT_EQ(plain, back) << mode;
    }
}

TEST_P(Sm4Path, BuffersAtAnyAlignment) {
    std::mt19937 rng(11);
    auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), plain = RandomBytes(rng, 16 * 37);
    const auto wantEcb = OpenSslCrypt(Op::EcbEnc, key.data(), iv.data(), plain);
    // The plaintext doubles as ciphertext for OpenSSL's CBC decryption, giving a reference for the
    // decrypt side with no separate input.
    const auto wantCbc = OpenSslCrypt(Op::CbcDec, key.data(), iv.data(), plain);
    sm4_context enc, dec;
    sm4_setkey_enc(&enc, key.data());
    sm4_setkey_dec(&dec, key.data());
    // Both buffers are 8 bytes longer than the message, so it fits at any offset used below
    // (inputs at 1 and 3, outputs at 0 and 5).
    std::vector<uint8_t> in(plain.size() + 8), out(plain.size() + 8);
    for (size_t inOff : {1, 3}) {
        for (size_t outOff : {0, 5}) {
            std::copy(plain.begin(), plain.end(), in.begin() + inOff);
            sm4_crypt_ecb(&enc, SM4_ENCRYPT, static_cast<int>(plain.size()), in.data() + inOff, out.data() + outOff);
            EXPECT_TRUE(std::equal(wantEcb.begin(), wantEcb.end(), out.begin() + outOff));
            // The IV is reset for every offset pair because each CBC call leaves the last input
            // block in chain.
            auto chain = iv;
            sm4_crypt_cbc(&dec, SM4_DECRYPT, static_cast<int>(plain.size()), chain.data(), in.data() + inOff,
                          out.data() + outOff);
            EXPECT_TRUE(std::equal(wantCbc.begin(), wantCbc.end(), out.begin() + outOff));
        }
    }
}
