// Behaviour of the exported digest functions beyond the digest value: context handling, hex
// forms, null arguments and the record layouts that callers allocate.
#include <gtest/gtest.h>

#include <cstring>

#include "algrithm/md4.h"
#include "algrithm/md5.h"
#include "algrithm/sha1.h"
#include "algrithm/sha2.h"
#include "digest_test_util.h"

using namespace digesttest;

namespace {

// True when each of the n bytes is zero; used to check that a context was wiped.
bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// Hashes msg into a context the caller prepared, then finalizes it. The five words are read back
// as raw bytes. Since the expected hex is the published digest, A_SHAFinal must store them in
// digest byte order.
std::string Sha1Hex(tagSHA_CTX& ctx, const std::string& msg) {
    A_SHAUpdate(&ctx, reinterpret_cast<const unsigned char*>(msg.data()), static_cast<unsigned>(msg.size()));
    unsigned int out[5];
    A_SHAFinal(&ctx, out);
    return ToHex(reinterpret_cast<const uint8_t*>(out), 20);
}

}  // namespace

TEST(Sha1Interface, FinalStartsTheNextMessageAndLeavesTheCallerFieldsAlone) {
    tagSHA_CTX ctx;
    // The 0xA5 fill marks every byte A_SHAInit does not set, so the last checks can tell which
    // fields Init, Update and Final never touch.
    std::memset(&ctx, 0xA5, sizeof(ctx));
    A_SHAInit(&ctx);
    EXPECT_EQ(Sha1Hex(ctx, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // After Final the length is back at zero and H[0] holds SHA-1's first initial word, so the
    // context is ready for the next message.
    EXPECT_EQ(ctx.lengthHigh, 0u);
    EXPECT_EQ(ctx.lengthLow, 0u);
    EXPECT_EQ(ctx.H[0], 0x67452301u);
    // No A_SHAInit between the messages.
    EXPECT_EQ(Sha1Hex(ctx, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // finishFlag and digestCopy still carry the fill from before A_SHAInit.
    EXPECT_EQ(ctx.finishFlag, 0xA5A5A5A5u);
    for (uint8_t b : ctx.digestCopy) EXPECT_EQ(b, 0xA5);
}

TEST(Sha1Interface, LengthIsCountedInBytes) {
    tagSHA_CTX ctx;
    A_SHAInit(&ctx);
    std::vector<uint8_t> data(1000, 'x');
    A_SHAUpdate(&ctx, data.data(), 1000);
    A_SHAUpdate(&ctx, data.data(), 24);
    // 1000 + 24 = 1024, so the count is in bytes; a bit count would read 8192.
    EXPECT_EQ(ctx.lengthLow, 1024u);
    EXPECT_EQ(ctx.lengthHigh, 0u);
}

TEST(Sha256Interface, FinalZeroesTheWholeContext) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t digest[32];
    SHA256_Final(digest, &ctx);
    EXPECT_EQ(ToHex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Final wipes every byte of the context, not just the state words.
    EXPECT_TRUE(AllZero(&ctx, sizeof(ctx)));
}

TEST(Sha256Interface, NullDigestWritesNothingAndZeroesTheContext) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
    SHA256_Final(nullptr, &ctx);
    EXPECT_TRUE(AllZero(&ctx, sizeof(ctx)));
    SHA512_CTX c512;
    SHA512_Init(&c512);
    // SHA-512 also wipes on a null digest, even with no data hashed.
    SHA512_Final(nullptr, &c512);
    EXPECT_TRUE(AllZero(&c512, sizeof(c512)));
}

TEST(Sha256Interface, NullArgumentsAreRefusedWithoutEffect) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_CTX before = ctx;
    // Null data with zero or non-zero length, and zero length with real data, must each leave the
    // context byte for byte as it was.
    SHA256_Update(&ctx, nullptr, 0);
    SHA256_Update(&ctx, nullptr, 5);
    SHA256_Update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 0);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);
    // Calls with a null context must just return; the digest buffer is then checked to be
    // untouched.
    SHA256_Init(nullptr);
    SHA256_Update(nullptr, reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t digest[32] = {0};
    SHA256_Final(digest, nullptr);
    EXPECT_TRUE(AllZero(digest, sizeof(digest)));
    char text[65];
    EXPECT_EQ(SHA256_End(nullptr, text), nullptr);
    EXPECT_EQ(SHA512_End(nullptr, text), nullptr);
}

TEST(Sha2Interface, HexFormsOfEverySize) {
    struct Case {
        // Each _Data function hashes one whole buffer and writes lower-case hex plus a NUL into
        // its third argument.
        char* (*data)(const uint8_t*, size_t, char*);
        size_t digits;
        const char* emptyDigest;
    };
    const Case cases[] = {
        {SHA256_Data, 64, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {SHA384_Data, 96,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {SHA512_Data, 128,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    };
    for (const Case& c : cases) {
        char text[130];
        std::memset(text, 'X', sizeof(text));
        // Empty input. text is prefilled with 'X', so the NUL must really be written, and the
        // returned pointer must point at it, just past the digits; 130 bytes hold 128 digits and
        // the NUL.
        char* end = c.data(reinterpret_cast<const uint8_t*>(""), 0, text);
        EXPECT_EQ(end, text + c.digits);
        EXPECT_EQ(*end, '\0');
        EXPECT_STREQ(text, c.emptyDigest);
    }
}

TEST(Sha2Interface, EndWithoutBufferZeroesTheContextAndReturnsNull) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
    // A null buffer still wipes the context and returns null.
    EXPECT_EQ(SHA256_End(&ctx, nullptr), nullptr);
    EXPECT_TRUE(AllZero(&ctx, sizeof(ctx)));
    SHA384_CTX c384;
    SHA384_Init(&c384);
    EXPECT_EQ(SHA384_End(&c384, nullptr), nullptr);
    EXPECT_TRUE(AllZero(&c384, sizeof(c384)));
}

TEST(Sha2Interface, TransformCompressesOneBlockLikeUpdate) {
    uint8_t block[128];
    // 128 bytes of i * 7 (mod 256) fill one SHA-512 block; SHA-256 uses the first 64.
    for (int i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(i * 7);
    SHA256_CTX a, b;
    SHA256_Init(&a);
    SHA256_Init(&b);
    SHA256_Transform(&a, block);
    SHA256_Update(&b, block, 64);
    // Only state is compared, since Update also advances the length count.
    EXPECT_EQ(std::memcmp(a.state, b.state, sizeof(a.state)), 0);
    SHA512_CTX c, d;
    SHA512_Init(&c);
    SHA512_Init(&d);
    SHA512_Transform(&c, block);
    SHA512_Update(&d, block, 128);
    EXPECT_EQ(std::memcmp(c.state, d.state, sizeof(c.state)), 0);
}

TEST(Sha2Interface, Sha512CountsBitsWithCarryIntoTheHighWord) {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    // 2^64 - 8 plus 2 bytes (16 bits) is 2^64 + 8, leaving 8 in the low word and carrying 1 into
    // bitcount[1].
    ctx.bitcount[0] = ~uint64_t{0} - 7;  // one byte short of the carry
    SHA512_Update(&ctx, reinterpret_cast<const uint8_t*>("ab"), 2);
    EXPECT_EQ(ctx.bitcount[0], 8u);
    EXPECT_EQ(ctx.bitcount[1], 1u);
}

TEST(Md5Interface, FinalKeepsStateAndDigestInTheContext) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    MD5Final(&ctx);
    EXPECT_EQ(ToHex(ctx.digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    uint8_t stateBytes[16];
    // Copies the state words out as bytes so they can be compared with the digest.
    std::memcpy(stateBytes, ctx.state, 16);
    EXPECT_EQ(ToHex(stateBytes, 16), "900150983cd24fb0d6963f7d28e17f72");  // little-endian target
    // count holds bits, unlike SHA-1's byte count: 3 bytes give 24, and Final leaves the value in
    // place.
    EXPECT_EQ(ctx.count[0], 24u);
    MD4_CTX c4;
    MD4Init(&c4);
    MD4Update(&c4, reinterpret_cast<const unsigned char*>("abc"), 3);
    MD4Final(&c4);
    EXPECT_EQ(ToHex(c4.digest, 16), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(c4.count[0], 24u);
}

TEST(Md5Interface, BitCountCarriesIntoTheHighWord) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    // 0xFFFFFFF8 plus 16 bits wraps to 8 with 1 carried into count[1].
    ctx.count[0] = 0xFFFFFFF8u;
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>("ab"), 2);
    EXPECT_EQ(ctx.count[0], 8u);
    EXPECT_EQ(ctx.count[1], 1u);
}

// RFC 2202, HMAC-MD5 test cases 1 to 7.
TEST(HmacMd5, Rfc2202TestCases) {
    struct Case {
        std::string key, data, mac;
    };
    const Case cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    // The cases run inside ForEachPath for MD5, and the path name it passes goes into every
    // failure message.
    ForEachPath(Kind::Md5, [&](const std::string& path) {
        for (const Case& c : cases) {
            HMAC_MD5_CTX ctx;
            // The keys are 16, 4, 16, 25, 16, 80 and 80 bytes; the 80-byte keys are longer than
            // MD5's 64-byte block. The fifth case compares the full 16-byte MAC, untruncated.
            HMACMD5Init(&ctx, reinterpret_cast<const unsigned char*>(c.key.data()),
                        static_cast<unsigned>(c.key.size()));
            HMACMD5Update(&ctx, reinterpret_cast<const unsigned char*>(c.data.data()),
                          static_cast<unsigned>(c.data.size()));
            uint8_t mac[16];
            HMACMD5Final(&ctx, mac);
            EXPECT_EQ(ToHex(mac, 16), c.mac) << path << ": " << c.data;
        }
    });
}
