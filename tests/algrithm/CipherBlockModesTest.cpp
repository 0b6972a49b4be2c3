// ECB and CBC: argument checks, hold-back, padding and the output-buffer protocol.
#include "CipherTestSupport.h"

using namespace cipher_test;

namespace {

const std::vector<BYTE> kKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const std::vector<BYTE> kIv = Hex("000102030405060708090a0b0c0d0e0f");

// Consecutive byte values from start, wrapping past 255, so the 16-byte blocks of an input differ
// from each other.
std::vector<BYTE> Bytes(size_t n, BYTE start = 0) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(start + i);
    return v;
}

// Runs each test once with ECB and once with CBC on the same AES key. R gives a ModeRunner for the
// current mode, with 0 where the stream-mode tests give a feedback width.
class BlockModes : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override { key = MakeKey(Alg::AES, kKey); }
    ModeRunner R() { return ModeRunner{*key, GetParam(), 0}; }
    std::unique_ptr<SessionKeyForTests> key;
};

// With padding on, every input grows to the next whole block, and 16 bytes grow by a full block
// (16 to 32, 15 to 16, 1 to 16). Without padding, 15 bytes are refused as not whole blocks and
// nothing is written.
TEST_P(BlockModes, OneShotEncryptionLengths) {
    auto r = R();
    struct Case {
        ULONG pad;
        size_t in;
        ULONG rc;
        size_t out;
    } cases[] = {
        {1, 16, 0, 32}, {0, 16, 0, 16}, {0, 15, SAR_INDATA_NOT_WHOLE_BLOCKS, 0}, {1, 15, 0, 16}, {1, 1, 0, 16}};
    for (const Case& c : cases) {
        std::vector<BYTE> out;
        EXPECT_EQ(r.OneShot(true, kIv, c.pad, Bytes(c.in), out), c.rc) << c.in;
        EXPECT_EQ(out.size(), c.out) << c.in;
    }
    // 15 bytes with padding end in 0x01 before encryption.
    std::vector<BYTE> ct, pt;
    ASSERT_EQ(r.OneShot(true, kIv, 1, Bytes(15), ct), 0u);
    // Decrypting with padding off keeps the pad byte, so the plaintext's last byte shows what
    // encryption added.
    ASSERT_EQ(r.OneShot(false, kIv, 0, ct, pt), 0u);
    EXPECT_EQ(pt.back(), 0x01);
}

TEST_P(BlockModes, ArgumentChecksComeFirst) {
    auto r = R();
    // Both directions are initialised first, so each error below comes from the argument checks
    // and not from an uninitialised mode.
    ASSERT_EQ(r.Init(true, kIv, 0), 0u);
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    BYTE in[32] = {};
    BYTE out[64];
    ULONG len = sizeof(out);
    EXPECT_EQ(r.Once(true, nullptr, 16, out, &len), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Once(true, in, 0, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(r.Once(true, in, 16, out, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    // 24 is not a multiple of the 16-byte block, which decryption reports as a length error.
    EXPECT_EQ(r.Once(false, in, 24, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(r.Update(true, in, 16, out, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Update(true, in, 0, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(r.Update(true, nullptr, 16, out, &len), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Update(false, nullptr, 16, out, &len), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Update(false, in, 0, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(r.Final(true, out, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(r.Final(false, out, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(len, sizeof(out)) << "errors leave the output length as passed";
}

TEST_P(BlockModes, EncryptUpdateHoldsBackPartialBlocks) {
    auto r = R();
    ASSERT_EQ(r.Init(true, kIv, 1), 0u);
    auto in = Bytes(10);
    BYTE out[64];
    ULONG len = sizeof(out);
    // With padding on, 10 bytes are less than a block and are all held back. The second 10 make
    // 20, so one block goes out and 4 bytes wait.
    ASSERT_EQ(r.Update(true, in.data(), 10, out, &len), 0u);
    EXPECT_EQ(len, 0u);
    len = sizeof(out);
    ASSERT_EQ(r.Update(true, in.data(), 10, out, &len), 0u);
    EXPECT_EQ(len, 16u);
    std::vector<BYTE> tail;
    // Final must flush the held bytes as one padded block even though no new input arrives.
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Final(true, o, l); }, tail), 0u);
    ASSERT_EQ(tail.size(), 16u);
    // The last block deciphers to the 4 held bytes and twelve bytes of 0x0C.
    std::vector<BYTE> all(out, out + 16);
    all.insert(all.end(), tail.begin(), tail.end());
    std::vector<BYTE> pt;
    // Decrypting both blocks with padding off exposes bytes 20 to 31, the pad that follows the 20
    // input bytes.
    ASSERT_EQ(r.OneShot(false, kIv, 0, all, pt), 0u);
    for (size_t i = 20; i < 32; ++i) EXPECT_EQ(pt[i], 0x0C);
}

TEST_P(BlockModes, EncryptFinalWithoutPadding) {
    auto r = R();
    ASSERT_EQ(r.Init(true, kIv, 0), 0u);
    BYTE out[64];
    ULONG len = sizeof(out);
    // Without padding, Final succeeds only when the held bytes form whole blocks: 0 held writes
    // nothing, and 4 held is a length error.
    ASSERT_EQ(r.Final(true, out, &len), 0u);
    EXPECT_EQ(len, 0u) << "nothing held, nothing written";
    auto in = Bytes(4);
    len = sizeof(out);
    ASSERT_EQ(r.Update(true, in.data(), 4, out, &len), 0u);
    len = sizeof(out);
    EXPECT_EQ(r.Final(true, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
}

TEST_P(BlockModes, OutputLengthZeroIsTooSmallForData) {
    auto r = R();
    ASSERT_EQ(r.Init(true, kIv, 0), 0u);
    auto in = Bytes(32);
    BYTE out[64];
    ULONG len = 0;
    // A zero output length with a real buffer is not a size query: the call fails and reports the
    // 32 bytes it needs.
    EXPECT_EQ(r.Update(true, in.data(), 32, out, &len), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(len, 32u);
}

TEST_P(BlockModes, DecryptUpdateKeepsTheLastBlockForFinal) {
    auto r = R();
    std::vector<BYTE> pt = Bytes(40), ct;
    ASSERT_EQ(r.OneShot(true, kIv, 1, pt, ct), 0u);
    ASSERT_EQ(ct.size(), 48u);
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    BYTE out[64];
    ULONG len = sizeof(out);
    // In decryption, when the input so far ends on a block boundary, Update keeps the last whole
    // block back because it may carry the pad, so a single block gives no output.
    ASSERT_EQ(r.Update(false, ct.data(), 16, out, &len), 0u);
    EXPECT_EQ(len, 0u) << "with padding two blocks must be there";
    len = sizeof(out);
    // That makes 48 bytes in total: 32 go out, and the third block waits for Final, which strips
    // its 48 - 40 = 8 bytes of 0x08.
    ASSERT_EQ(r.Update(false, ct.data() + 16, 32, out, &len), 0u);
    EXPECT_EQ(len, 32u);
    std::vector<BYTE> back(out, out + 32);
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Final(false, o, l); }, back), 0u);
    EXPECT_EQ(back, pt);
}

TEST_P(BlockModes, DecryptUpdateWithoutPaddingKeepsOneBlock) {
    auto r = R();
    ASSERT_EQ(r.Init(false, kIv, 0), 0u);
    auto ct = Bytes(16);
    BYTE out[64];
    ULONG len = sizeof(out);
    // Even without padding, decryption holds the last block back, and only Final releases it.
    ASSERT_EQ(r.Update(false, ct.data(), 16, out, &len), 0u);
    EXPECT_EQ(len, 0u);
    len = sizeof(out);
    ASSERT_EQ(r.Final(false, out, &len), 0u);
    EXPECT_EQ(len, 16u);
}

TEST_P(BlockModes, DecryptUpdateOfPartialBlocksDeciphersTheWholeOnes) {
    auto r = R();
    std::vector<BYTE> pt = Bytes(40), ct;
    ASSERT_EQ(r.OneShot(true, kIv, 1, pt, ct), 0u);
    ASSERT_EQ(ct.size(), 48u);
    BYTE out[64];
    // 40 bytes: two whole blocks go out, the 8 bytes of the third wait for the rest of it.
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    ULONG len = sizeof(out);
    ASSERT_EQ(r.Update(false, ct.data(), 40, out, &len), 0u);
    EXPECT_EQ(len, 32u);
    std::vector<BYTE> back(out, out + len);
    len = sizeof(out);
    // These 8 bytes complete the third block, and a block boundary means it is held rather than
    // deciphered.
    ASSERT_EQ(r.Update(false, ct.data() + 40, 8, out, &len), 0u);
    EXPECT_EQ(len, 0u) << "the last block is kept for Final";
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return r.Final(false, o, l); }, back), 0u);
    EXPECT_EQ(back, pt);

    // Ciphertext that ends inside a block is refused at Final.
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    len = sizeof(out);
    // The second run holds block two. Adding 8 bytes then releases it and keeps only the 8-byte
    // tail, which Final cannot decipher.
    ASSERT_EQ(r.Update(false, ct.data(), 32, out, &len), 0u);
    EXPECT_EQ(len, 16u);
    len = sizeof(out);
    ASSERT_EQ(r.Update(false, ct.data() + 32, 8, out, &len), 0u);
    EXPECT_EQ(len, 16u);
    len = sizeof(out);
    EXPECT_EQ(r.Final(false, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
}

TEST_P(BlockModes, SizeQueryOfDecryptUpdateStoresNothing) {
    auto r = R();
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    auto ct = Bytes(48);
    ULONG len = 0;
    // A null output pointer asks only for the size: 48 bytes would give 32 and hold 16. The second
    // query sees only its own 8 bytes and gives 0, which shows the first query stored nothing.
    ASSERT_EQ(r.Update(false, ct.data(), 48, nullptr, &len), 0u);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(r.Update(false, ct.data(), 8, nullptr, &len), 0u);
    EXPECT_EQ(len, 0u);
    BYTE out[64];
    len = sizeof(out);
    // An empty hold-back gets the same SAR_DECRYPTPADERR that Pkcs5UnPadding gives for an empty
    // vector.
    EXPECT_EQ(r.Final(false, out, &len), static_cast<ULONG>(SAR_DECRYPTPADERR)) << "hold-back is still empty";
}

TEST_P(BlockModes, BadPaddingIsADecryptionErrorAndWritesNothing) {
    auto r = R();
    // A ciphertext whose plaintext ends in 0x00: not valid PKCS#5.
    std::vector<BYTE> pt(32, 0x00), ct;
    ASSERT_EQ(r.OneShot(true, kIv, 0, pt, ct), 0u);
    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    std::vector<BYTE> out(32, 0xEE);
    ULONG len = 32;
    // Padding is checked before anything is copied out, so the one-shot refusal leaves len at 32
    // and all 32 bytes of 0xEE in place.
    EXPECT_EQ(r.Once(false, ct.data(), 32, out.data(), &len), static_cast<ULONG>(SAR_DECRYPTPADERR));
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(out, std::vector<BYTE>(32, 0xEE));

    ASSERT_EQ(r.Init(false, kIv, 1), 0u);
    len = 32;
    // Update releases the first block and holds the second, so the bad last byte 0x00 only
    // surfaces when Final strips the pad.
    ASSERT_EQ(r.Update(false, ct.data(), 32, out.data(), &len), 0u);
    len = 32;
    EXPECT_EQ(r.Final(false, out.data(), &len), static_cast<ULONG>(SAR_DECRYPTPADERR));
}

TEST_P(BlockModes, AlgorithmErrorKeepsTheHoldBack) {
    auto r = R();
    ASSERT_EQ(r.Init(true, kIv, 1), 0u);
    auto in = Bytes(20);
    BYTE out[64];
    ULONG len = sizeof(out);
    // The error set here comes back from this Update, and the held data stays as it was before the
    // call, which is empty. Final therefore gives one padding block, whereas keeping the 20 bytes
    // would have produced 20 + 12 = 32.
    AesOf(*key)->failNext = 0x0A0000FE;
    EXPECT_EQ(r.Update(true, in.data(), 20, out, &len), 0x0A0000FEu);
    len = sizeof(out);
    ASSERT_EQ(r.Final(true, out, &len), 0u);
    EXPECT_EQ(len, 16u) << "the 20 bytes of the failed call were not kept";
}

INSTANTIATE_TEST_SUITE_P(EcbCbc, BlockModes, ::testing::Values(Mode::ECB, Mode::CBC),
                         [](const ::testing::TestParamInfo<Mode>& i) { return i.param == Mode::ECB ? "ECB" : "CBC"; });

// After one Init, CBC_Encrypt carries the chaining value between calls: two 16-byte calls equal
// one 32-byte call.
TEST(CbcMode, OneShotCallsContinueTheChain) {
    auto key = MakeKey(Alg::AES, kKey);
    auto two = Bytes(32);
    BYTE whole[32], a[16], b[16];
    ULONG len = 32;
    ASSERT_EQ(key->CBC_EncryptInit(kIv.data(), 16, 0), 0u);
    ASSERT_EQ(key->CBC_Encrypt(two.data(), 32, whole, &len), 0u);
    ASSERT_EQ(key->CBC_EncryptInit(kIv.data(), 16, 0), 0u);
    len = 16;
    ASSERT_EQ(key->CBC_Encrypt(two.data(), 16, a, &len), 0u);
    len = 16;
    ASSERT_EQ(key->CBC_Encrypt(two.data() + 16, 16, b, &len), 0u);
    EXPECT_EQ(0, std::memcmp(whole, a, 16));
    EXPECT_EQ(0, std::memcmp(whole + 16, b, 16));
    // The same block twice after one Init gives two different ciphertexts.
    ASSERT_EQ(key->CBC_EncryptInit(kIv.data(), 16, 0), 0u);
    len = 16;
    ASSERT_EQ(key->CBC_Encrypt(two.data(), 16, a, &len), 0u);
    len = 16;
    ASSERT_EQ(key->CBC_Encrypt(two.data(), 16, b, &len), 0u);
    EXPECT_NE(0, std::memcmp(a, b, 16));
}

// An 8-byte IV for the 16-byte AES block acts as that IV followed by eight zero bytes.
TEST(CbcMode, ShortIvIsZeroExtended) {
    auto key = MakeKey(Alg::AES, kKey);
    auto iv8 = Hex("0001020304050607");
    auto iv16 = Hex("00010203040506070000000000000000");
    auto pt = Bytes(16);
    BYTE a[16], b[16];
    ULONG len = 16;
    ASSERT_EQ(key->CBC_EncryptInit(iv8.data(), 8, 0), 0u);
    ASSERT_EQ(key->CBC_Encrypt(pt.data(), 16, a, &len), 0u);
    ASSERT_EQ(key->CBC_EncryptInit(iv16.data(), 16, 0), 0u);
    len = 16;
    ASSERT_EQ(key->CBC_Encrypt(pt.data(), 16, b, &len), 0u);
    EXPECT_EQ(0, std::memcmp(a, b, 16));
}

// A refused Init must not touch the chaining value: after the 33-byte, -1 and null IVs fail,
// encryption still matches a fresh Init with kIv.
TEST(CbcMode, RefusedIvLeavesTheRegisterAsItWas) {
    auto key = MakeKey(Alg::AES, kKey);
    auto pt = Bytes(16);
    BYTE expected[16], got[16];
    ULONG len = 16;
    ASSERT_EQ(key->CBC_EncryptInit(kIv.data(), 16, 0), 0u);
    ASSERT_EQ(key->CBC_Encrypt(pt.data(), 16, expected, &len), 0u);

    ASSERT_EQ(key->CBC_EncryptInit(kIv.data(), 16, 0), 0u);
    std::vector<BYTE> longIv(33, 0x77);
    EXPECT_EQ(key->CBC_EncryptInit(longIv.data(), 33, 0), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(key->CBC_DecryptInit(longIv.data(), -1, 0), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(key->CBC_EncryptInit(nullptr, 16, 0), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    len = 16;
    ASSERT_EQ(key->CBC_Encrypt(pt.data(), 16, got, &len), 0u);
    EXPECT_EQ(0, std::memcmp(expected, got, 16));
    // A null IV of length 0 is an all-zero chaining value.
    EXPECT_EQ(key->CBC_EncryptInit(nullptr, 0, 0), 0u);
}

}  // namespace

namespace {

// A key whose ECB block work happens elsewhere (as on a device): it replaces only the vector
// slots, and the pointer-based operations must reach them by virtual call.
class DeviceStyleKey : public SessionKeyForTests {
public:
    // Built on a 16-sized AES object from the test support, with the three vector slots below
    // overridden.
    DeviceStyleKey() : SessionKeyForTests(std::unique_ptr<ObjectKeySymmBase>(new AesKeyForTests(16))) {}
    std::vector<std::string> calls;

    ULONG ECB_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) override {
        return Fake("Once", in, out);
    }
    ULONG ECB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) override {
        return Fake("Multi", in, out);
    }
    ULONG ECB_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) override {
        return Fake("Final", in, out);
    }

private:
    // Records the slot name with its input size, such as "Multi16", and appends each input byte
    // complemented, so a test can tell which slot produced which output bytes.
    ULONG Fake(const char* name, const std::vector<BYTE>& in, std::vector<BYTE>& out) {
        calls.push_back(name + std::to_string(in.size()));
        for (BYTE b : in) out.push_back(static_cast<BYTE>(b ^ 0xFF));
        return 0;
    }
};

TEST(BlockModeSeam, OnceMultiAndFinalAreCalledWithTheBufferedData) {
    DeviceStyleKey key;
    // The key bytes are loaded straight into the algorithm object because this key is not made
    // through MakeKey.
    ASSERT_EQ(key.GetKeySymm()->SetKey(Hex("2b7e151628aed2a6abf7158809cf4f3c").data(), 16), 0u);
    ASSERT_EQ(key.ECB_EncryptInit(1), 0u);
    std::vector<BYTE> in(20, 0x00), out;
    // 20 bytes with padding: the one-shot call passes 20 + 12 = 32 bytes to Once, Update sends its
    // one whole block to Multi and holds 4, and Final pads those 4 up to 16.
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return key.ECB_Encrypt(in.data(), 20, o, l); }, out), 0u);
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return key.ECB_EncryptUpdate(in.data(), 20, o, l); }, out), 0u);
    ASSERT_EQ(Drive([&](BYTE* o, ULONG* l) { return key.ECB_EncryptFinal(o, l); }, out), 0u);
    // Size queries and short calls never reach the device; the padded data does.
    EXPECT_EQ(key.calls, (std::vector<std::string>{"Once32", "Multi16", "Final16"}));
    // 32 + 16 + 16 = 64 output bytes, and the first input byte 0x00 comes back as 0xFF.
    EXPECT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[63], 0x0C ^ 0xFF) << "twelve bytes of padding after the 4 held back";
}

}  // namespace
