/*
 * Tests the library's Base64 and error-message calls. Two helpers follow the two-call pattern: a
 * size query with a null buffer, then a call into a buffer of that size, trimmed to the length
 * returned. Known answers and random data compared with OpenSSL's encoder check the output.
 * Malformed text, short buffers, wrong flags and null arguments check the refusals, including that
 * a refused call leaves both buffer and length as they were.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "include/cryptapi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first call only sets len to the size needed; after the second call the string is cut to the
// length that call reports, so no spare NUL bytes take part in the comparison.
std::string Encode(const Bytes& in) {
    uint32_t len = 0;
    EXPECT_EQ(0, Crypt_BinaryToBase64String(in.data(), uint32_t(in.size()), CRYPT_BASE64_FLAG, nullptr, &len));
    std::string out(len, '\0');
    EXPECT_EQ(0, Crypt_BinaryToBase64String(in.data(), uint32_t(in.size()), CRYPT_BASE64_FLAG, &out[0], &len));
    out.resize(len);
    return out;
}

// The first nonzero code is returned as it is, so text refused at the size query leaves out
// untouched.
int Decode(const std::string& text, Bytes& out) {
    uint32_t len = 0;
    int rc = Crypt_Base64StringToBinary(text.data(), uint32_t(text.size()), nullptr, &len);
    if (rc != 0) return rc;
    out.assign(len, 0);
    rc = Crypt_Base64StringToBinary(text.data(), uint32_t(text.size()), out.data(), &len);
    out.resize(len);
    return rc;
}

TEST(CryptBase64, KnownAnswers) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        const std::string plain = c.first;
        EXPECT_EQ(c.second, Encode(Bytes(plain.begin(), plain.end()))) << plain;
        Bytes back;
        ASSERT_EQ(0, Decode(c.second, back)) << c.second;
        EXPECT_EQ(plain, std::string(back.begin(), back.end())) << c.second;
    }
}

TEST(CryptBase64, RoundTripsAgreeWithOpenSsl) {
    // A fixed seed makes a failure repeat with the same bytes; n from 0 to 199 covers the empty
    // input and every remainder modulo 3.
    std::mt19937 rng(7);
    for (size_t n = 0; n < 200; ++n) {
        Bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        // Four characters per started group of three bytes, plus one for the NUL that
        // EVP_EncodeBlock writes: n = 4 gives 4 * 2 + 1 = 9. Its return value, the length without
        // the NUL, trims the string.
        std::string peer(4 * ((n + 2) / 3) + 1, '\0');
        peer.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&peer[0]), data.data(), int(n))));
        const std::string text = Encode(data);
        EXPECT_EQ(peer, text) << n;
        Bytes back;
        ASSERT_EQ(0, Decode(text, back)) << n;
        EXPECT_EQ(data, back) << n;
    }
}

TEST(CryptBase64, UnpaddedFinalGroupDecodes) {
    Bytes out;
    ASSERT_EQ(0, Decode("Zm8", out));
    EXPECT_EQ("fo", std::string(out.begin(), out.end()));
    ASSERT_EQ(0, Decode("Zm9vYg", out));
    EXPECT_EQ("foob", std::string(out.begin(), out.end()));
}

TEST(CryptBase64, MalformedTextIsRefusedBeforeAnythingIsWritten) {
    const char* cases[] = {
        "Zm9v!A==",  // character outside the alphabet
        "Zm9 v",     // blank
        "Zm9v\n",    // line break
        "==",        // padding only (its size would underflow)
        "=",        "====",
        "Z===",      // three padding characters
        "Zg=",       // padding that does not complete a group of four
        "Zg==Zm8=",  // padding inside the text
        "Zg=A",      // data after padding
        "Zm9vY",     // a final group of one character holds no byte
        "Z",
    };
    for (const char* text : cases) {
        uint8_t out[16];
        // The 0xEE fill shows whether any byte was written by a refused call.
        std::memset(out, 0xEE, sizeof(out));
        uint32_t len = sizeof(out);
        EXPECT_EQ(CRYPT_ERR_MALFORMED, Crypt_Base64StringToBinary(text, uint32_t(strlen(text)), out, &len)) << text;
        EXPECT_EQ(uint32_t(sizeof(out)), len) << text;
        EXPECT_EQ(0xEE, out[0]) << text;
        len = 0;
        // The size query must refuse the same text, so no size is ever reported for text that
        // cannot decode.
        EXPECT_EQ(CRYPT_ERR_MALFORMED, Crypt_Base64StringToBinary(text, uint32_t(strlen(text)), nullptr, &len)) << text;
    }
    // A NUL inside the stated length is not part of the alphabet either.
    uint32_t len = 16;
    uint8_t out[16];
    EXPECT_EQ(CRYPT_ERR_MALFORMED, Crypt_Base64StringToBinary("Zm9v\0\0\0\0", 8, out, &len));
}

TEST(CryptBase64, BufferSizesAndArguments) {
    uint8_t out[3];
    uint32_t len = 1;
    // Four characters ending in one "=" need two bytes.
    EXPECT_EQ(CRYPT_ERR_BUFFER_TOO_SMALL, Crypt_Base64StringToBinary("Zm8=", 4, out, &len));
    // A refused call still reports the size needed, here 2 bytes for "fo".
    EXPECT_EQ(2u, len);
    char text[8];
    len = 7;
    EXPECT_EQ(CRYPT_ERR_BUFFER_TOO_SMALL,
              Crypt_BinaryToBase64String(reinterpret_cast<const uint8_t*>("foob"), 4, CRYPT_BASE64_FLAG, text, &len));
    // "foob" needs two groups, 4 * 2 = 8 characters, and no extra byte is counted for a NUL.
    EXPECT_EQ(8u, len);
    // Flags other than 64 are refused first, even for a size query.
    for (uint32_t flags : {0u, 1u, 63u, 65u}) {
        len = 0;
        EXPECT_EQ(CRYPT_ERR_BASE64_FLAGS,
                  Crypt_BinaryToBase64String(reinterpret_cast<const uint8_t*>("f"), 1, flags, nullptr, &len));
    }
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT,
              Crypt_BinaryToBase64String(reinterpret_cast<const uint8_t*>("f"), 1, CRYPT_BASE64_FLAG, text, nullptr));
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT, Crypt_BinaryToBase64String(nullptr, 1, CRYPT_BASE64_FLAG, text, &len));
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT, Crypt_Base64StringToBinary(nullptr, 4, out, &len));
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT, Crypt_Base64StringToBinary("Zm8=", 4, out, nullptr));
}

TEST(CryptErrorMsg, TextsAndBuffer) {
    struct Case {
        int32_t code;
        int32_t len;
        int rc;
        const char* text;  // null: nothing written
    };
    // "success" with its NUL takes 8 bytes, so a length of 7 is refused with 8 and nothing
    // written; "Unknown" fits 8 exactly; a zero or negative length is refused the same way.
    const Case cases[] = {
        {0, 8, 0, "success"},  {0, 100, 0, "success"},        {0, 7, 8, nullptr}, {3, 8, 0, "Unknown"},
        {-1, 8, 0, "Unknown"}, {0x0A000003, 8, 0, "Unknown"}, {3, 0, 8, nullptr}, {3, -5, 8, nullptr},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof(buf));
        EXPECT_EQ(c.rc, Crypt_GetErrorMsg(c.code, buf, c.len)) << c.code << " " << c.len;
        if (c.text)
            EXPECT_STREQ(c.text, buf);
        else
            EXPECT_EQ('#', buf[0]);
    }
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT, Crypt_GetErrorMsg(0, nullptr, 8));
}

}  // namespace
