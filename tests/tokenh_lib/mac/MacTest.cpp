// MAC objects: the CBC-MAC of host session keys against OpenSSL's SM4-CBC, in one call and in
// pieces, the keys and parameters it refuses; and the MAC of a session key on the Mass2 card.
#include <gtest/gtest.h>

#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "tests/tokenh_lib/session/SymmTestSupport.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/factory/FactoryKeySymmMemory.h"
#include "tokenh_lib/mac/ObjectMac.h"

using namespace symmtest;
using mass2test::Hex;

namespace {

// One fixed 16-byte key and IV are shared by every test here.
const Bytes kKey = Pattern(16, 21);
const Bytes kIv = Pattern(16, 22);

// The MAC as the SM4-CBC encryption of the data defines it: its last block.
Bytes ReferenceMac(const Bytes& iv, const Bytes& data) {
    // Takes the last 16 bytes of the reference SM4-CBC ciphertext over the same key, IV and data.
    Bytes c = Sm4Reference(0x02, kKey, iv, data, true, false);
    return Bytes(c.end() - 16, c.end());
}

CObjectRef<ObjectMacBase> MacOf(ObjectKeySessionBase& key) {
    EXPECT_NE(nullptr, key.GetFactoryMac());
    // A missing factory is recorded and yields an empty reference instead of a crash; the callers'
    // ASSERT_TRUE then stops the test.
    return Own(key.GetFactoryMac() ? key.GetFactoryMac()->Create() : nullptr);
}

ULONG MacInOnce(ObjectMacBase& mac, const Bytes& data, Bytes& out) {
    out.assign(16, 0);
    ULONG n = 16;
    ULONG rc = mac.MacDo(data.data(), static_cast<ULONG>(data.size()), out.data(), &n);
    // The output is cut to the length MacDo reports, so a wrong length shows up in the comparison.
    out.resize(n);
    return rc;
}

// Updates over the given piece lengths, then the final.
ULONG MacInPieces(ObjectMacBase& mac, const Bytes& data, const std::vector<size_t>& pieces, Bytes& out) {
    // at walks through data, so the pieces must sum to no more than data.size(). The first failing
    // update returns its code, and no final is called.
    size_t at = 0;
    for (size_t n : pieces) {
        ULONG rc = mac.MacDoUpdate(data.data() + at, static_cast<ULONG>(n));
        if (rc != SAR_OK) return rc;
        at += n;
    }
    out.assign(16, 0);
    ULONG n = 16;
    ULONG rc = mac.MacDoFinal(out.data(), &n);
    out.resize(n);
    return rc;
}

TEST(HostMac, IsTheLastBlockOfSm4CbcForEcbCbcAndMacKeys) {
    const Bytes data = Pattern(80, 23);
    // Each algorithm id is tried with a zero IV and a nonzero IV. The pieces 1+15+16+7+41 = 80
    // cross block edges, so the MAC must carry partial blocks from one update to the next.
    for (uint32_t alg : {0x401u, 0x402u, 0x410u}) {
        for (const Bytes& iv : {Bytes(16, 0), kIv}) {
            SCOPED_TRACE(testing::Message() << std::hex << alg << " iv " << Hex(iv));
            auto key = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), alg));
            ASSERT_TRUE(key);
            auto mac = MacOf(*key.get());
            ASSERT_TRUE(mac);
            const Struct_BLOCKCIPHERPARAM p = Param(iv, 0);
            Bytes once, pieces;
            // MacInit before each run resets the chaining, so the runs do not affect one another.
            ASSERT_EQ(0u, mac->MacInit(&p));
            ASSERT_EQ(0u, MacInOnce(*mac.get(), Bytes(data.begin(), data.begin() + 32), once));
            EXPECT_EQ(ReferenceMac(iv, Bytes(data.begin(), data.begin() + 32)), once);
            ASSERT_EQ(0u, mac->MacInit(&p));
            ASSERT_EQ(0u, MacInPieces(*mac.get(), data, {20, 12}, pieces));
            EXPECT_EQ(once, pieces);
            ASSERT_EQ(0u, mac->MacInit(&p));
            ASSERT_EQ(0u, MacInPieces(*mac.get(), data, {1, 15, 16, 7, 41}, pieces));
            EXPECT_EQ(ReferenceMac(iv, data), pieces);
        }
    }
}

TEST(HostMac, RefusesStreamKeysPaddingAndBadLengths) {
    for (uint32_t alg : {0x404u, 0x408u}) {
        auto key = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), alg));
        ASSERT_TRUE(key);
        auto mac = MacOf(*key.get());
        ASSERT_TRUE(mac);
        const Struct_BLOCKCIPHERPARAM p = Param(kIv, 0);
        // These two algorithm ids are refused at init with a key-usage error.
        EXPECT_EQ(static_cast<ULONG>(SAR_KEYUSAGEERR), mac->MacInit(&p)) << std::hex << alg;
    }
    auto key = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), 0x402));
    ASSERT_TRUE(key);
    auto mac = MacOf(*key.get());
    ASSERT_TRUE(mac);
    const Struct_BLOCKCIPHERPARAM padded = Param(kIv, 1), p = Param(kIv, 0);
    // Param with 1 asks for padding, which MacInit refuses, as it refuses a null parameter.
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), mac->MacInit(&padded));
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), mac->MacInit(nullptr));
    ASSERT_EQ(0u, mac->MacInit(&p));
    const Bytes data = Pattern(32, 24);
    BYTE out[16];
    ULONG n = 16;
    // The data length must be a nonzero multiple of 16, so 15 and 0 are refused.
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), mac->MacDo(data.data(), 15, out, &n));
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), mac->MacDo(data.data(), 0, out, &n));
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), mac->MacDo(nullptr, 16, out, &n));
    n = 0;
    // A null output only reports the 16-byte size. A 15-byte buffer is too small and is told the
    // same 16.
    EXPECT_EQ(0u, mac->MacDo(data.data(), 32, nullptr, &n));
    EXPECT_EQ(16u, n);
    n = 15;
    EXPECT_EQ(static_cast<ULONG>(SAR_BUFFER_TOO_SMALL), mac->MacDo(data.data(), 32, out, &n));
    EXPECT_EQ(16u, n);
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), mac->MacDoUpdate(data.data(), 0));
    // Nothing fed: no block came out.
    ASSERT_EQ(0u, mac->MacInit(&p));
    n = 16;
    // A final without any update has no block to give and answers SAR_FAIL.
    EXPECT_EQ(static_cast<ULONG>(SAR_FAIL), mac->MacDoFinal(out, &n));
    // Data that end inside a block are not padded.
    ASSERT_EQ(0u, mac->MacInit(&p));
    // 20 bytes are one block plus 4. The size query still succeeds, but the real final refuses the
    // 4 left-over bytes rather than padding them.
    ASSERT_EQ(0u, mac->MacDoUpdate(data.data(), 20));
    n = 0;
    EXPECT_EQ(0u, mac->MacDoFinal(nullptr, &n));
    EXPECT_EQ(16u, n);
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), mac->MacDoFinal(out, &n));
}

TEST(HostMac, KeepsItsKeyAlive) {
    ObjectKeySessionBase* raw = FactoryKeySymmMemory::Instance().Create(kKey.data(), 0x402);
    ASSERT_NE(nullptr, raw);
    raw->AddRef();
    const uintptr_t handle = raw->GetSafeHandle();
    CObjectRef<ObjectMacBase> mac(Own(raw->GetFactoryMac()->Create()));
    ASSERT_TRUE(mac);
    // After the caller's Release, the key must still be found by its handle, because the MAC holds
    // its own reference. Once the MAC is reset, the key is gone.
    raw->Release();  // the caller closes the key's handle
    ASSERT_NE(nullptr, CBaseObject::FindInstanceByHandle(handle));
    const Struct_BLOCKCIPHERPARAM p = Param(kIv, 0);
    Bytes out;
    ASSERT_EQ(0u, mac->MacInit(&p));
    ASSERT_EQ(0u, MacInOnce(*mac.get(), Bytes(16, 5), out));
    EXPECT_EQ(ReferenceMac(kIv, Bytes(16, 5)), out);
    mac.reset();
    EXPECT_EQ(nullptr, CBaseObject::FindInstanceByHandle(handle));
}

// Registers an emulated Mass2 card under the name, connects the device and makes the session key
// and its MAC on the card. The commands received during setup are then cleared.
class CardMac : public ::testing::Test {
protected:
    static constexpr const char* kName = "/dev/telvar4";
    void SetUp() override {
        seam->AddNode(kName, emu::InquiryMass2(), node.Handler());
        card.maxDataLength = 255;  // chunks of 224 bytes
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        key = Own(device->GetFactoryKeySymm()->Create(kKey.data(), 0x402));
        ASSERT_TRUE(key);
        mac = MacOf(*key.get());
        ASSERT_TRUE(mac);
        card.received.clear();
    }
    void TearDown() override {
        // Releases the MAC, then the key, then the device.
        mac.reset();
        key.reset();
        if (device) device->Release();
    }
    // Returns each received command as hex and clears the record, so each call shows only the
    // commands sent since the last one.
    std::vector<std::string> Sent() {
        std::vector<std::string> s;
        for (auto& a : card.received) s.push_back(Hex(a));
        card.received.clear();
        return s;
    }

    emu::ScopedEmuSeam seam;
    mass2emu::Mass2Card card;
    mass2emu::Mass2CardNode node{card};
    CUKeyBase* device = nullptr;
    CObjectRef<ObjectKeySessionBase> key;
    CObjectRef<ObjectMacBase> mac;
};

TEST_F(CardMac, MatchesSm4CbcAndSendsWholeChunks) {
    const Struct_BLOCKCIPHERPARAM p = Param(kIv, 0);
    const Bytes data = Pattern(448, 25);
    Bytes out;
    ASSERT_EQ(0u, mac->MacInit(&p));
    ASSERT_EQ(0u, MacInPieces(*mac.get(), data, {448}, out));
    EXPECT_EQ(ReferenceMac(kIv, data), out);
    std::vector<std::string> sent = Sent();
    // The card's MAC session runs on the MAC mode of the key's cipher; 448 bytes are two whole
    // chunks and no empty command; the end command carries only the ids.
    ASSERT_EQ(4u, sent.size());
    // The first command opens the MAC session and carries the IV.
    EXPECT_EQ(
        "80BC000000"
        "0024"
        "FFFFFFFF0011"
        "00000410"
        "0010" +
            Hex(kIv) +
            "00000000"
            "00000000",
        sent[0]);
    // Only the header and the length 0x00E6 of each chunk command are checked, not the data bytes.
    EXPECT_EQ(
        "80C0000000"
        "00E6",
        sent[1].substr(0, 14));
    EXPECT_EQ(
        "80C0000000"
        "00E6",
        sent[2].substr(0, 14));
    EXPECT_EQ("80C20000000006FFFFFFFF00110000", sent[3]);
    // The MAC can be initialised again after the end command. 48 bytes, less than a chunk, must
    // still match the reference.
    ASSERT_EQ(0u, mac->MacInit(&p));
    ASSERT_EQ(0u, MacInOnce(*mac.get(), Bytes(data.begin(), data.begin() + 48), out));
    EXPECT_EQ(ReferenceMac(kIv, Bytes(data.begin(), data.begin() + 48)), out);
}

TEST_F(CardMac, OutputRulesAndCardAnswers) {
    const Struct_BLOCKCIPHERPARAM p = Param(kIv, 0);
    ASSERT_EQ(0u, mac->MacInit(&p));
    // Discards the commands sent by MacInit.
    Sent();
    BYTE out[16];
    ULONG n = 0;
    EXPECT_EQ(0u, mac->MacDoFinal(nullptr, &n));
    EXPECT_EQ(16u, n);
    n = 8;
    // A buffer of 8 bytes is too small, and the call reports the 16 needed.
    EXPECT_EQ(static_cast<ULONG>(SAR_BUFFER_TOO_SMALL), mac->MacDo(out, 16, out, &n));
    EXPECT_EQ(16u, n);
    // On the card, a zero-length update succeeds and sends no command, unlike the host MAC, which
    // refuses it.
    EXPECT_EQ(0u, mac->MacDoUpdate(out, 0));
    EXPECT_TRUE(Sent().empty());
    ASSERT_EQ(0u, mac->MacDoUpdate(out, 16));
    // The card's answer to the 0xC2 end command is cut to 8 bytes, and MacDoFinal must report
    // kMalformed.
    card.faults.truncateTo[0xC2] = 8;
    n = 16;
    EXPECT_EQ(mass2test::kMalformed, mac->MacDoFinal(out, &n));
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), mac->MacInit(nullptr));
}

}  // namespace
