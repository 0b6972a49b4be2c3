/*
 * Checks the SM3 library's one-shot digest, streaming context, file digest and HMAC against the
 * standard's examples and against OpenSSL's SM3. Tests on the Sm3Path fixture are instantiated
 * once per compiled code path. The plain TEST and TEST_F cases run once and probe edge cases:
 * non-positive lengths, the carry of the 64-bit byte count, file errors, and key handling in HMAC.
 * Sm3InPieces is the shared way to stream a message through sm3_starts, sm3_update and sm3_finish
 * in caller-chosen piece lengths, and the OpenSSL helpers give the reference answers.
 */
#include "algrithm/sm3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algrithm/sm3_impl.h"
#include "code_paths.h"
#include "hex.h"

using testhex::RandomBytes;
using testhex::RandomPieces;
using testhex::ToHex;

namespace {

// The tests of this fixture run once on each SM3 code path compiled in.
class Sm3Path : public codepaths::OnEachPath<sm3_impl::Impl, sm3_impl::Paths> {};

// The output is fixed at SM3's 32-byte digest length.
std::vector<uint8_t> OpenSslSm3(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(32);
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sm3(), nullptr));
    return out;
}

std::vector<uint8_t> OpenSslHmacSm3(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(32);
    unsigned int n = 0;
    // For an empty key, HMAC gets a pointer to this byte instead of the vector's data, with length
    // 0.
    static const uint8_t kNoKey = 0;
    EXPECT_NE(nullptr, HMAC(EVP_sm3(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), in.data(),
                            in.size(), out.data(), &n));
    return out;
}

// Pieces are lengths, not offsets, and their sum must not exceed in.size(). For example, {3, 0, 5}
// on 8 bytes feeds bytes 0-2, nothing, then bytes 3-7. Each length is cast to int for sm3_update.
std::vector<uint8_t> Sm3InPieces(const std::vector<uint8_t>& in, const std::vector<size_t>& pieces) {
    sm3_context ctx;
    sm3_starts(&ctx);
    size_t done = 0;
    for (size_t p : pieces) {
        sm3_update(&ctx, in.data() + done, static_cast<int>(p));
        done += p;
    }
    std::vector<uint8_t> out(32);
    sm3_finish(&ctx, out.data());
    return out;
}

// Repeat("abcd", 16) gives the 64-byte message of the second standard example, exactly one SM3
// block.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

struct Kat {
    std::string message;
    const char* digest;
};

// GB/T 32905 examples.
const Kat kKats[] = {
    {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {Repeat("abcd", 16), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

}  // namespace

// One instance of every Sm3Path test per path name that sm3_impl::Paths() reports.
INSTANTIATE_TEST_SUITE_P(AllPaths, Sm3Path, ::testing::ValuesIn(codepaths::Names(sm3_impl::Paths())),
                         codepaths::TestName);

TEST_P(Sm3Path, StandardExamplesWholeAndByteByByte) {
    for (const Kat& k : kKats) {
        std::vector<uint8_t> msg(k.message.begin(), k.message.end());
        uint8_t out[32];
        sm3(msg.data(), static_cast<int>(msg.size()), out);
        EXPECT_EQ(k.digest, ToHex(out, 32));
        // A vector of msg.size() ones feeds the message one byte per update, so every byte passes
        // through the partial-block buffer.
        auto bytewise = Sm3InPieces(msg, std::vector<size_t>(msg.size(), 1));
        EXPECT_EQ(k.digest, ToHex(bytewise.data(), 32));
    }
}

// Every length up to a few blocks (55, 56, 63, 64, 65 among them) and some long ones, in one
// call and in random pieces, against OpenSSL.
TEST_P(Sm3Path, MatchesOpenSslOnRandomInputInRandomPieces) {
    std::mt19937 rng(1234);
    std::vector<size_t> lengths;
    // Every length from 0 to 200 covers the 55/56 padding boundary and the block edges at 64, 128
    // and 192. Three long lengths follow, 204 lengths in all.
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {1000, 4096, 65537}) lengths.push_back(n);
    for (size_t n : lengths) {
        auto msg = RandomBytes(rng, n);
        const auto want = OpenSslSm3(msg);
        EXPECT_EQ(want, Sm3InPieces(msg, {n})) << n;
        // The random pieces are 0 to 150 bytes, each clipped to what remains, so empty updates
        // occur as well.
        EXPECT_EQ(want, Sm3InPieces(msg, RandomPieces(rng, n, 150))) << n;
    }
}

TEST(Sm3, NonPositiveLengthAbsorbsNothing) {
    sm3_context a, b;
    sm3_starts(&a);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    sm3_update(&a, data, 3);
    // Snapshots the whole context after 3 bytes, so the byte-for-byte comparison catches any
    // change made by the -5 and 0 updates.
    std::memcpy(&b, &a, sizeof a);
    sm3_update(&a, data, -5);
    sm3_update(&a, data, 0);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(Sm3, ByteCountCarriesIntoTheHighWord) {
    sm3_context ctx;
    sm3_starts(&ctx);
    ctx.total[0] = 0xFFFFFFC0u;  // as if 4 GiB less 64 bytes had been absorbed
    std::vector<uint8_t> data(130, 0x61);
    // 0xFFFFFFC0 + 130 = 0x1_00000042. The low word wraps to 0x42 and the carry makes the high
    // word 1.
    sm3_update(&ctx, data.data(), 130);
    EXPECT_EQ(1u, ctx.total[1]);
    EXPECT_EQ(0x42u, ctx.total[0]);
}

class Sm3File : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp replaces the X's with a unique name and creates the file. Only the name is kept,
        // and the descriptor is closed at once.
        char tmpl[] = "/tmp/sm3fileXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // "wb" truncates, so each Write replaces the previous contents. For an empty vector the file
    // is left empty without calling fwrite.
    void Write(const std::vector<uint8_t>& bytes) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        if (!bytes.empty()) ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    std::string path_;
};

TEST_F(Sm3File, DigestsTheContents) {
    std::mt19937 rng(5);
    // An empty file and a 3000-byte file. The latter spans many 64-byte blocks and ends partway
    // into one.
    for (size_t n : {size_t(0), size_t(3000)}) {
        auto bytes = RandomBytes(rng, n);
        Write(bytes);
        uint8_t out[32];
        // 0 means the file was opened and read to the end.
        EXPECT_EQ(0, sm3_file(path_.c_str(), out));
        EXPECT_EQ(OpenSslSm3(bytes), std::vector<uint8_t>(out, out + 32)) << n;
    }
}

TEST_F(Sm3File, MissingFileGivesOneAndLeavesTheOutput) {
    uint8_t out[32];
    std::memset(out, 0xAB, sizeof out);
    // A path that cannot be opened, and a null path, both return 1 without touching out, checked
    // by the 0xAB fill below.
    EXPECT_EQ(1, sm3_file("/nonexistent/dir/file.bin", out));
    EXPECT_EQ(1, sm3_file(nullptr, out));
    for (uint8_t b : out) EXPECT_EQ(0xAB, b);
}

TEST_F(Sm3File, ReadErrorGivesTwo) {
    // Reading a directory opens but fails on the first read.
    uint8_t out[32];
    EXPECT_EQ(2, sm3_file("/tmp", out));
}

// HMAC against OpenSSL's HMAC with SM3, for keys around the block size and messages in pieces.
TEST_P(Sm3Path, HmacMatchesOpenSsl) {
    std::mt19937 rng(99);
    // Key lengths around SM3's 64-byte block, from empty to more than four blocks, crossed with
    // message lengths around the 55/64 boundaries. That gives 63 pairs, each checked one-shot and
    // streamed.
    for (size_t keyLen : {0, 1, 16, 32, 63, 64, 65, 100, 300}) {
        for (size_t msgLen : {0, 1, 55, 64, 65, 200, 1500}) {
            auto key = RandomBytes(rng, keyLen), msg = RandomBytes(rng, msgLen);
            const auto want = OpenSslHmacSm3(key, msg);
            uint8_t out[32];
            sm3_hmac(key.data(), static_cast<int>(keyLen), msg.data(), static_cast<int>(msgLen), out);
            EXPECT_EQ(want, std::vector<uint8_t>(out, out + 32)) << keyLen << "/" << msgLen;

            sm3_context ctx;
            sm3_hmac_starts(&ctx, key.data(), static_cast<int>(keyLen));
            size_t done = 0;
            // Streaming in random pieces of up to 70 bytes must give the same MAC as the one-shot
            // call.
            for (size_t p : RandomPieces(rng, msgLen, 70)) {
                sm3_hmac_update(&ctx, msg.data() + done, static_cast<int>(p));
                done += p;
            }
            sm3_hmac_finish(&ctx, out);
            EXPECT_EQ(want, std::vector<uint8_t>(out, out + 32)) << keyLen << "/" << msgLen;
        }
    }
}

TEST(Sm3Hmac, LongKeyIsReplacedByItsDigestAndEmptyKeyIsZeroKey) {
    std::mt19937 rng(3);
    auto key = RandomBytes(rng, 65), msg = RandomBytes(rng, 77);
    uint8_t keyDigest[32], a[32], b[32];
    sm3(key.data(), 65, keyDigest);
    sm3_hmac(key.data(), 65, msg.data(), 77, a);
    // A 65-byte key exceeds the 64-byte block, so it must be replaced by its 32-byte digest; both
    // calls therefore give the same MAC.
    sm3_hmac(keyDigest, 32, msg.data(), 77, b);
    EXPECT_EQ(0, std::memcmp(a, b, 32));

    const uint8_t zeros[64] = {0};
    // An empty key must act like 64 zero bytes, because the key is zero-padded to the block size.
    sm3_hmac(zeros, 0, msg.data(), 77, a);
    sm3_hmac(zeros, 64, msg.data(), 77, b);
    EXPECT_EQ(0, std::memcmp(a, b, 32));
    // A negative key length is expected to act as an empty key.
    sm3_hmac(zeros, -3, msg.data(), 77, b);
    EXPECT_EQ(0, std::memcmp(a, b, 32));
}
