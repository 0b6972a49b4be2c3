// Session keys kept on the emulated Mass2 card: SM4 in ECB and CBC against OpenSSL, the commands
// and ids they send, the one-shot in several commands, and what the key needs to live on.
#include <gtest/gtest.h>

#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "tests/tokenh_lib/session/SymmTestSupport.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass2/DeviceFactoriesMass2.h"
#include "tokenh_lib/mass2/ObjectKeySessionMass2.h"
#include "tokenh_lib/object/UpperLayerCalls.h"

using namespace symmtest;
using mass2test::Hex;

namespace {

// A fixed 16-byte key and IV shared by every test, one SM4 key and one block, so the OpenSSL
// reference can run on the same bytes the card holds.
const Bytes kKey = Pattern(16, 11);
const Bytes kIv = Pattern(16, 12);

// Each test gets a fresh emulated card registered under kName; no device exists until Connect, so
// a test can change card settings before it connects.
class Mass2Keys : public ::testing::Test {
protected:
    static constexpr const char* kName = "/dev/telvar3";
    void SetUp() override { seam->AddNode(kName, emu::InquiryMass2(), node.Handler()); }
    void TearDown() override {
        // The device is null when a test stopped before Connect made it; this release balances the
        // AddRef in Connect.
        if (device) device->Release();
    }
    // Connects; the card's largest command data length is read here.
    void Connect(uint16_t maxDataLength = 0x0800) {
        // Set before the device is made and connected, which is when it is read; the default
        // 0x0800 is 2048 bytes.
        card.maxDataLength = maxDataLength;
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        // Connecting sends commands of its own; clearing them leaves only the test's commands in
        // card.received.
        card.received.clear();
    }
    // The tests rely on the device's symmetric factory being the Mass2 one.
    FactoryKeySymmMass2& Factory() { return *dynamic_cast<FactoryKeySymmMass2*>(device->GetFactoryKeySymm()); }
    ObjectKeySessionBase* Import(uint32_t alg) { return Factory().Create(kKey.data(), alg); }
    // Drains what the card received, so each call returns only the commands sent since the
    // previous call.
    std::vector<std::string> Sent() {
        std::vector<std::string> s;
        for (auto& a : card.received) s.push_back(Hex(a));
        card.received.clear();
        return s;
    }

    emu::ScopedEmuSeam seam;
    mass2emu::Mass2Card card;
    // Declared after card, so card is already built when node is made from it.
    mass2emu::Mass2CardNode node{card};
    CUKeyBase* device = nullptr;
};

TEST_F(Mass2Keys, Sm4EcbAndCbcMatchOpenSslOnTheCard) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const struct {
        uint32_t alg;
        ULONG padding;
        size_t length;
    } cases[] = {{0x401, 1, 45}, {0x401, 0, 64}, {0x402, 1, 45},  {0x402, 0, 96},
                 {0x402, 1, 32}, {0x410, 0, 48}, {0x402, 1, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.alg << " pad " << c.padding << " len " << std::dec
                                        << c.length);
        // Own takes the key, so each case's card key is destroyed at the end of its iteration.
        auto key = Own(Import(c.alg));
        ASSERT_TRUE(key);
        const Bytes plain = Pattern(c.length, static_cast<unsigned>(c.length));
        const Struct_BLOCKCIPHERPARAM p = Param(kIv, c.padding);
        // The reference takes only the low byte of the algorithm; for example, 0x402 & 0xFF gives
        // 0x02.
        const Bytes expect = Sm4Reference(c.alg & 0xFF, kKey, kIv, plain, true, c.padding != 0);
        Bytes cipher, back, pieces;
        ASSERT_EQ(0u, OneShot(*key.get(), true, p, plain, cipher));
        EXPECT_EQ(expect, cipher);
        ASSERT_EQ(0u, OneShot(*key.get(), false, p, cipher, back));
        EXPECT_EQ(plain, back);
        // Each seed splits the same data into pieces with 40, or 700 for the 5000-byte case, as
        // the piece size; work done in pieces in either direction must equal the one-shot result.
        for (unsigned seed = 1; seed <= 2; ++seed) {
            ASSERT_EQ(0u, Pieces(*key.get(), true, p, plain, pieces, seed, c.length > 1000 ? 700 : 40));
            EXPECT_EQ(expect, pieces);
            ASSERT_EQ(0u, Pieces(*key.get(), false, p, cipher, pieces, seed, c.length > 1000 ? 700 : 40));
            EXPECT_EQ(plain, pieces);
        }
    }
}

TEST_F(Mass2Keys, OneShotGoesInChunksThatEndTheOperationOnce) {
    // With a largest command data length of 255 a chunk is 224 bytes.
    ASSERT_NO_FATAL_FAILURE(Connect(255));
    auto key = Own(Import(0x401));
    ASSERT_TRUE(key);
    // Drains the import command so that only the encryption's commands are counted.
    Sent();
    const Bytes plain = Pattern(1024, 5);
    Bytes cipher;
    ASSERT_EQ(0u, OneShot(*key.get(), true, Param({}, 0), plain, cipher));
    EXPECT_EQ(Sm4Reference(0x01, kKey, {}, plain, true, false), cipher);
    std::vector<std::string> sent = Sent();
    // One init, then 1024 = 4 × 224 + 128 bytes of data: four updates and one final.
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ("80A40000", sent[0].substr(0, 8));
    // Four updates of 224 bytes and one final of 128, each with the three ids in front.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(
            "80A8000000"
            "00E6"
            "FFFFFFFF0011",
            sent[i].substr(0, 26))
            << i;
    // 0x0086 = 134 is the final's 128 bytes plus the 6 id bytes, just as each update's 0x00E6 =
    // 230 is 224 plus 6.
    EXPECT_EQ(
        "80AA000000"
        "0086"
        "FFFFFFFF0011",
        sent[5].substr(0, 26));
    // Data of one chunk goes in one one-shot command.
    ASSERT_EQ(0u, OneShot(*key.get(), true, Param({}, 0), Bytes(224, 3), cipher));
    sent = Sent();
    // The init and a single 80A6 command, whose 0x00E6 again counts 224 data bytes plus 6 id
    // bytes.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(
        "80A6000000"
        "00E6",
        sent[1].substr(0, 14));
}

TEST_F(Mass2Keys, DeviceKeyIsNamedWithoutContainerAndDestroyedByItsId) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    auto key = Own(Import(0x402));
    ASSERT_TRUE(key);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    // The import carries the algorithm word 00000402, then 0010, which is 16, the length of the
    // key bytes that follow.
    EXPECT_EQ(
        "80A3000000001600000402"
        "0010" +
            Hex(kKey) + "0002",
        sent[0]);
    ASSERT_EQ(1u, card.sessionKeys.size());
    // Padding is asked for, but the host pads: the card is told to pad nothing.
    ASSERT_EQ(0u, key->EncryptInit(Param(kIv, 1)));
    sent = Sent();
    ASSERT_EQ(1u, sent.size());
    // 0x0024 = 36 bytes: 6 of ids (FFFF for both application and container, then the card's key id
    // 0011), 4 of algorithm, 2 of IV length, 16 of IV and 8 of zeros.
    EXPECT_EQ(
        "80A4000000"
        "0024"
        "FFFF"
        "FFFF"
        "0011"
        "00000402"
        "0010" +
            Hex(kIv) +
            "00000000"
            "00000000",
        sent[0]);
    // Dropping the host object destroys the card key with one command that names only its id 0011.
    key.reset();
    EXPECT_EQ((std::vector<std::string>{"80C5000000000200110000"}), Sent());
    EXPECT_TRUE(card.sessionKeys.empty());
}

TEST_F(Mass2Keys, ContainerKeyHoldsItsIdsAndDevice) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The key is put on the card directly, bound to application 0x0101 and container 0x0002, so
    // the host object below has to be bound to those ids by hand.
    const uint16_t cardId = card.NewSessionKey(0x402, kKey, 0x0101, 0x0002);
    ASSERT_NE(0, cardId);
    auto key = Own(Factory().Create(0x402));
    ASSERT_TRUE(key);
    key->SetContainer(0x0101, 0x0002);
    key->SetKeyId(cardId);
    EXPECT_TRUE(Sent().empty()) << "making the host object sends nothing";
    // The key needs neither the caller's device reference nor any container object.
    const uintptr_t handle = device->GetSafeHandle();
    device->Release();
    // Set to null so that TearDown does not release the device a second time.
    device = nullptr;
    ASSERT_NE(nullptr, CBaseObject::FindInstanceByHandle(handle));
    const Bytes plain = Pattern(70, 9);
    Bytes cipher;
    ASSERT_EQ(0u, OneShot(*key.get(), true, Param(kIv, 1), plain, cipher));
    EXPECT_EQ(Sm4Reference(0x02, kKey, kIv, plain, true, true), cipher);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(2u, sent.size());
    // The 12 characters after the second command's 14-character header hold the application,
    // container and key ids, where a device key has FFFF twice.
    EXPECT_EQ("010100020011", sent[1].substr(14, 12));
    key.reset();
    // A container key is destroyed by an 80C4 command that carries all three ids.
    EXPECT_EQ((std::vector<std::string>{"80C40000000006"
                                        "0101"
                                        "0002"
                                        "0011"}),
              Sent());
    EXPECT_TRUE(card.sessionKeys.empty());
    // The key held the last reference to the device, so destroying the key ends the device as
    // well.
    EXPECT_EQ(nullptr, CBaseObject::FindInstanceByHandle(handle));
}

TEST_F(Mass2Keys, ObjectModelMakesCardKeysThroughTheUpperLayer) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const uint16_t cardId = card.NewSessionKey(0x401, kKey, 0x0101, 0x0002);
    uintptr_t handle = 0;
    // The upper layer wraps a key that is already on the card in a host object; nothing is sent,
    // as checked below.
    ASSERT_EQ(0u, UpperLayer().MakeMass2SessionKey(device->GetSafeHandle(), 0x0101, 0x0002, cardId, 0x401, &handle));
    auto* key = dynamic_cast<ObjectKeySessionMass2*>(CBaseObject::FindInstanceByHandle(handle));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(0x0101, key->GetAppId());
    EXPECT_EQ(0x0002, key->GetConId());
    EXPECT_EQ(cardId, key->GetKeyId());
    // Algorithm 0x201 is refused even with a valid device and valid ids.
    EXPECT_EQ(static_cast<uint32_t>(SAR_NOTSUPPORTYETERR),
              UpperLayer().MakeMass2SessionKey(device->GetSafeHandle(), 0x0101, 0x0002, cardId, 0x201, &handle));
    EXPECT_TRUE(Sent().empty());
    CBaseObject::CloseHandle(key->GetSafeHandle());
    // Closing the handle destroys the card key with one command.
    EXPECT_EQ(1u, Sent().size());
    EXPECT_TRUE(card.sessionKeys.empty());
}

TEST_F(Mass2Keys, FactoryRefusesBeforeSendingAndKeepsTheReason) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(nullptr, Import(0x201));
    EXPECT_EQ(nullptr, Factory().Create(0x202));
    EXPECT_EQ(static_cast<uint32_t>(SAR_NOTSUPPORTYETERR), Factory().GetLastError());
    EXPECT_TRUE(Sent().empty());
    // A key the card refuses leaves no host object and nothing to destroy.
    card.faults.statusFor[0xA3] = 0x6A80;
    EXPECT_EQ(nullptr, Import(0x401));
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), Factory().GetLastError());
    EXPECT_EQ(1u, Sent().size());
    card.faults.statusFor.clear();
    // Null key bytes are refused on the host, and nothing is sent.
    EXPECT_EQ(nullptr, Factory().Create(nullptr, 0x401));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass2Keys, Sm1RoundTripsOnTheCard) {
    // SM1 has no public definition: the card's placeholder gives round trips and the commands.
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (uint32_t alg : {0x101u, 0x102u}) {
        auto key = Own(Import(alg));
        ASSERT_TRUE(key);
        Sent();
        const Bytes plain = Pattern(33, alg);
        Bytes cipher, back;
        ASSERT_EQ(0u, OneShot(*key.get(), true, Param(kIv, 1), plain, cipher));
        // 33 bytes padded to whole 16-byte blocks become 48.
        EXPECT_EQ(48u, cipher.size());
        // The placeholder's output differs from SM4's under the same key, IV and mode byte.
        EXPECT_NE(Sm4Reference(alg & 0xFF, kKey, kIv, plain, true, true), cipher);
        ASSERT_EQ(0u, OneShot(*key.get(), false, Param(kIv, 1), cipher, back));
        EXPECT_EQ(plain, back);
        const std::vector<std::string> sent = Sent();
        // An init and a one-shot command for each direction.
        ASSERT_EQ(4u, sent.size());
        // Offset 26 skips the 14-character header and the 12 characters of ids, which lands on the
        // algorithm word.
        EXPECT_EQ(alg == 0x101 ? "00000101" : "00000102", sent[0].substr(26, 8));
    }
}

TEST_F(Mass2Keys, CfbAndOfbHaveNoHostCipher) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (uint32_t alg : {0x404u, 0x408u}) {
        auto key = Own(Import(alg));
        ASSERT_TRUE(key);
        Sent();
        // An 8-byte IV is refused, while the 16-byte IV below is accepted.
        EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), key->EncryptInit(Param(Bytes(8, 1), 0, 128)));
        ASSERT_EQ(0u, key->EncryptInit(Param(kIv, 0, 128)));
        Bytes out;
        ULONG n = 0;
        const Bytes data(16, 1);
        // The length query with null output succeeds; only producing output is refused, and no
        // command reaches the card for either step.
        ASSERT_EQ(0u, key->Encrypt(data.data(), 16, nullptr, &n));
        out.resize(n);
        EXPECT_EQ(static_cast<ULONG>(SAR_NOTSUPPORTYETERR), key->Encrypt(data.data(), 16, out.data(), &n));
        EXPECT_TRUE(Sent().empty());
    }
}

TEST_F(Mass2Keys, CardAnswersAreCheckedAndFailuresPassed) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    auto key = Own(Import(0x401));
    ASSERT_TRUE(key);
    Bytes out;
    // The one-shot's answer is cut to 15 bytes for 16 sent, which breaks its layout.
    card.faults.truncateTo[0xA6] = 15;
    EXPECT_EQ(mass2test::kMalformed, OneShot(*key.get(), true, Param({}, 0), Bytes(16, 1), out));
    card.faults.truncateTo.clear();
    card.faults.answerFor[0xA8] = Bytes(48, 0);  // more than the 32 bytes sent
    // An update's answer that is longer than the data sent is reported the same way.
    EXPECT_EQ(mass2test::kMalformed, Pieces(*key.get(), true, Param({}, 0), Bytes(32, 1), out, 1, 32));
    card.faults.answerFor.clear();
    // A status error on 0xAC is passed up from DecryptInit as SAR_FAIL.
    card.faults.statusFor[0xAC] = 0x6A80;
    EXPECT_EQ(static_cast<ULONG>(SAR_FAIL), key->DecryptInit(Param({}, 0)));
}

TEST_F(Mass2Keys, FinalsAfterUpdates) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    auto key = Own(Import(0x402));
    ASSERT_TRUE(key);
    const Bytes data = Pattern(32, 4);
    Bytes out(64);
    ULONG n = 64;
    ASSERT_EQ(0u, key->EncryptInit(Param(kIv, 0)));
    ASSERT_EQ(0u, key->EncryptUpdate(data.data(), 32, out.data(), &n));
    // Two whole blocks without padding come back in full from the update.
    EXPECT_EQ(32u, n);
    Sent();
    // Everything went out with the update: the final sends nothing and gives nothing.
    n = 64;
    ASSERT_EQ(0u, key->EncryptFinal(out.data(), &n));
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(Sent().empty());
    // A partial block at the end is an error, not a shorter result.
    ASSERT_EQ(0u, key->EncryptInit(Param(kIv, 0)));
    n = 64;
    // 20 bytes is one block plus 4 left over; that leftover is what makes the final fail.
    ASSERT_EQ(0u, key->EncryptUpdate(data.data(), 20, out.data(), &n));
    n = 64;
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), key->EncryptFinal(out.data(), &n));
}

}  // namespace
