// The Mass1 family end to end: a device name carrying the family keyword becomes a connected
// device object whose frames reach the emulated key on an emulated SCSI-generic node.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "algrithm/skf_blobs.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "tokenh_lib/mass1/UKeyMass1.h"
#include "util/ErrorCodes.h"

namespace {

const char kName[] = "/dev/zqw_sk_ukey7";
const char kAdmin[] = "12345678";
const char kUser[] = "11223344";

class Mass1Device : public ::testing::Test {
protected:
    void SetUp() override {
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        ASSERT_EQ(0u, device->lock(kLockWaitForever));
    }
    void TearDown() override {
        if (device) {
            device->unlock();
            device->Release();
        }
    }
    // Initialises the key, authenticates as its owner and creates one application.
    void Personalise() {
        ASSERT_EQ(0u, device->PerformInitDev("SER42"));
        Authenticate();
        ASSERT_EQ(0u, device->PerformCreateApp("Default", kAdmin, 6, kUser, 5, 0xFF));
        card.received.clear();
    }
    // The owner's device authentication with the device key the library writes by default.
    void Authenticate() {
        std::vector<unsigned char> challenge;
        ASSERT_EQ(0u, device->PerformGenRandom(8, challenge));
        mass1emu::Bytes crypt;
        ASSERT_TRUE(mass1emu::Des3Ecb(Unhex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), challenge, true, crypt));
        ASSERT_EQ(0u, device->PerformDevAuth(crypt.data(), 8));
    }
    ULONG Verify(BYTE ref, const char* pin) {
        return pins.VerifyPIN(device, ref, pin, static_cast<unsigned>(std::strlen(pin)));
    }

    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    mass1emu::Mass1CardNode node{card};
    CUKeyBase* device = nullptr;
    CApduMgrMass1App app;
    CApduMgrMass1PIN pins;
};

TEST_F(Mass1Device, KeywordSelectsTheFamilyAndConnects) {
    auto* mass1 = dynamic_cast<CUKeyMass1*>(device);
    ASSERT_NE(nullptr, mass1);
    UKeyVersion v = device->GetVersion();
    EXPECT_EQ(0, v.hwMajor);
    EXPECT_EQ(1, v.hwMinor);
    EXPECT_EQ(0, v.fwMajor);
    EXPECT_EQ(2, v.fwMinor);
    // A blank key has no token information: the connect succeeds with no label.
    std::vector<unsigned char> label;
    device->GetLabel(label);
    EXPECT_TRUE(label.empty());
    EXPECT_STREQ("", mass1->GetSerailNumber());
    // Every frame went out with the family's vendor pair.
    for (const auto& cmd : seam->VendorCommands(kName)) {
        ASSERT_GE(cmd.cdb.size(), 2u);
        EXPECT_TRUE((cmd.cdb[0] == 0xF1 && cmd.cdb[1] == 0x3A) || (cmd.cdb[0] == 0xF2 && cmd.cdb[1] == 0x08));
    }
    EXPECT_EQ(0, node.Rejected());
    // The parts of the family's wiring.
    EXPECT_NE(nullptr, device->GetApduTransmit());
    EXPECT_NE(nullptr, dynamic_cast<FactoryKeySymmMass0*>(device->GetFactoryKeySymm()));
    EXPECT_NE(nullptr, dynamic_cast<FactoryHashMass0*>(device->GetFactoryHash()));
    EXPECT_EQ(device, mass1->GetApdu()->GetUKey());
}

TEST_F(Mass1Device, InitialiseCreateAndDescribe) {
    Personalise();
    unsigned int size = 0;
    ASSERT_EQ(0u, device->PerformEnumApp(nullptr, &size));
    std::vector<char> names(size);
    ASSERT_EQ(0u, device->PerformEnumApp(names.data(), &size));
    EXPECT_EQ(std::string("Default\0\0", 9), std::string(names.data(), size));
    EXPECT_EQ(SAR_APPLICATION_EXISTS, device->PerformCreateApp("Default", kAdmin, 6, kUser, 5, 0));

    ASSERT_EQ(0u, device->PerformWriteLabel("Office key"));
    Struct_DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(0u, device->PerformGetDeviceInfo(&info));
    EXPECT_STREQ("Office key", info.Label);
    EXPECT_STREQ("SER42", info.SerialNumber);
    EXPECT_EQ(1, info.HWVersion.minor);
    EXPECT_EQ(2, info.FirmwareVersion.minor);
    EXPECT_EQ(0xFFFFu - 0x5300u, ULONG(info.FreeSpace));

    // A new device object reads the label and serial number when they are first needed (they
    // lie in the master file, whose selection would end the log-ins on the key at connect).
    device->unlock();
    device->Release();
    device = CUKeyBase::createInstance(kName);
    ASSERT_NE(nullptr, device);
    device->AddRef();
    ASSERT_EQ(0u, device->Connect());
    ASSERT_EQ(0u, device->lock(kLockWaitForever));
    EXPECT_STREQ("", dynamic_cast<CUKeyMass1*>(device)->GetSerailNumber());
    ASSERT_EQ(0u, device->LoadDeviceInfoOnce());
    std::vector<unsigned char> label;
    device->GetLabel(label);
    EXPECT_EQ("Office key", std::string(label.begin(), label.end()));
    EXPECT_STREQ("SER42", dynamic_cast<CUKeyMass1*>(device)->GetSerailNumber());

    // The first object's owner's log-in ended with it: the owner authenticates again.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, device->PerformDeleteApp("Default"));
    Authenticate();
    ASSERT_EQ(0u, device->PerformDeleteApp("Default"));
    size = 16;
    ASSERT_EQ(0u, device->PerformEnumApp(names.data(), &size));
    EXPECT_EQ(1u, size);
}

// The road of one request: select the application, fetch a challenge, send the enciphered
// VERIFY, read the PIN state.
TEST_F(Mass1Device, VerifyPinRoad) {
    Personalise();
    seam->ClearCommands(kName);
    ASSERT_EQ(0u, app.SelectDF(device, 0x0100));
    ASSERT_EQ(0u, Verify(1, kUser));
    std::vector<unsigned char> state;
    ASSERT_EQ(0u, pins.GetPinState(device, 1, state));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x55}), state);

    // On the wire: SELECT, GET CHALLENGE, VERIFY, state query, each a 'C' frame sent with F1 3A
    // and answered on F2 08.
    auto cmds = seam->VendorCommands(kName);
    ASSERT_EQ(8u, cmds.size());
    const char* apdus[] = {"00A40000020100", "0084000008", "0420000108", "0020010102"};
    for (size_t i = 0; i < 4; ++i) {
        const auto& send = cmds[2 * i];
        EXPECT_EQ(0xF1, send.cdb[0]);
        EXPECT_EQ(0x3A, send.cdb[1]);
        ASSERT_GE(send.data.size(), 3u);
        EXPECT_EQ('C', send.data[0]);
        EXPECT_EQ(send.data.size() - 3, static_cast<size_t>(send.data[1] << 8 | send.data[2]));
        std::string apdu = EmuMass1Context::Hex(std::vector<uint8_t>(send.data.begin() + 3, send.data.end()));
        EXPECT_EQ(0u, apdu.rfind(apdus[i], 0)) << apdu;
        EXPECT_EQ(0xF2, cmds[2 * i + 1].cdb[0]);
        EXPECT_EQ(0x08, cmds[2 * i + 1].cdb[1]);
    }
}

TEST_F(Mass1Device, WrongPinCountsDownBlocksAndIsUnblocked) {
    Personalise();
    ASSERT_EQ(0u, app.SelectDF(device, 0x0100));
    for (ULONG left = 4;; --left) {
        ASSERT_EQ(0x63C0u | left, Verify(1, "00000000"));
        if (!left) break;
    }
    EXPECT_EQ(SAR_PIN_LOCKED, Verify(1, kUser));

    _DATA_BLOB admin{8, reinterpret_cast<unsigned char*>(const_cast<char*>(kAdmin))};
    unsigned char fresh[] = "654321";
    _DATA_BLOB newPin{6, fresh};
    ASSERT_EQ(0u, pins.PinReload(device, 1, &admin, &newPin));
    EXPECT_EQ(0u, Verify(1, "654321"));

    unsigned char changed[] = "a1b2c3d4";
    _DATA_BLOB oldPin{6, fresh}, next{8, changed};
    ASSERT_EQ(0u, pins.PinChange(device, 1, &oldPin, &next));
    EXPECT_EQ(0x63C4u, Verify(1, "654321"));
    EXPECT_EQ(0u, Verify(1, "a1b2c3d4"));
    std::vector<unsigned char> state;
    ASSERT_EQ(0u, pins.GetPinState(device, 1, state));
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x55}), state);
}

TEST_F(Mass1Device, FilesInEveryAddressingMode) {
    Personalise();
    // By short identifier of the master file, from inside the application directory.
    ASSERT_EQ(0u, app.SelectDF(device, 0x0100));
    std::vector<unsigned char> token;
    ASSERT_EQ(0u, CApduMgrMass1::ReadBinary(device, 1, 0xC0, 0, 122, token));
    EXPECT_EQ("VortanKey", std::string(token.begin() + 64, token.begin() + 73));
    // By short identifier of the application directory: object index 5.
    std::vector<unsigned char> index(210);
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<unsigned char>(i * 3);
    ASSERT_EQ(0u, CApduMgrMass1::UpdateBinary(device, 5, 0x80, 0, index));
    std::vector<unsigned char> back;
    ASSERT_EQ(0u, app.GetObjIndex(device, 0x0100, 5, back));
    EXPECT_EQ(index, back);
    // By identifier: a record file of 600 bytes.
    CApduMgrMass1BinaryFile files;
    std::vector<unsigned char> record(600);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i ^ 0x5A);
    ASSERT_EQ(0u, files.SaveFile(device, 0x0A01, record, 0xF0, 0xF0));
    back.clear();
    ASSERT_EQ(0u, files.LoadFile(device, 0x0A01, back));
    EXPECT_EQ(record, back);
    // Reading the privilege files shows the session's right.
    EXPECT_EQ(0xEFu, CApduMgrMass1::GetDeviceRight(device));
    ASSERT_EQ(0u, Verify(1, kUser));
    EXPECT_EQ(0x22u, CApduMgrMass1::GetDeviceRight(device));
}

TEST_F(Mass1Device, RandomNumbersAndUnofferedOperations) {
    Personalise();
    std::vector<unsigned char> r;
    ASSERT_EQ(0u, device->PerformGenRandom(21, r));
    EXPECT_EQ(21u, r.size());
    // A key without the block-cipher command refuses SM1; the one with it enciphers.
    unsigned char key[16] = {0}, in[16] = {0}, out[16], back[16];
    EXPECT_EQ(SAR_FAIL, device->PerformEnc_SM1(key, in, out));
    mass1emu::RegisterKeyHandlers(card);
    ASSERT_EQ(0u, device->PerformEnc_SM1(key, in, out));
    ASSERT_EQ(0u, device->PerformDec_SM1(key, out, back));
    EXPECT_EQ(0, std::memcmp(in, back, 16));
}

// The command set's own limits: at most 128 random bytes per call, and nothing at all without a
// device.
TEST_F(Mass1Device, CommandSetLimits) {
    Personalise();
    CApduMass1* apdu = dynamic_cast<CUKeyMass1*>(device)->GetApdu();
    std::vector<unsigned char> r{0xAA};
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, apdu->GenRandom(129, r));
    EXPECT_TRUE(card.received.empty());
    ASSERT_EQ(0u, apdu->GenRandom(128, r));
    EXPECT_EQ(129u, r.size());  // appended after what was there
    EXPECT_EQ(0xAA, r[0]);
    card.received.clear();

    CApduMass1 unbound;
    unsigned char key[16] = {0}, block[16] = {0}, out[16];
    unsigned int size = 0;
    Struct_DEVINFO info;
    Struct_ECCPRIVATEKEYBLOB prv{};
    Struct_ECCSIGNATUREBLOB sig{};
    Struct_RSAPRIVATEKEYBLOB rsa{};
    const std::function<uint32_t()> calls[] = {
        [&] { return unbound.GenRandom(8, r); },
        [&] { return unbound.InitDev("S"); },
        [&] { return unbound.WriteLabel("L"); },
        [&] { return unbound.GetDeviceInfo(&info); },
        [&] { return unbound.DevAuth(key, 8); },
        [&] { return unbound.ChangeDevAuthKey(key, 16); },
        [&] { return unbound.CreateApp("A", nullptr, 6, nullptr, 6, 0); },
        [&] { return unbound.EnumApp(nullptr, &size); },
        [&] { return unbound.DeleteApp("A"); },
        [&] { return unbound.Enc_SM1(key, block, out); },
        [&] { return unbound.SM2_Sign(&prv, block, 16, &sig); },
        [&] { return unbound.RSA_GenKeyPair(1024, nullptr, &rsa); },
    };
    for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i) EXPECT_EQ(SAR_INVALIDPARAMERR, calls[i]()) << i;
    EXPECT_EQ(nullptr, unbound.GetUKey());
    EXPECT_TRUE(card.received.empty());
}

TEST_F(Mass1Device, TransportFailureTravelsUp) {
    seam->InjectFault(kName, {emu::Fault::Kind::IoctlFails, 5});
    std::vector<unsigned char> r;
    uint32_t rc = device->PerformGenRandom(8, r);
    EXPECT_NE(0u, rc);
    EXPECT_TRUE(r.empty());
}

}  // namespace
