// Session keys whose cipher runs on the host: the modes against OpenSSL's SM4, pieces against the
// one-shot, the factories' choice of cipher, and SM1 and SSF33 blocks sent to a device.
#include <gtest/gtest.h>

#include <functional>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "tests/tokenh_lib/session/SymmTestSupport.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/factory/FactoryKeySymmMemory.h"

using namespace symmtest;

namespace {

// The reference cipher in CheckModes uses kKey, so every key under test must be created from these
// same bytes.
const Bytes kKey = Pattern(16, 1);
const Bytes kIv = Pattern(16, 2);

// A connected emulated Mass1 key (its device factory makes the keys of the Mass0 family shape).
class SymmOnMass1 : public ::testing::Test {
protected:
    static constexpr const char* kName = "/dev/zqw_sk_ukey9";
    // The emulated node is registered under kName before createInstance looks it up. The commands
    // sent during Connect are cleared, so tests see only the commands that key operations send.
    void SetUp() override {
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        card.received.clear();
    }
    void TearDown() override {
        if (device) device->Release();
    }
    ObjectKeySessionBase* Make(const Bytes& key, uint32_t alg) {
        return device->GetFactoryKeySymm()->Create(key.data(), alg);
    }

    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
    CUKeyBase* device = nullptr;
};

// The low byte of alg selects the mode given to Sm4Reference. A feedBits of 0 is used for block
// modes, and any nonzero padding means PKCS#5 padding.
struct ModeCase {
    uint32_t alg;
    unsigned feedBits;
    ULONG padding;
    size_t length;
};

// The cases cover lengths that are not whole blocks with padding, whole blocks without padding,
// and a single byte padded to one CBC block. Streams use 128-bit and 8-bit feedback. Sm4Reference
// checks 0x410 as plain CBC, because it maps every mode other than 0x01, 0x04 and 0x08 to CBC.
const ModeCase kModes[] = {
    {0x401, 0, 1, 45},   {0x401, 0, 0, 64}, {0x401, 0, 1, 48},   {0x402, 0, 1, 45}, {0x402, 0, 0, 96},
    {0x402, 0, 1, 1},    {0x410, 0, 0, 32}, {0x404, 128, 0, 45}, {0x404, 8, 0, 37}, {0x404, 128, 1, 30},
    {0x408, 128, 0, 45}, {0x408, 8, 0, 37}, {0x408, 128, 1, 30},
};

// Every mode on one key: the one-shot matches OpenSSL both ways, and Init/Update/Final in random
// pieces gives the same bytes as the one-shot.
void CheckModes(const std::function<ObjectKeySessionBase*(uint32_t)>& make) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(testing::Message() << std::hex << c.alg << " feed " << std::dec << c.feedBits << " pad "
                                        << c.padding << " len " << c.length);
        auto key = Own(make(c.alg));
        ASSERT_TRUE(key);
        // Seeding with length plus alg gives each case a different plaintext.
        const Bytes plain = Pattern(c.length, static_cast<unsigned>(c.length + c.alg));
        const Struct_BLOCKCIPHERPARAM p = Param(kIv, c.padding, c.feedBits);
        const uint32_t mode = c.alg & 0xFF;
        const Bytes expect = Sm4Reference(mode, kKey, kIv, plain, true, c.padding != 0, c.feedBits);
        Bytes cipher, back;
        ASSERT_EQ(0u, OneShot(*key.get(), true, p, plain, cipher));
        EXPECT_EQ(expect, cipher);
        ASSERT_EQ(0u, OneShot(*key.get(), false, p, cipher, back));
        EXPECT_EQ(plain, back);
        // Each seed splits the data into different pieces. The decrypting pass takes the one-shot
        // cipher text, so both directions are checked against the same bytes.
        for (unsigned seed = 1; seed <= 3; ++seed) {
            Bytes pieces;
            ASSERT_EQ(0u, Pieces(*key.get(), true, p, plain, pieces, seed));
            EXPECT_EQ(expect, pieces);
            ASSERT_EQ(0u, Pieces(*key.get(), false, p, cipher, pieces, seed));
            EXPECT_EQ(plain, pieces);
        }
    }
}

TEST(HostSessionKey, Sm4InEveryModeMatchesOpenSsl) {
    CheckModes([](uint32_t alg) { return FactoryKeySymmMemory::Instance().Create(kKey.data(), alg); });
}

TEST_F(SymmOnMass1, Sm4KeysOfTheDeviceRunOnTheHost) {
    // The device factory's SM4 keys must compute on the host, so the card receives no command
    // across all modes.
    CheckModes([this](uint32_t alg) { return Make(kKey, alg); });
    EXPECT_TRUE(card.received.empty());
}

TEST(HostSessionKey, HostFactoryServesSm4Only) {
    // SM1 and SSF33 exist only on the keys: no host stand-in (least of all single DES) is made.
    const struct {
        uint32_t alg;
        bool made;
    } cases[] = {{0x401, true},  {0x410, true},  {0x103, false}, {0x102, false},
                 {0x201, false}, {0x202, false}, {0x801, false}, {0x001, false}};
    for (const auto& c : cases) {
        auto key = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), c.alg));
        EXPECT_EQ(c.made, static_cast<bool>(key)) << std::hex << c.alg;
    }
    EXPECT_EQ(nullptr, FactoryKeySymmMemory::Instance().Create(nullptr, 0x401));
}

TEST(HostSessionKey, UnknownModeIsMadeButRunsNothing) {
    // A key is made for 0x403, but its inits and operations all return SAR_NOTSUPPORTYETERR.
    auto key = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), 0x403));
    ASSERT_TRUE(key);
    const Bytes data(32, 1);
    Bytes out(64);
    ULONG n = 64;
    EXPECT_EQ(static_cast<ULONG>(SAR_NOTSUPPORTYETERR), key->EncryptInit(Param(kIv, 0)));
    EXPECT_EQ(static_cast<ULONG>(SAR_NOTSUPPORTYETERR), key->DecryptInit(Param(kIv, 0)));
    EXPECT_EQ(static_cast<ULONG>(SAR_NOTSUPPORTYETERR), key->Encrypt(data.data(), 32, out.data(), &n));
    EXPECT_EQ(static_cast<ULONG>(SAR_NOTSUPPORTYETERR), key->DecryptFinal(out.data(), &n));
}

// Without padding, an Update over 20 bytes writes one 16-byte block and keeps 4. Final then fails
// on those 4 bytes. Each call writes n, so n is reset to 64 before the next one.
TEST(HostSessionKey, FinalWithAPartialBlockIsAnErrorWithoutPadding) {
    for (uint32_t alg : {0x401u, 0x402u}) {
        auto key = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), alg));
        ASSERT_TRUE(key);
        const Bytes data = Pattern(20, 3);
        Bytes out(64);
        ULONG n = 64;
        ASSERT_EQ(0u, key->EncryptInit(Param(kIv, 0)));
        ASSERT_EQ(0u, key->EncryptUpdate(data.data(), 20, out.data(), &n));
        EXPECT_EQ(16u, n);
        n = 64;
        EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), key->EncryptFinal(out.data(), &n)) << std::hex << alg;
        // Decryption: 20 bytes of ciphertext leave 4 behind.
        ASSERT_EQ(0u, key->DecryptInit(Param(kIv, 0)));
        n = 64;
        ASSERT_EQ(0u, key->DecryptUpdate(data.data(), 20, out.data(), &n));
        n = 64;
        EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), key->DecryptFinal(out.data(), &n)) << std::hex << alg;
        // The one-shot refuses what is not whole blocks.
        n = 64;
        ASSERT_EQ(0u, key->EncryptInit(Param(kIv, 0)));
        EXPECT_EQ(static_cast<ULONG>(SAR_INDATA_NOT_WHOLE_BLOCKS), key->Encrypt(data.data(), 20, out.data(), &n));
    }
}

TEST(HostSessionKey, InitChecksTheParameters) {
    auto cfb = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), 0x404));
    auto cbc = Own(FactoryKeySymmMemory::Instance().Create(kKey.data(), 0x402));
    ASSERT_TRUE(cfb && cbc);
    // CFB with 128-bit feedback refuses an 8-byte IV. An IVLen of 33, or one with the top bit set,
    // is refused by both CBC inits.
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), cfb->EncryptInit(Param(Bytes(8, 1), 0, 128)));
    Struct_BLOCKCIPHERPARAM tooLong = Param(kIv, 0);
    tooLong.IVLen = 33;
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), cbc->EncryptInit(tooLong));
    tooLong.IVLen = 0x80000000u;
    EXPECT_EQ(static_cast<ULONG>(SAR_INDATALENERR), cbc->DecryptInit(tooLong));
    // Any padding type other than 0 pads.
    Bytes a, b;
    // Padding types 1 and 0x100 give the same cipher text, so only zero means no padding.
    ASSERT_EQ(0u, OneShot(*cbc.get(), true, Param(kIv, 1), Bytes(5, 7), a));
    ASSERT_EQ(0u, OneShot(*cbc.get(), true, Param(kIv, 0x100), Bytes(5, 7), b));
    EXPECT_EQ(a, b);
}

TEST_F(SymmOnMass1, Sm1AndSsf33BlocksGoToTheDeviceOneByOne) {
    // SM1 and SSF33 have no public definition: round trips, and one device command per block.
    for (uint32_t alg : {0x101u, 0x102u, 0x201u, 0x202u}) {
        SCOPED_TRACE(testing::Message() << std::hex << alg);
        auto key = Own(Make(kKey, alg));
        ASSERT_TRUE(key);
        const Bytes plain = Pattern(40, alg);
        Bytes cipher, back;
        // With padding, 40 bytes become 48, which is three 16-byte blocks. The card records three
        // commands, one per block, and the decryption must restore the plaintext.
        ASSERT_EQ(0u, OneShot(*key.get(), true, Param(kIv, 1), plain, cipher));
        EXPECT_EQ(48u, cipher.size());
        EXPECT_EQ(3u, card.received.size());
        ASSERT_EQ(0u, OneShot(*key.get(), false, Param(kIv, 1), cipher, back));
        EXPECT_EQ(plain, back);
        card.received.clear();
    }
    // A device failure comes back from the operation that asked for the block.
    auto key = Own(Make(kKey, 0x101));
    ASSERT_TRUE(key);
    // With this fault added to the card, a one-shot over one 16-byte block returns SAR_FAIL from
    // the operation itself.
    card.AddFault({0x88, mass1emu::Fault::TruncateData, 0, 15, 1});
    Bytes out;
    EXPECT_EQ(static_cast<ULONG>(SAR_FAIL), OneShot(*key.get(), true, Param(kIv, 0), Bytes(16, 1), out));
}

TEST_F(SymmOnMass1, DeviceKeysFactoryRefusesOtherCiphers) {
    // Ciphers other than SM4, SM1 and SSF33, such as 0x801 or 0x10000, and null key data, give no
    // key.
    EXPECT_EQ(nullptr, Make(kKey, 0x801));
    EXPECT_EQ(nullptr, Make(kKey, 0x10000));
    EXPECT_EQ(nullptr, device->GetFactoryKeySymm()->Create(nullptr, 0x401));
}

TEST_F(SymmOnMass1, AKeyKeepsItsDeviceAlive) {
    auto key = Own(Make(kKey, 0x101));
    ASSERT_TRUE(key);
    // After the caller's reference is dropped, the handle still finds the device, so the key must
    // hold its own reference. Releasing the key drops the last one, and the lookup then fails.
    const uintptr_t handle = device->GetSafeHandle();
    device->Release();  // the caller's reference
    device = nullptr;
    ASSERT_NE(nullptr, CBaseObject::FindInstanceByHandle(handle));
    Bytes cipher;
    EXPECT_EQ(0u, OneShot(*key.get(), true, Param(kIv, 1), Bytes(3, 9), cipher));
    key.reset();
    EXPECT_EQ(nullptr, CBaseObject::FindInstanceByHandle(handle));
}

}  // namespace
