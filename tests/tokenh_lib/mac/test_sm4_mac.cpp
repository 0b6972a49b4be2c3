/*
 * Checks sm4_mac and sm4_enc against OpenSSL's SM4 cipher. The MAC tests rebuild CBC chaining by
 * hand or with EVP_sm4_cbc and compare four bytes of its last block. The encryption tests decipher
 * the output in ECB mode and compare it with the expected layout. Refused lengths must leave the
 * caller's buffers unchanged.
 */
#include "tokenh_lib/mac/sm4_mac.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "util/ErrorCodes.h"

namespace {

// Keeps only the low byte of each draw; the fixed seed in each test makes the inputs repeatable.
std::vector<uint8_t> Random(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// One-shot SM4 in either direction, so n must be whole blocks; out gets 16 spare bytes for the
// final call and is then trimmed to what was written. ECB callers pass a null IV.
std::vector<uint8_t> OpenSslSm4(const EVP_CIPHER* cipher, bool enc, const uint8_t* key, const uint8_t* iv,
                                const uint8_t* in, size_t n) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(c, cipher, nullptr, key, iv, enc ? 1 : 0));
    // Without this, encrypting would add a padding block and decrypting would strip bytes, so
    // output would no longer match input block for block.
    EVP_CIPHER_CTX_set_padding(c, 0);
    std::vector<uint8_t> out(n + 16);
    int a = 0, b = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(c, out.data(), &a, in, static_cast<int>(n)));
    EXPECT_EQ(1, EVP_CipherFinal_ex(c, out.data() + a, &b));
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(a + b));
    return out;
}

}  // namespace

TEST(Sm4Mac, TwoBlocksByHand) {
    std::mt19937 rng(1);
    auto key = Random(rng, 16), iv = Random(rng, 16), data = Random(rng, 32);
    // E(E(block1 ^ IV) ^ block2), first 4 bytes.
    uint8_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = data[i] ^ iv[i];
    auto y = OpenSslSm4(EVP_sm4_ecb(), true, key.data(), nullptr, x, 16);
    // The second block is chained with the first ciphertext block, as CBC does.
    for (int i = 0; i < 16; ++i) x[i] = y[i] ^ data[16 + i];
    auto z = OpenSslSm4(EVP_sm4_ecb(), true, key.data(), nullptr, x, 16);
    uint8_t mac[4];
    EXPECT_EQ(SAR_OK, sm4_mac(data.data(), 32, iv.data(), key.data(), mac));
    EXPECT_EQ(0, std::memcmp(mac, z.data(), 4));
}

TEST(Sm4Mac, IsTheLastCbcBlockForAnyWholeLength) {
    std::mt19937 rng(2);
    for (size_t blocks : {1, 3, 17, 64, 65, 200}) {
        auto key = Random(rng, 16), iv = Random(rng, 16), data = Random(rng, 16 * blocks);
        auto cbc = OpenSslSm4(EVP_sm4_cbc(), true, key.data(), iv.data(), data.data(), data.size());
        uint8_t mac[4];
        EXPECT_EQ(SAR_OK, sm4_mac(data.data(), static_cast<int>(data.size()), iv.data(), key.data(), mac));
        // The MAC is the first four bytes of the last 16-byte CBC block, whatever the block count.
        EXPECT_EQ(0, std::memcmp(mac, cbc.data() + cbc.size() - 16, 4)) << blocks;
    }
}

TEST(Sm4Mac, EmptyDataGivesTheIv) {
    const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}, key[16] = {1};
    uint8_t mac[4] = {0};
    EXPECT_EQ(SAR_OK, sm4_mac(nullptr, 0, iv, key, mac));
    // With no blocks nothing is enciphered, so the chaining value is still the IV.
    EXPECT_EQ(0, std::memcmp(mac, iv, 4));
}

TEST(Sm4Mac, RefusesLengthsThatAreNotWholeBlocks) {
    const uint8_t data[32] = {0}, iv[16] = {0}, key[16] = {0};
    for (int len : {20, 1, 15, 17, -16, -1}) {
        // Sentinel bytes show that a refused length writes nothing into mac.
        uint8_t mac[4] = {0xA1, 0xA2, 0xA3, 0xA4};
        EXPECT_EQ(SAR_INDATALENERR, sm4_mac(data, len, iv, key, mac)) << len;
        EXPECT_EQ(0xA1, mac[0]);
        EXPECT_EQ(0xA4, mac[3]);
    }
}

// sm4_enc: the reported size for each length, the layout seen after deciphering with OpenSSL,
// and not a byte written past the reported size.
TEST(Sm4Enc, LayoutAndSize) {
    std::mt19937 rng(3);
    struct Case {
        int length;
        int size;
    };
    // The sizes are length plus 14, rounded up to a multiple of 16, but never below 32: 19 gives
    // 33, which becomes 48; 18 gives exactly 32.
    const Case cases[] = {{0, 32},  {1, 32},  {13, 32}, {14, 32}, {15, 32}, {18, 32},   {19, 48},     {29, 48},
                          {30, 48}, {34, 48}, {35, 64}, {50, 64}, {51, 80}, {100, 128}, {1000, 1024}, {65535, 65552}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto key = Random(rng, 16), data = Random(rng, static_cast<size_t>(c.length));
        // The 64 spare bytes at 0xCC catch any write past the reported size.
        std::vector<uint8_t> out(static_cast<size_t>(c.size) + 64, 0xCC);
        ASSERT_EQ(c.size, sm4_enc(data.data(), c.length, key.data(), out.data()));
        for (size_t i = static_cast<size_t>(c.size); i < out.size(); ++i) ASSERT_EQ(0xCC, out[i]);

        auto plain = OpenSslSm4(EVP_sm4_ecb(), false, key.data(), nullptr, out.data(), static_cast<size_t>(c.size));
        std::vector<uint8_t> want(static_cast<size_t>(c.size), 0);
        want[0] = static_cast<uint8_t>(c.length >> 8);
        want[1] = static_cast<uint8_t>(c.length);
        // Block one holds the big-endian length and up to 14 data bytes, and the rest follows from
        // byte 16. Short data leave block one zero-padded, with the 0x80 marker at byte 16 rather
        // than right after the data.
        const size_t head = c.length < 14 ? static_cast<size_t>(c.length) : 14;
        std::copy(data.begin(), data.begin() + head, want.begin() + 2);
        if (c.length > 14) {
            std::copy(data.begin() + 14, data.end(), want.begin() + 16);
            want[static_cast<size_t>(c.length) + 2] = 0x80;
        } else {
            want[16] = 0x80;
        }
        EXPECT_EQ(want, plain);
    }
}

TEST(Sm4Enc, RefusesLengthsTheTwoBytePrefixCannotCarry) {
    const uint8_t key[16] = {0};
    std::vector<uint8_t> data(65536, 1), out(70000, 0xCC);
    // Both lengths fall outside the two-byte prefix: the result is 0 and out keeps its 0xCC fill.
    EXPECT_EQ(0, sm4_enc(data.data(), -1, key, out.data()));
    EXPECT_EQ(0, sm4_enc(data.data(), 65536, key, out.data()));
    for (uint8_t b : out) ASSERT_EQ(0xCC, b);
}
