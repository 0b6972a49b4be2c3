// CFB and OFB: feedback widths, keystream carried between calls, padding and the reset state.
#include <openssl/evp.h>

#include "CipherTestSupport.h"

using namespace cipher_test;

namespace {

const std::vector<BYTE> kKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const std::vector<BYTE> kIv = Hex("000102030405060708090a0b0c0d0e0f");

// Bytes stepping by 7 and wrapping past 255, so neighbouring bytes differ.
std::vector<BYTE> Bytes(size_t n, BYTE start = 0) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(start + 7 * i);
    return v;
}

// Runs with CFB and OFB. blockOps is handed to MakeKey so tests can count block operations, and R
// defaults to 128-bit feedback, a whole AES block.
class StreamModes : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override { key = MakeKey(Alg::AES, kKey, &blockOps); }
    ModeRunner R(ULONG w = 128) { return ModeRunner{*key, GetParam(), w}; }
    int blockOps = 0;
    std::unique_ptr<SessionKeyForTests> key;
};

TEST_P(StreamModes, InitRefusesAnIvThatIsNotOneBlock) {
    auto r = R();
    auto iv8 = Hex("0001020304050607");
    // Stream modes need an IV of exactly one block. Here 8 bytes are refused, where CBC would
    // zero-extend them, and 17 bytes are refused too.
    EXPECT_EQ(r.Init(true, iv8, 0), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(r.Init(true, Bytes(17), 0), static_cast<ULONG>(SAR_INDATALENERR));
    // Nothing was loaded: the object is still in its reset state.
    BYTE in[4] = {}, out[4];
    ULONG len = 4;
    // Update on a reset object gives SAR_NOTSUPPORTYETERR, which shows that neither refused Init
    // loaded anything.
    EXPECT_EQ(r.Update(true, in, 4, out, &len), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST_P(StreamModes, NullIvIsRefusedAndLeavesTheRegister) {
    auto r = R();
    std::vector<BYTE> expected, got;
    ASSERT_EQ(r.Init(true, kIv, 0), 0u);
    // Five bytes of output after a good Init serve as the reference. A null IV of length 16 is
    // then refused, and the same five bytes must come out again.
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Update(true, kIv.data(), 5, o, l); }, expected), 0u);
    ASSERT_EQ(r.Init(true, kIv, 0), 0u);
    EXPECT_EQ(
        GetParam() == Mode::CFB ? key->CFB_EncryptInit(nullptr, 16, 128, 0) : key->OFB_EncryptInit(nullptr, 16, 128, 0),
        static_cast<ULONG>(SAR_INVALIDPARAMERR));
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Update(true, kIv.data(), 5, o, l); }, got), 0u);
    EXPECT_EQ(got, expected);
}

TEST_P(StreamModes, UpdatesOfFiveAndElevenEqualOneShotOfSixteen) {
    auto r = R();
    auto pt = Bytes(16);
    std::vector<BYTE> once, parts;
    ASSERT_EQ(r.OneShot(true, kIv, 0, pt, once), 0u);
    // Splitting 16 bytes into 5 and 11 gives the same output as one call, so the unused keystream
    // of a block carries over into the next Update.
    ASSERT_EQ(r.MultiPart(true, kIv, 0, pt, {5, 11}, parts), 0u);
    EXPECT_EQ(parts, once);
}

TEST_P(StreamModes, PaddingFinalContinuesTheStream) {
    auto r = R();
    auto pt = Bytes(5);
    std::vector<BYTE> multi, whole;
    ASSERT_EQ(r.Init(true, kIv, 1), 0u);
    // 5 bytes with padding: Final adds 16 - 5 = 11 bytes of 0x0B and enciphers them with the
    // keystream that continues after the first 5.
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Update(true, pt.data(), 5, o, l); }, multi), 0u);
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Final(true, o, l); }, multi), 0u);
    ASSERT_EQ(multi.size(), 16u);
    std::vector<BYTE> padded = pt;
    padded.insert(padded.end(), 11, 0x0B);
    ASSERT_EQ(r.OneShot(true, kIv, 0, padded, whole), 0u);
    EXPECT_EQ(multi, whole);
}

TEST_P(StreamModes, OneShotReturnsToTheResetState) {
    auto r = R();
    auto pt = Bytes(20);
    std::vector<BYTE> out;
    // A one-shot call in a stream mode gives output as long as its input, 20 bytes here, and then
    // resets the mode, so a second call without Init is refused.
    ASSERT_EQ(r.OneShot(true, kIv, 0, pt, out), 0u);
    EXPECT_EQ(out.size(), 20u);
    BYTE buf[32];
    ULONG len = sizeof(buf);
    EXPECT_EQ(r.Once(true, pt.data(), 20, buf, &len), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST_P(StreamModes, EmptyOneShotInput) {
    auto r = R();
    ASSERT_EQ(r.Init(true, kIv, 0), 0u);
    BYTE in[1] = {}, out[16];
    ULONG len = sizeof(out);
    // An empty or null one-shot input gives SAR_INDATAERR in OFB but SAR_INVALIDPARAMERR in CFB.
    // Update and Final give SAR_INVALIDPARAMERR in both modes, where ECB and CBC give
    // SAR_INDATALENERR for a zero-length Update.
    const ULONG expected = GetParam() == Mode::OFB ? SAR_INDATAERR : SAR_INVALIDPARAMERR;
    EXPECT_EQ(r.Once(true, in, 0, out, &len), expected);
    EXPECT_EQ(r.Once(true, nullptr, 4, out, &len), expected);
    EXPECT_EQ(r.Once(true, in, 1, out, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Update(true, in, 0, out, &len), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Update(false, nullptr, 1, out, &len), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Final(false, out, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

TEST_P(StreamModes, DecryptUpdateKeepsTheLastBlock) {
    auto r = R();
    auto pt = Bytes(20);
    std::vector<BYTE> ct;
    ASSERT_EQ(r.OneShot(true, kIv, 1, pt, ct), 0u);
    ASSERT_EQ(ct.size(), 32u);
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    BYTE out[64];
    ULONG len = sizeof(out);
    // With padding on, decryption holds the last 16 bytes. 20 bytes give 4; the next 12 make 28
    // held and release 12; Final strips 12 pad bytes from the last block and gives 4 more.
    ASSERT_EQ(r.Update(false, ct.data(), 20, out, &len), 0u);
    EXPECT_EQ(len, 4u);
    std::vector<BYTE> back(out, out + 4);
    len = sizeof(out);
    ASSERT_EQ(r.Update(false, ct.data() + 20, 12, out, &len), 0u);
    EXPECT_EQ(len, 12u);
    back.insert(back.end(), out, out + 12);
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Final(false, o, l); }, back), 0u);
    EXPECT_EQ(back, pt);
}

TEST_P(StreamModes, DecryptFinalNeedsAWholeBlockWithPadding) {
    auto r = R();
    auto ct = Bytes(10);
    BYTE out[64];
    ULONG len = sizeof(out);
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    // With padding on, 10 held bytes are not a whole block, so Final refuses them.
    ASSERT_EQ(r.Update(false, ct.data(), 10, out, &len), 0u);
    EXPECT_EQ(len, 0u);
    len = sizeof(out);
    EXPECT_EQ(r.Final(false, out, &len), static_cast<ULONG>(SAR_INDATALENERR));

    // Without padding the 10 bytes come out, but only into room for a whole block.
    ASSERT_EQ(r.Init(false, kIv, 0), 0u);
    len = sizeof(out);
    ASSERT_EQ(r.Update(false, ct.data(), 10, out, &len), 0u);
    len = 10;
    // A 10-byte buffer is refused with 16 as the needed size, and with 16 bytes of room Final
    // writes the 10 bytes.
    EXPECT_EQ(r.Final(false, out, &len), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(len, 16u);
    len = 16;
    ASSERT_EQ(r.Final(false, out, &len), 0u);
    EXPECT_EQ(len, 10u);
}

TEST_P(StreamModes, OneShotDecryptionWithPaddingNeedsWholeBlocks) {
    auto r = R();
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    auto ct = Bytes(20);
    BYTE out[32];
    ULONG len = sizeof(out);
    // One-shot decryption with padding requires whole blocks, so 20 bytes are refused.
    EXPECT_EQ(r.Once(false, ct.data(), 20, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
}

TEST_P(StreamModes, BadPaddingIsADecryptionError) {
    auto r = R();
    std::vector<BYTE> pt(16, 0x41), ct;  // last byte 0x41 is not padding
    ASSERT_EQ(r.OneShot(true, kIv, 0, pt, ct), 0u);
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    std::vector<BYTE> out(16, 0xEE);
    ULONG len = 16;
    // The output keeps its 0xEE fill, so the pad is checked before any plaintext is copied out.
    EXPECT_EQ(r.Once(false, ct.data(), 16, out.data(), &len), static_cast<ULONG>(SAR_DECRYPTPADERR));
    EXPECT_EQ(out, std::vector<BYTE>(16, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(CfbOfb, StreamModes, ::testing::Values(Mode::CFB, Mode::OFB),
                         [](const ::testing::TestParamInfo<Mode>& i) { return i.param == Mode::CFB ? "CFB" : "OFB"; });

TEST(CfbMode, OnlyByteAndBlockWidths) {
    // Init accepts any width, but CFB data calls refuse each of these seven. Widths 8 and 128,
    // used elsewhere in this file, work.
    for (ULONG w : {0u, 1u, 7u, 16u, 64u, 127u, 129u}) {
        auto key = MakeKey(Alg::AES, kKey);
        ASSERT_EQ(key->CFB_EncryptInit(kIv.data(), 16, w, 0), 0u) << w;
        BYTE in[20] = {}, out[20];
        ULONG len = sizeof(out);
        EXPECT_EQ(key->CFB_Encrypt(in, 20, out, &len), static_cast<ULONG>(SAR_NOTSUPPORTYETERR)) << w;
        EXPECT_EQ(key->CFB_EncryptFinal(out, &len), static_cast<ULONG>(SAR_NOTSUPPORTYETERR)) << w;
    }
}

TEST(CfbMode, EightBitFeedbackMakesOneBlockOperationPerByte) {
    int ops = 0;
    auto key = MakeKey(Alg::AES, kKey, &ops);
    ModeRunner r{*key, Mode::CFB, 8};
    auto pt = Hex("414243");
    ASSERT_EQ(r.Init(true, kIv, 0), 0u);
    BYTE ct[3], back[3];
    ULONG len = 3;
    ASSERT_EQ(key->CFB_Encrypt(pt.data(), 3, ct, &len), 0u);
    // CFB-8 enciphers the register once per byte. 3 bytes therefore cost 3 block operations in
    // each direction, and the counter is not reset between directions, so the total reaches 6.
    EXPECT_EQ(ops, 3);
    ASSERT_EQ(r.Init(false, kIv, 0), 0u);
    len = 3;
    ASSERT_EQ(key->CFB_Decrypt(ct, 3, back, &len), 0u);
    EXPECT_EQ(ops, 6);
    EXPECT_EQ(std::vector<BYTE>(back, back + 3), pt);
}

// AES with OpenSSL, for the reference keystreams below.
std::vector<BYTE> OpenSslCipher(const EVP_CIPHER* c, const std::vector<BYTE>& iv, const std::vector<BYTE>& in) {
    // Encrypts with the given OpenSSL AES mode with padding off, passing null for an empty iv as
    // ECB needs. out has 32 spare bytes beyond the input and is cut to what Update and Final
    // wrote.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<BYTE> out(in.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, c, nullptr, kKey.data(), iv.empty() ? nullptr : iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// OFB with w-bit feedback written plainly over bit strings: each block operation enciphers the
// register, whose first w bits feed both the keystream and the register's end.
std::vector<BYTE> ReferenceOfbKeystream(size_t w, size_t bytes) {
    // The 128-bit register starts as kIv's bits, most significant bit first.
    std::vector<int> reg;
    for (BYTE b : kIv)
        for (int i = 7; i >= 0; --i) reg.push_back((b >> i) & 1);
    std::vector<int> stream;
    // When w does not divide the total, the loop can make more bits than asked for; only the first
    // bytes*8 are packed into out.
    while (stream.size() < bytes * 8) {
        std::vector<BYTE> r(16, 0);
        for (size_t i = 0; i < 128; ++i) r[i / 8] |= static_cast<BYTE>(reg[i] << (7 - i % 8));
        std::vector<BYTE> k = OpenSslCipher(EVP_aes_128_ecb(), {}, r);
        // After each block operation, w keystream bits are taken from the front of the output.
        // Each bit also shifts into the register's end as the oldest bit leaves.
        for (size_t i = 0; i < w; ++i) {
            int bit = (k[i / 8] >> (7 - i % 8)) & 1;
            stream.push_back(bit);
            reg.erase(reg.begin());
            reg.push_back(bit);
        }
    }
    std::vector<BYTE> out(bytes, 0);
    for (size_t i = 0; i < bytes * 8; ++i) out[i / 8] |= static_cast<BYTE>(stream[i] << (7 - i % 8));
    return out;
}

// Each case's block-operation count is 192 keystream bits divided by w and rounded up: w = 12
// gives 16, and w = 120 gives 2. The count is checked only for widths up to 64.
TEST(OfbMode, NarrowFeedbackWidthsMatchTheirDefinition) {
    struct Case {
        ULONG w;
        int opsFor24Bytes;
    } cases[] = {{1, 192}, {4, 48}, {8, 24}, {12, 16}, {64, 3}, {120, 2}, {127, 2}};
    for (const Case& c : cases) {
        int ops = 0;
        auto key = MakeKey(Alg::AES, kKey, &ops);
        std::vector<BYTE> zeros(24, 0), ks;
        ModeRunner r{*key, Mode::OFB, c.w};
        ASSERT_EQ(r.Init(true, kIv, 0), 0u);
        // Enciphering zeros makes the output the keystream itself, which is then compared with the
        // bit-level reference.
        ASSERT_EQ(key->OFB_Encrypt_Multi(zeros, ks), 0u);
        EXPECT_EQ(ToHex(ks), ToHex(ReferenceOfbKeystream(c.w, 24))) << c.w;
        if (c.w <= 64) {
            EXPECT_EQ(ops, c.opsFor24Bytes) << c.w;
        }
    }
}

TEST(OfbMode, OneBitAndEightBitKeystreamsEqualOpenSslCfbOverZeros) {
    // With a zero plaintext, CFB feeds back its own keystream: OFB-w equals CFB-w of zeros.
    std::vector<BYTE> zeros(40, 0);
    for (ULONG w : {1u, 8u}) {
        auto key = MakeKey(Alg::AES, kKey);
        std::vector<BYTE> ks;
        ASSERT_EQ(key->OFB_EncryptInit(kIv.data(), 16, w, 0), 0u);
        ASSERT_EQ(key->OFB_Encrypt_Multi(zeros, ks), 0u);
        // OpenSSL's CFB1 and CFB8 give the reference for widths 1 and 8.
        const EVP_CIPHER* c = w == 1 ? EVP_aes_128_cfb1() : EVP_aes_128_cfb8();
        EXPECT_EQ(ToHex(ks), ToHex(OpenSslCipher(c, kIv, zeros))) << w;
    }
}

TEST(OfbMode, WidthOutsideOneToABlockIsRefusedOnlyWithData) {
    for (ULONG w : {0u, 129u, 0xFFFFFFFFu}) {
        auto key = MakeKey(Alg::AES, kKey);
        // Init accepts widths 0, 129 and 0xFFFFFFFF, and empty data still succeeds. The width is
        // refused only once there are bytes to process, and nothing is written.
        ASSERT_EQ(key->OFB_EncryptInit(kIv.data(), 16, w, 0), 0u);
        std::vector<BYTE> out;
        EXPECT_EQ(key->OFB_Encrypt_Multi({}, out), 0u) << w;
        EXPECT_EQ(key->OFB_Encrypt_Multi({1, 2, 3}, out), static_cast<ULONG>(SAR_NOTSUPPORTYETERR)) << w;
        EXPECT_TRUE(out.empty());
    }
}

TEST(OfbMode, PaddingErrorInOneShotLeavesTheObjectReset) {
    auto key = MakeKey(Alg::AES, kKey);
    std::vector<BYTE> pt(16, 0x41);
    BYTE ct[16];
    ULONG len = 16;
    ASSERT_EQ(key->OFB_EncryptInit(kIv.data(), 16, 128, 0), 0u);
    ASSERT_EQ(key->OFB_Encrypt(pt.data(), 16, ct, &len), 0u);
    ASSERT_EQ(key->OFB_DecryptInit(kIv.data(), 16, 128, 1), 0u);
    BYTE out[16];
    len = 16;
    // A pad error in a one-shot decryption ends like a successful one-shot call: the next call
    // without Init gets SAR_NOTSUPPORTYETERR.
    ASSERT_EQ(key->OFB_Decrypt(ct, 16, out, &len), static_cast<ULONG>(SAR_DECRYPTPADERR));
    len = 16;
    EXPECT_EQ(key->OFB_Encrypt(pt.data(), 16, out, &len), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST(CfbOfb, ModesOfOneKeyKeepSeparateState) {
    auto key = MakeKey(Alg::AES, kKey);
    auto pt = Bytes(16);
    BYTE a[16], b[16];
    ULONG len = 16;
    // Each mode on the one key is initialised with kIv, and the CBC call in between must not shift
    // the CFB or OFB register.
    ASSERT_EQ(key->CFB_EncryptInit(kIv.data(), 16, 128, 0), 0u);
    ASSERT_EQ(key->OFB_EncryptInit(kIv.data(), 16, 128, 0), 0u);
    ASSERT_EQ(key->CBC_EncryptInit(kIv.data(), 16, 0), 0u);
    ASSERT_EQ(key->CBC_Encrypt(pt.data(), 16, a, &len), 0u);
    len = 16;
    ASSERT_EQ(key->CFB_Encrypt(pt.data(), 16, b, &len), 0u);
    // First CFB-128 block equals the first OFB block; CBC did not disturb either.
    BYTE c[16];
    len = 16;
    ASSERT_EQ(key->OFB_Encrypt(pt.data(), 16, c, &len), 0u);
    // With 128-bit feedback, the first block of both modes is the plaintext XOR the enciphered IV,
    // so equal output means each mode kept its own IV.
    EXPECT_EQ(0, std::memcmp(b, c, 16));
}

}  // namespace
