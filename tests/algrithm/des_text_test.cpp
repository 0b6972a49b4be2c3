// DES and two-key triple DES block primitives, the hex-text Des and Mac functions and the text
// converters: published answers, OpenSSL and LibTomCrypt as independent peers, and the
// refusals of bad input.
#include <openssl/evp.h>
#include <tomcrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "algrithm/des.h"
#include "digest_test_util.h"
#include "util/ErrorCodes.h"

using digesttest::FromHex;
using digesttest::ToHex;

namespace {

// Upper-cases a copy. Each char goes through unsigned char because std::toupper is undefined for
// negative values other than EOF. This is needed because ToHex yields lower-case digits (the block
// tests compare it with lower-case answers), while Des and Mac write upper case.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// LibTomCrypt's DES as the reference block cipher.
std::vector<uint8_t> TomDes(const std::vector<uint8_t>& key8, const std::vector<uint8_t>& block, bool encrypt) {
    symmetric_key skey;
    // A round count of 0 asks LibTomCrypt for the cipher's default number of rounds.
    EXPECT_EQ(des_setup(key8.data(), 8, 0, &skey), CRYPT_OK);
    std::vector<uint8_t> out(8);
    // Exactly one 8-byte block is read from block and written to out, so callers pass 8-byte
    // vectors.
    if (encrypt)
        des_ecb_encrypt(block.data(), out.data(), &skey);
    else
        des_ecb_decrypt(block.data(), out.data(), &skey);
    return out;
}

// Retail MAC built from the reference cipher: CBC-MAC under K1, then D(K2), E(K1) for a 16-byte key.
std::string ReferenceMac(const std::vector<uint8_t>& iv8, std::vector<uint8_t> data, const std::vector<uint8_t>& key) {
    // This is the padding Mac is checked against. 0x80 is always appended, then zeros up to a
    // multiple of 8. So 8 bytes of data become 16, and 3 bytes aa bb cc become aa bb cc 80 00 00
    // 00 00.
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0);
    // K1 is the first 8 key bytes; for an 8-byte key it is the whole key.
    const std::vector<uint8_t> k1(key.begin(), key.begin() + 8);
    // The chaining value starts as the initial value. Each block is XORed into it, and the result
    // is enciphered under K1.
    std::vector<uint8_t> h = iv8;
    for (size_t off = 0; off < data.size(); off += 8) {
        for (int i = 0; i < 8; ++i) h[i] ^= data[off + i];
        h = TomDes(k1, h, true);
    }
    // Only a 16-byte key gets the last block deciphered under K2 (key bytes 8 to 15) and
    // enciphered again under K1. An 8-byte key leaves the plain CBC-MAC, as the 8-byte known
    // answer below expects.
    if (key.size() == 16) h = TomDes(k1, TomDes(std::vector<uint8_t>(key.begin() + 8, key.end()), h, false), true);
    // Only the first 4 bytes of the last block are kept, as 8 upper-case digits like Mac's output.
    return Upper(ToHex(h.data(), 4));
}

// What one call produced: rc is the return code, text is the output up to its first NUL, and
// outLen is the length value as the call left it.
struct TextResult {
    int rc;
    std::string text;
    int outLen;
};

// The buffer is prefilled with '#' so that untouched bytes stay visible. A capacity of zero or
// less still gets a one-byte buffer so &out[0] is valid, while outLen carries the requested
// capacity. The default leaves room for the longest text Des accepts.
TextResult CallDes(const char* data, const char* key, bool encrypt, int capacity = 4200) {
    std::string out(static_cast<size_t>(capacity > 0 ? capacity : 1), '#');
    int outLen = capacity;
    int rc = Des(data, key, encrypt, &out[0], &outLen);
    // If no NUL was written, find returns npos and substr keeps the whole buffer, '#' included, so
    // a missing terminator shows up in the text comparison.
    return {rc, out.substr(0, out.find('\0')), outLen};
}

// The same capture for Mac; 64 bytes easily hold its 8 digits and the NUL.
TextResult CallMac(const char* iv, const char* data, const char* key, int capacity = 64) {
    std::string out(static_cast<size_t>(capacity > 0 ? capacity : 1), '#');
    int outLen = capacity;
    int rc = Mac(iv, data, key, &out[0], &outLen);
    return {rc, out.substr(0, out.find('\0')), outLen};
}

}  // namespace

// FIPS 81 (ECB example) and the NIST variable-plaintext and variable-key answers.
TEST(DesBlock, PublishedAnswersBothDirections) {
    struct Case {
        const char *key, *plain, *cipher;
    };
    const Case cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // "Now is t"
        {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},  // "he time "
        {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},  // "for all "
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    };
    // DES_C_DES works in place on the 8-byte block: 1 enciphers and 0 deciphers, so the second
    // call must bring back the plaintext.
    for (const Case& c : cases) {
        std::vector<uint8_t> key = FromHex(c.key), block = FromHex(c.plain);
        DES_C_DES(key.data(), block.data(), 1);
        EXPECT_EQ(ToHex(block), c.cipher) << c.key << " " << c.plain;
        DES_C_DES(key.data(), block.data(), 0);
        EXPECT_EQ(ToHex(block), c.plain);
    }
}

TEST(DesBlock, AgreesWithLibTomCryptAndOpenSslOnRandomKeysAndBlocks) {
    // The fixed seed draws the same 300 keys and blocks on every run, so a failure can be
    // reproduced.
    std::mt19937_64 rng(81);
    // OpenSSL's two-key triple DES in ECB mode takes the 16-byte key as K1 followed by K2, the
    // same 16 bytes DES_C_DDES is given.
    EVP_CIPHER* ede = EVP_CIPHER_fetch(nullptr, "DES-EDE-ECB", nullptr);
    ASSERT_NE(ede, nullptr);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> key(16), block(8);
        // Only the low 8 bits of each 64-bit draw are kept.
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        const std::vector<uint8_t> k1(key.begin(), key.begin() + 8);

        // Single DES under the first key half alone is checked against LibTomCrypt and then for
        // the round trip.
        std::vector<uint8_t> single = block;
        DES_C_DES(k1.data(), single.data(), 1);
        ASSERT_EQ(ToHex(single), ToHex(TomDes(k1, block, true)));
        DES_C_DES(k1.data(), single.data(), 0);
        ASSERT_EQ(ToHex(single), ToHex(block));

        std::vector<uint8_t> triple = block;
        DES_C_DDES(key.data(), triple.data(), true);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // 16 bytes leave room beyond the one block EVP_EncryptUpdate is expected to write.
        uint8_t peer[16];
        int n = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, ede, nullptr, key.data(), nullptr), 1);
        // With padding off and exactly one block in, Update alone emits the 8 enciphered bytes, so
        // no Final call is needed; n confirms the count.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, peer, &n, block.data(), 8), 1);
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_EQ(n, 8);
        ASSERT_EQ(ToHex(triple), ToHex(peer, 8));
        DES_C_DDES(key.data(), triple.data(), false);
        ASSERT_EQ(ToHex(triple), ToHex(block));
    }
    // The fetched cipher must be freed by the caller; each context was already freed inside the
    // loop.
    EVP_CIPHER_free(ede);
}

TEST(DesText, EnciphersAndDeciphersHexText) {
    struct Case {
        const char *data, *key;
        bool encrypt;
        const char* expected;
    };
    const Case cases[] = {
        // One whole block: no padding.
        {"4E6F772069732074", "0123456789ABCDEF", true, "3FA40E8A984D4815"},
        {"3fa40e8a984d4815", "0123456789abcdef", false, "4E6F772069732074"},  // lower case in, upper case out
        // Five bytes: 80 00 00 appended before enciphering.
        {"0102030405", "0123456789ABCDEF", true, "59194A8F8219EF51"},
        // Two blocks under two-key triple DES, each block on its own (ECB).
        {"0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEFFEDCBA9876543210", true,
         "1A4D672DCA6CB3351FD1B02B237AF9AE"},
        {"1A4D672DCA6CB3351FD1B02B237AF9AE", "0123456789ABCDEFFEDCBA9876543210", false,
         "0123456789ABCDEFFEDCBA9876543210"},
        {"0102030405", "0123456789ABCDEFFEDCBA9876543210", true, "9641578026EC9F02"},
        // Equal key halves: the same as single DES under one half.
        {"4E6F772069732074", "0123456789abcdef0123456789ABCDEF", true, "3FA40E8A984D4815"},
        // Deciphering removes nothing; a trailing odd digit is ignored.
        {"59194A8F8219EF51", "0123456789ABCDEF", false, "0102030405800000"},
        {"4E6F7720697320741", "0123456789ABCDEF", true, "3FA40E8A984D4815"},
    };
    // Each accepted call sets outLen to the number of digits written, without the NUL.
    for (const Case& c : cases) {
        TextResult r = CallDes(c.data, c.key, c.encrypt);
        EXPECT_EQ(r.rc, 0) << c.data;
        EXPECT_EQ(r.text, c.expected) << c.data;
        EXPECT_EQ(r.outLen, static_cast<int>(std::strlen(c.expected))) << c.data;
    }
}

TEST(DesText, LongestDataIsAcceptedAndOneByteMoreIsRefused) {
    // 2064 digits are 1032 bytes, exactly 129 blocks. No padding is added, so the ciphertext also
    // has 2064 digits.
    const std::string full(2064, 'A');
    TextResult r = CallDes(full.c_str(), "0123456789ABCDEF", true);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text.size(), 2064u);
    // This uses 2066 digits (1033 bytes) rather than 2065, because a trailing odd digit is ignored
    // and 2065 digits would still be 1032 bytes.
    const std::string tooLong(2066, 'A');
    EXPECT_EQ(CallDes(tooLong.c_str(), "0123456789ABCDEF", true).rc, static_cast<int>(SAR_INDATALENERR));
}

// Every refused input gives a non-zero result and leaves out and outLen as they were.
TEST(DesText, RefusedInputsReportAnErrorAndTouchNothing) {
    // Mac's limit is lower than Des's. 2064 digits (1032 bytes) are refused. So are 2063 digits,
    // because Mac keeps an odd last digit as a high nibble, which again makes 1032 bytes. The
    // random Mac test goes up to 1031 bytes.
    const std::string tooLongDes(2066, '0'), tooLongMac(2064, '0'), macEdge(2063, '0');
    struct Case {
        const char* what;
        bool mac;
        const char *iv, *data, *key;
        uint32_t rc;
    };
    // Malformed text gives SAR_INDATAERR, a missing, empty or wrongly sized argument gives
    // SAR_INVALIDPARAMERR, and too much data gives SAR_INDATALENERR. A non-hex trailing odd digit
    // is refused even though a valid one is ignored.
    const Case cases[] = {
        {"blank in data", false, nullptr, "0102 0304", "0123456789ABCDEF", SAR_INDATAERR},
        {"non-hex data", false, nullptr, "01020G", "0123456789ABCDEF", SAR_INDATAERR},
        {"non-hex odd digit", false, nullptr, "010203Z", "0123456789ABCDEF", SAR_INDATAERR},
        {"non-hex key", false, nullptr, "0102", "0123456789ABCDEX", SAR_INDATAERR},
        {"key of 24 digits", false, nullptr, "0102", "0123456789ABCDEF01234567", SAR_INVALIDPARAMERR},
        {"key of 20 digits", false, nullptr, "0102", "0123456789ABCDEF0123", SAR_INVALIDPARAMERR},
        {"key of 33 digits", false, nullptr, "0102", "0123456789ABCDEF0123456789ABCDEF0", SAR_INVALIDPARAMERR},
        {"empty key", false, nullptr, "0102", "", SAR_INVALIDPARAMERR},
        {"empty data", false, nullptr, "", "0123456789ABCDEF", SAR_INVALIDPARAMERR},
        {"null data", false, nullptr, nullptr, "0123456789ABCDEF", SAR_INVALIDPARAMERR},
        {"null key", false, nullptr, "0102", nullptr, SAR_INVALIDPARAMERR},
        {"data too long", false, nullptr, tooLongDes.c_str(), "0123456789ABCDEF", SAR_INDATALENERR},
        {"blank in iv", true, "1122 344", "0102", "0123456789ABCDEF", SAR_INDATAERR},
        {"iv of 17 digits", true, "11223344000000001", "0102", "0123456789ABCDEF", SAR_INVALIDPARAMERR},
        {"empty iv", true, "", "0102", "0123456789ABCDEF", SAR_INVALIDPARAMERR},
        {"null iv", true, nullptr, "0102", "0123456789ABCDEF", SAR_INVALIDPARAMERR},
        {"blank in mac data", true, "1122334400000000", "01 02", "0123456789ABCDEF", SAR_INDATAERR},
        {"mac key of 24 digits", true, "1122334400000000", "0102", "0123456789ABCDEF01234567", SAR_INVALIDPARAMERR},
        {"mac data of 1032 bytes", true, "1122334400000000", tooLongMac.c_str(), "0123456789ABCDEF", SAR_INDATALENERR},
        {"mac data of 2063 digits", true, "1122334400000000", macEdge.c_str(), "0123456789ABCDEF", SAR_INDATALENERR},
        {"empty mac data", true, "1122334400000000", "", "0123456789ABCDEF", SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) {
        // For the Des cases, 16 bytes are too small for any accepted output (16 digits plus NUL).
        // Getting the input error rather than SAR_BUFFER_TOO_SMALL therefore shows that input is
        // checked before capacity.
        char out[16];
        std::memset(out, '#', sizeof(out));
        int outLen = sizeof(out);
        int rc = c.mac ? Mac(c.iv, c.data, c.key, out, &outLen) : Des(c.data, c.key, true, out, &outLen);
        EXPECT_EQ(rc, static_cast<int>(c.rc)) << c.what;
        // outLen must still be the capacity passed in, and every byte must still be '#'.
        EXPECT_EQ(outLen, static_cast<int>(sizeof(out))) << c.what;
        EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '#')) << c.what;
    }
}

TEST(DesText, OutputRule) {
    // Capacity n: nothing written, outLen = n, and the short buffer is reported.
    char out[40];
    std::memset(out, '#', sizeof(out));
    int outLen = 16;
    // One block gives 16 digits, so a capacity equal to the digit count leaves no room for the
    // NUL.
    EXPECT_EQ(Des("4E6F772069732074", "0123456789ABCDEF", true, out, &outLen), static_cast<int>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(outLen, 16);
    EXPECT_EQ(out[0], '#');
    // Capacity n + 1: the text and its NUL.
    outLen = 17;
    EXPECT_EQ(Des("4E6F772069732074", "0123456789ABCDEF", true, out, &outLen), 0);
    // outLen comes back as the digit count, not the capacity.
    EXPECT_EQ(outLen, 16);
    EXPECT_STREQ(out, "3FA40E8A984D4815");
    // A null out writes nothing and leaves outLen alone.
    outLen = 12345;
    EXPECT_EQ(Des("4E6F772069732074", "0123456789ABCDEF", true, nullptr, &outLen), 0);
    EXPECT_EQ(outLen, 12345);
    // Mac takes the short initial value "11", which is left-aligned as in the known answers.
    EXPECT_EQ(Mac("11", "4E6F772069732074", "0123456789ABCDEF", nullptr, &outLen), 0);
    EXPECT_EQ(outLen, 12345);
    // A buffer without a length cannot be used.
    EXPECT_EQ(Des("4E6F772069732074", "0123456789ABCDEF", true, out, nullptr), static_cast<int>(SAR_INVALIDPARAMERR));
    // Mac: 8 digits need a capacity of 9.
    std::memset(out, '#', sizeof(out));
    outLen = 8;
    // The MAC text is always 8 digits, so a capacity of 8 is one short.
    EXPECT_EQ(Mac("1122334400000000", "0102", "0123456789ABCDEF", out, &outLen),
              static_cast<int>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(outLen, 8);
    EXPECT_EQ(out[0], '#');
}

TEST(RetailMac, KnownAnswers) {
    struct Case {
        const char *iv, *data, *key, *mac;
    };
    const Case cases[] = {
        // Eight data bytes become two blocks (the data, then 80 00 .. 00).
        {"1122334400000000", "0102030405060708", "0123456789ABCDEFFEDCBA9876543210", "D0EA9C57"},
        // A command of the shape the secure-messaging callers send: header, Lc, cryptogram.
        {"A1B2C3D400000000", "845E00011C000102030405060708090A0B0C0D0E0F1011121314151617",
         "31323334353637FFFFFFFFFFFFFFFFFF", "A745F5F9"},
        // A short initial value is left-aligned, an odd last digit taken as a high nibble;
        // an 8-byte key gives the plain CBC-MAC.
        {"1234567", "aabbcc", "0123456789abcdef", "0F6560B3"},
    };
    for (const Case& c : cases) {
        TextResult r = CallMac(c.iv, c.data, c.key);
        EXPECT_EQ(r.rc, 0) << c.data;
        EXPECT_EQ(r.text, c.mac) << c.data;
        // The MAC text is 8 digits for both 8-byte and 16-byte keys.
        EXPECT_EQ(r.outLen, 8);
    }
}

TEST(RetailMac, AgreesWithReferenceOnRandomInputs) {
    std::mt19937_64 rng(9797);
    // Lengths stop at 1031 bytes, the longest Mac accepts according to the refusal test.
    std::uniform_int_distribution<size_t> len(1, 1031);
    for (int i = 0; i < 200; ++i) {
        // The first three rounds force 1031, 1030 and 1029 bytes, so the upper edge is always
        // covered. Odd rounds use an 8-byte key and even rounds a 16-byte key, 100 of each.
        std::vector<uint8_t> iv(8), data(i < 3 ? 1031 - i : len(rng)), key(i % 2 ? 8 : 16);
        for (auto& b : iv) b = static_cast<uint8_t>(rng());
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        // The initial value and data go in as lower-case hex and the key as upper case, so both
        // digit cases get parsed.
        TextResult r = CallMac(ToHex(iv).c_str(), ToHex(data).c_str(), Upper(ToHex(key)).c_str());
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.text, ReferenceMac(iv, data, key)) << data.size() << " bytes, key " << key.size();
    }
}

TEST(DesText, AgreesWithOpenSslOnRandomWholeBlocks) {
    std::mt19937_64 rng(463);
    EVP_CIPHER* ede = EVP_CIPHER_fetch(nullptr, "DES-EDE-ECB", nullptr);
    ASSERT_NE(ede, nullptr);
    // Between 1 and 129 whole blocks, up to 1032 bytes, the longest Des accepts. Whole blocks get
    // no padding from Des, so its output must match OpenSSL's with padding off.
    std::uniform_int_distribution<size_t> blocks(1, 129);
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> key(16), data(8 * blocks(rng));
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> peer(data.size() + 8);
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, ede, nullptr, key.data(), nullptr), 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, peer.data(), &n, data.data(), static_cast<int>(data.size())), 1);
        EVP_CIPHER_CTX_free(ctx);
        // peer was sized with slack; trimming it to n keeps only what OpenSSL wrote.
        peer.resize(static_cast<size_t>(n));
        TextResult r = CallDes(ToHex(data).c_str(), ToHex(key).c_str(), true);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.text, Upper(ToHex(peer)));
        // Deciphering strips nothing and there was no padding, so the round trip must return the
        // data exactly.
        TextResult back = CallDes(r.text.c_str(), ToHex(key).c_str(), false);
        ASSERT_EQ(back.text, Upper(ToHex(data)));
    }
    EVP_CIPHER_free(ede);
}

TEST(HexConverters, Asc2BcdAndBcd2Asc) {
    struct Case {
        const char* text;
        int len;
        int rc;
        const char* bytes;  // hex of what is written; null: nothing written
    };
    const Case cases[] = {
        {"0aFf", 4, 1, "0aff"},  {"123", 3, 1, "1230"},  // odd: last digit becomes a high nibble
        {"12 4", 4, 0, nullptr},                         // a blank invalidates the whole text
        {"12g4", 4, 0, nullptr}, {"1234", 2, 1, "12"},   // only len characters are read
        {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        char out[8];
        // The 0x5A sentinels expose any byte written beyond the expected ones.
        std::memset(out, 0x5A, sizeof(out));
        // Asc2Bcd returns 1 on success and 0 on refusal, and reads only len characters. An odd
        // count yields (len + 1) / 2 bytes; for example, "123" gives 12 30.
        EXPECT_EQ(Asc2Bcd(out, c.text, c.len), c.rc) << c.text;
        // A refused text expects n = 0, so the loop below requires that nothing at all was
        // written.
        const size_t n = c.bytes ? std::strlen(c.bytes) / 2 : 0;
        if (c.bytes) EXPECT_EQ(ToHex(reinterpret_cast<uint8_t*>(out), n), c.bytes) << c.text;
        for (size_t i = n; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0x5A) << c.text << " wrote past its bytes";
    }
    char text[9];
    std::memset(text, '#', sizeof(text));
    // Four bytes become 8 upper-case digits with no terminator, so the ninth '#' survives.
    EXPECT_EQ(Bcd2Asc(text, "\x01\xab\xcd\xef", 4), 1);
    EXPECT_EQ(std::string(text, 9), "01ABCDEF#");  // no terminator
    // A length of 0 succeeds and writes nothing: text[0] still holds the '0' from the previous
    // call.
    EXPECT_EQ(Bcd2Asc(text, "\x01", 0), 1);
    EXPECT_EQ(text[0], '0');
}
