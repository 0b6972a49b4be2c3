/*
 * Checks that device behaviour classes pass each operation through to a command set.
 * RecordingCommandSet logs every call and returns its own code for it, so a test can see that one
 * device call reached exactly the matching command set operation and that its result came back
 * unchanged. AllOperations gives the list of operations to walk through. Mass0 gets the command
 * set directly; Mass1 and Mass2 fetch it from a device that implements ICommandSetDevice; Mass3
 * answers by itself. Separate tests cover random numbers fetched in pieces, and a command set
 * sending through its device's transport.
 */
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "tokenh_lib/device/BehavorGetDeviceInfo.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"
#include "tokenh_lib/device/CommandSetDevice.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass0/BehavorUKeyMass0.h"
#include "tokenh_lib/mass1/BehavorUKeyMass1.h"
#include "tokenh_lib/mass2/BehavorUKeyMass2.h"
#include "tokenh_lib/mass3/BehavorUKeyMass3.h"

using testdev::Bytes;
using testdev::TestDevice;

namespace {

// A command set that records which operation was called and answers with a code of its own per
// operation. GenRandom gives the requested number of counting bytes, or fails on request.
class RecordingCommandSet : public CApduBase {
public:
    // Returns no device, so the inherited Transmit_Apdu has nothing to send through;
    // CommandSet.SendsThroughItsDevicesExchanger overrides this.
    CUKeyBase* GetUKey() override { return nullptr; }
    uint32_t Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) override { return Hit("Enc_SSF33"); }
    uint32_t Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) override { return Hit("Dec_SSF33"); }
    uint32_t Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) override { return Hit("Enc_SM1"); }
    uint32_t Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) override { return Hit("Dec_SM1"); }
    uint32_t InitDev(const char*) override { return Hit("InitDev"); }
    uint32_t ECC_KeyExchange(unsigned char, unsigned short, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPUBLICKEYBLOB*,
                             Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, unsigned int, Struct_ECCPUBLICKEYBLOB*,
                             Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                             std::vector<unsigned char>&) override {
        return Hit("ECC_KeyExchange");
    }
    uint32_t ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                            std::vector<unsigned char>&) override {
        return Hit("ProProcessing1");
    }
    uint32_t SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCCIPHERBLOB*) override {
        return Hit("SM2_Encrypt");
    }
    uint32_t SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) override {
        return Hit("SM2_Decrypt");
    }
    uint32_t SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) override {
        return Hit("SM2_Sign");
    }
    uint32_t SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) override {
        return Hit("SM2_Verify");
    }
    uint32_t ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) override {
        return Hit("ECCGenerate");
    }
    uint32_t RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) override {
        return Hit("RSA_GenKeyPair");
    }
    // Records each requested length, in order. Request numbers count from 1, so a failAtRequest of
    // 0 never matches. The failing request appends nothing and returns 0x0A000112. A short request
    // appends length − shortBy bytes. Bytes come from a running counter (0, 1, 2, …) that wraps
    // through the cast, so a test can tell which bytes were kept.
    uint32_t GenRandom(int length, std::vector<unsigned char>& out) override {
        requests.push_back(length);
        if (failAtRequest == static_cast<int>(requests.size())) return 0x0A000012 + 0x100;
        int give = shortBy && static_cast<int>(requests.size()) == shortAtRequest ? length - shortBy : length;
        for (int i = 0; i < give; ++i) out.push_back(static_cast<unsigned char>(counter++));
        return 0;
    }
    uint32_t WriteLabel(const char*) override { return Hit("WriteLabel"); }
    uint32_t GetDeviceInfo(Struct_DEVINFO*) override { return Hit("GetDeviceInfo"); }
    uint32_t DevAuth(const unsigned char*, unsigned int) override { return Hit("DevAuth"); }
    uint32_t ChangeDevAuthKey(const unsigned char*, unsigned int) override { return Hit("ChangeDevAuthKey"); }
    uint32_t CreateApp(const char*, const char*, unsigned int, const char*, unsigned int, unsigned int) override {
        return Hit("CreateApp");
    }
    uint32_t EnumApp(char*, unsigned int*) override { return Hit("EnumApp"); }
    uint32_t DeleteApp(const char*) override { return Hit("DeleteApp"); }
    uint32_t CheckOwnerRight() override { return Hit("CheckOwnerRight"); }

    // The code returned is 0x6A00 plus the number of calls so far, including this one. For
    // example, the third call returns 0x6A03, so each call's result differs from the previous one.
    uint32_t Hit(const char* name) {
        called.push_back(name);
        return static_cast<uint32_t>(0x6A00 + called.size());
    }

    std::vector<std::string> called;
    std::vector<int> requests;
    // 0 means no request fails.
    int failAtRequest = 0;
    // shortBy 0 means no request comes up short.
    int shortAtRequest = 0, shortBy = 0;
    int counter = 0;
};

// Every device operation with the command-set operation it must reach.
struct DeviceOperation {
    const char* commandSetName;
    std::function<uint32_t(CUKeyBase&)> perform;
};

// The buffers are static so that the lambdas, which capture nothing, can still point at them. size
// is set only once, so an operation that wrote through it would change it for every later call.
// Null pointers go where the recording command set does not read its arguments.
std::vector<DeviceOperation> AllOperations() {
    static unsigned char block[16];
    static char names[64];
    static unsigned int size = sizeof(names);
    return {
        {"WriteLabel", [](CUKeyBase& d) { return d.PerformWriteLabel("x"); }},
        {"GetDeviceInfo", [](CUKeyBase& d) { return d.PerformGetDeviceInfo(nullptr); }},
        {"DevAuth", [](CUKeyBase& d) { return d.PerformDevAuth(block, 16); }},
        {"ChangeDevAuthKey", [](CUKeyBase& d) { return d.PerformChangeDevAuthKey(block, 16); }},
        {"CreateApp", [](CUKeyBase& d) { return d.PerformCreateApp("a", "1", 6, "2", 6, 0xFF); }},
        {"EnumApp", [](CUKeyBase& d) { return d.PerformEnumApp(names, &size); }},
        {"DeleteApp", [](CUKeyBase& d) { return d.PerformDeleteApp("a"); }},
        {"Enc_SSF33", [](CUKeyBase& d) { return d.PerformEnc_SSF33(block, block, block); }},
        {"Dec_SSF33", [](CUKeyBase& d) { return d.PerformDec_SSF33(block, block, block); }},
        {"Enc_SM1", [](CUKeyBase& d) { return d.PerformEnc_SM1(block, block, block); }},
        {"Dec_SM1", [](CUKeyBase& d) { return d.PerformDec_SM1(block, block, block); }},
        {"ProProcessing1",
         [](CUKeyBase& d) {
             std::vector<unsigned char> out;
             return d.PerformProProcessing1(nullptr, block, 16, out);
         }},
        {"InitDev", [](CUKeyBase& d) { return d.PerformInitDev("SN"); }},
        {"SM2_Encrypt", [](CUKeyBase& d) { return d.PerformSM2_Encrypt(nullptr, block, 16, nullptr); }},
        {"SM2_Decrypt", [](CUKeyBase& d) { return d.PerformSM2_Decrypt(nullptr, nullptr, block); }},
        {"SM2_Sign", [](CUKeyBase& d) { return d.PerformSM2_Sign(nullptr, block, 16, nullptr); }},
        {"SM2_Verify", [](CUKeyBase& d) { return d.PerformSM2_Verify(nullptr, block, 16, nullptr); }},
        {"ECCGenerate", [](CUKeyBase& d) { return d.PerformECCGenerate(256, nullptr, nullptr); }},
        {"RSA_GenKeyPair", [](CUKeyBase& d) { return d.PerformRSA_GenKeyPair(1024, nullptr, nullptr); }},
    };
}

class DeviceBehaviour : public ::testing::Test {
protected:
    // The device is referenced once here and released in the destructor. The Mass0 behaviour is
    // given the command set directly, not through the device.
    DeviceBehaviour() : device(new TestDevice("behaviour-test")) {
        device->AddRef();
        device->SetBehavor(new BehavorUKeyMass0(&commandSet));
    }
    // The destructor body runs before commandSet is destroyed, so the behaviour's pointer to it is
    // still valid during Release.
    ~DeviceBehaviour() override { device->Release(); }

    RecordingCommandSet commandSet;
    TestDevice* device;
};

TEST_F(DeviceBehaviour, EachOperationReachesItsCommandSetOperationAndItsResultComesBack) {
    for (const DeviceOperation& op : AllOperations()) {
        size_t before = commandSet.called.size();
        uint32_t rc = op.perform(*device);
        ASSERT_EQ(commandSet.called.size(), before + 1) << op.commandSetName;
        EXPECT_EQ(commandSet.called.back(), op.commandSetName);
        // The result must be the recording code of this very call, passed back unchanged.
        EXPECT_EQ(rc, 0x6A00 + commandSet.called.size()) << op.commandSetName;
    }
}

TEST_F(DeviceBehaviour, RandomNumbersAreFetchedInPieces) {
    // Pieces are 16 bytes while at least 16 remain, then 8 while at least 8 remain, then 4. Only
    // the needed part of the last piece is kept. For example, 21 asks for 16, then 4 with 5 left,
    // then 4 with 1 left, keeping just 1. 0 and −5 ask for nothing.
    struct Case {
        int n;
        std::vector<int> requests;
    } const kCases[] = {
        {16, {16}},   {17, {16, 4}},  {3, {4}}, {21, {16, 4, 4}}, {13, {8, 4, 4}}, {15, {8, 4, 4}},
        {12, {8, 4}}, {32, {16, 16}}, {1, {4}}, {0, {}},          {-5, {}},
    };
    for (const Case& c : kCases) {
        commandSet.requests.clear();
        commandSet.counter = 0;
        // The output starts with one byte, so the checks below show that random bytes are appended
        // after it rather than replacing it.
        std::vector<unsigned char> out = {0xEE};
        EXPECT_EQ(device->PerformGenRandom(c.n, out), 0u) << c.n;
        EXPECT_EQ(commandSet.requests, c.requests) << c.n;
        size_t wanted = c.n > 0 ? static_cast<size_t>(c.n) : 0;
        ASSERT_EQ(out.size(), 1 + wanted) << c.n;
        // The bytes kept are the first ones of each piece, in order.
        for (size_t i = 0; i < wanted; ++i) EXPECT_EQ(out[1 + i], i) << c.n;
    }
}

TEST_F(DeviceBehaviour, FailingPieceEndsRandomWithItsResultAndKeepsEarlierPieces) {
    // Out of 40, the 16 bytes of the first piece are kept; the second request fails, its code is
    // returned as it is, and no third request is made.
    commandSet.failAtRequest = 2;
    std::vector<unsigned char> out;
    EXPECT_EQ(device->PerformGenRandom(40, out), 0x0A000112u);
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ(commandSet.requests.size(), 2u);
}

TEST_F(DeviceBehaviour, ShortPieceIsAnErrorNotRandom) {
    // For 20 bytes, the second request asks for 4 and gets 3. This returns 0x0A000012, and only
    // the 16 bytes of the first piece are kept.
    commandSet.shortAtRequest = 2;
    commandSet.shortBy = 1;
    std::vector<unsigned char> out;
    EXPECT_EQ(device->PerformGenRandom(20, out), 0x0A000012u);
    EXPECT_EQ(out.size(), 16u);
}

// A device that holds its command set, as the Mass1 and Mass2 device classes do.
class CommandSetTestDevice : public TestDevice, public ICommandSetDevice {
public:
    // Only stores the pointer; the caller keeps the command set alive and destroys it.
    CommandSetTestDevice(const std::string& name, CApduBase* commandSet) : TestDevice(name), m_commandSet(commandSet) {}
    CApduBase* GetApdu() const override { return m_commandSet; }

private:
    CApduBase* m_commandSet;
};

TEST(DeviceBehaviourOfTheDevice, ReachesTheCommandSetTheDeviceHolds) {
    struct Case {
        const char* family;
        IBehavorUKey* (*make)(CUKeyBase* device);
        // Mass1 fetches random bytes in the same pieces as Mass0, while Mass2 asks for all 21
        // bytes in one request.
        std::vector<int> requestsFor21;
    } const kCases[] = {
        {"Mass1", [](CUKeyBase* d) -> IBehavorUKey* { return new BehavorUKeyMass1(d); }, {16, 4, 4}},
        {"Mass2", [](CUKeyBase* d) -> IBehavorUKey* { return new BehavorUKeyMass2(d); }, {21}},
    };
    for (const Case& c : kCases) {
        RecordingCommandSet commandSet;
        // Reached through ICommandSetDevice::GetApdu. The local command set outlives the Release
        // at the end of each pass.
        CommandSetTestDevice* device = new CommandSetTestDevice(std::string("held-") + c.family, &commandSet);
        device->AddRef();
        device->SetBehavor(c.make(device));
        for (const DeviceOperation& op : AllOperations()) {
            size_t before = commandSet.called.size();
            uint32_t rc = op.perform(*device);
            ASSERT_EQ(commandSet.called.size(), before + 1) << c.family << " " << op.commandSetName;
            EXPECT_EQ(commandSet.called.back(), op.commandSetName) << c.family;
            EXPECT_EQ(rc, 0x6A00 + commandSet.called.size()) << c.family << " " << op.commandSetName;
        }
        std::vector<unsigned char> out;
        EXPECT_EQ(device->PerformGenRandom(21, out), 0u) << c.family;
        EXPECT_EQ(commandSet.requests, c.requestsFor21) << c.family;
        EXPECT_EQ(out.size(), 21u) << c.family;
        device->Release();

        // A device that holds no command set has nothing to forward to.
        TestDevice* bare = new TestDevice(std::string("bare-") + c.family);
        bare->AddRef();
        bare->SetBehavor(c.make(bare));
        EXPECT_EQ(bare->PerformWriteLabel("x"), 0x0A000001u) << c.family;
        EXPECT_EQ(bare->PerformGenRandom(4, out), 0x0A000001u) << c.family;
        bare->Release();
    }
}

TEST(DeviceInformationBehaviour, ReadsTheRecordThroughTheFamilysCommandSet) {
    RecordingCommandSet commandSet;
    CommandSetTestDevice* holder = new CommandSetTestDevice("info-holder", &commandSet);
    holder->AddRef();
    TestDevice* bare = new TestDevice("info-bare");
    bare->AddRef();
    struct Case {
        const char* family;
        std::unique_ptr<IBehavorGetDeviceInfo> bound, unbound;
    };
    Case cases[3];
    // Mass0 takes the command set itself, while Mass1 and Mass2 take a device and reach the
    // command set through it. The bare device and the default Mass0 give the unbound cases.
    cases[0] = {"Mass0", std::make_unique<BehavorGetDeviceInfoMass0>(&commandSet),
                std::make_unique<BehavorGetDeviceInfoMass0>()};
    cases[1] = {"Mass1", std::make_unique<BehavorGetDeviceInfoMass1>(holder),
                std::make_unique<BehavorGetDeviceInfoMass1>(bare)};
    cases[2] = {"Mass2", std::make_unique<BehavorGetDeviceInfoMass2>(holder),
                std::make_unique<BehavorGetDeviceInfoMass2>(bare)};
    Struct_DEVINFO info;
    for (Case& c : cases) {
        size_t before = commandSet.called.size();
        EXPECT_EQ(c.bound->GetDeviceInfo(&info), 0x6A00 + before + 1) << c.family;
        ASSERT_EQ(commandSet.called.size(), before + 1) << c.family;
        EXPECT_EQ(commandSet.called.back(), "GetDeviceInfo") << c.family;
        // The unbound case must return 0x0A000001 without calling the command set.
        EXPECT_EQ(c.unbound->GetDeviceInfo(&info), 0x0A000001u) << c.family;
        EXPECT_EQ(commandSet.called.size(), before + 1) << c.family;
    }
    holder->Release();
    bare->Release();
}

TEST(CommandSet, SendsThroughItsDevicesExchanger) {
    struct BoundCommandSet : RecordingCommandSet {
        CUKeyBase* device = nullptr;
        CUKeyBase* GetUKey() override { return device; }
    } commandSet;
    std::vector<unsigned char> command = {0x00, 0x84, 0x00, 0x00, 0x02}, answer;
    // With no device bound, sending fails before anything is transmitted.
    EXPECT_EQ(commandSet.Transmit_Apdu(command, answer), 0x0A000001u) << "no device";

    TestDevice* device = new TestDevice("commandset-test");
    device->AddRef();
    commandSet.device = device;
    // The first answer ends in status 61 01, so another exchange follows. The data of both
    // answers, AA and then BB, are joined, and 90 00 ends with success.
    device->transport->Answer({0xAA, 0x61, 0x01});
    device->transport->Answer({0xBB, 0x90, 0x00});
    EXPECT_EQ(commandSet.Transmit_Apdu(command, answer), 0u);
    EXPECT_EQ(answer, std::vector<unsigned char>({0xAA, 0xBB}));
    // Status 6A 82 is mapped to 0x0A000031.
    device->transport->Answer({0x6A, 0x82});
    EXPECT_EQ(commandSet.Transmit_Apdu(command), 0x0A000031u);
    device->Release();
}

TEST(DeviceBehaviourMass3, OnlyTheDefaultApplicationIsOffered) {
    BehavorUKeyMass3 behaviour;
    char names[16];
    unsigned int size = 0;
    // With a null buffer, only the size needed is reported: 9 bytes, the name with two closing
    // zeros.
    EXPECT_EQ(behaviour.EnumApp(nullptr, &size), 0u);
    EXPECT_EQ(size, 9u);
    size = 8;
    // 8 bytes are too few; the call fails and still reports the 9 needed.
    EXPECT_EQ(behaviour.EnumApp(names, &size), 0x0A000020u);
    EXPECT_EQ(size, 9u);
    size = 9;
    EXPECT_EQ(behaviour.EnumApp(names, &size), 0u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::memcmp(names, "Default\0\0", 9), 0);

    Struct_DEVINFO info;
    // The 0x5C fill shows that the failing GetDeviceInfo writes nothing into the record.
    std::memset(&info, 0x5C, sizeof(info));
    EXPECT_EQ(behaviour.GetDeviceInfo(&info), 0x0A000003u);
    for (size_t i = 0; i < sizeof(info); ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(&info)[i], 0x5C);

    TestDevice* device = new TestDevice("mass3-behaviour");
    device->AddRef();
    device->SetBehavor(new BehavorUKeyMass3(device));
    // Through the device, every operation except EnumApp, and GenRandom below, returns 0x0A000003.
    for (const DeviceOperation& op : AllOperations()) {
        if (std::string(op.commandSetName) == "EnumApp") continue;
        EXPECT_EQ(op.perform(*device), 0x0A000003u) << op.commandSetName;
    }
    std::vector<unsigned char> out;
    EXPECT_EQ(device->PerformGenRandom(8, out), 0x0A000003u);
    EXPECT_TRUE(out.empty());
    device->Release();
}

}  // namespace
