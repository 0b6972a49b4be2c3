// One table of device names: each name is created and connected the way the SKF layer does it, on
// an emulated node carrying the key it names, and must give the family its keywords select.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardNode.h"
#include "include/skf.h"
#include "linux/BaseObject.h"
#include "tokenh_lib/mass0/UKeyMass0.h"
#include "tokenh_lib/mass1/UKeyMass1.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "tokenh_lib/mass3/UKeyMass3.h"
#include "util/ErrorCodes.h"

namespace {

// The key found on the node of the name (none: no node).
enum class Node { None, Mass0, Mass1, Mass2 };
enum class Family { None, Mass0Usb, Mass0Slot, Mass0Spcie, Mass1, Mass2, Mass3 };

struct Row {
    const char* name;
    Node node;
    Family family;
    uint32_t connect;  // the result of Connect
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

bool IsFamily(CUKeyBase* d, Family f) {
    switch (f) {
    case Family::Mass0Usb: return dynamic_cast<CUKeyMass0ZQWZQW*>(d) != nullptr;
    case Family::Mass0Slot:
    case Family::Mass0Spcie: {
        auto* slot = dynamic_cast<CUKeyMass0ZQWSlot*>(d);
        return slot && std::string(slot->GetPathKeyStr()) == (f == Family::Mass0Slot ? "SLOT" : "SPCIE");
    }
    case Family::Mass1: return dynamic_cast<CUKeyMass1*>(d) != nullptr;
    case Family::Mass2: return dynamic_cast<CUKeyMass2*>(d) != nullptr;
    case Family::Mass3: return dynamic_cast<CUKeyMass3*>(d) != nullptr;
    case Family::None: return d == nullptr;
    }
    return false;
}

class FamilySelection : public ::testing::TestWithParam<Row> {
protected:
    // The key of the row on an emulated node under its name.
    void AddNode(const Row& r) {
        switch (r.node) {
        case Node::None: break;
        case Node::Mass0: seam->AddNode(r.name, emu::InquiryMass0("1.00"), mass0.Handler()); break;
        case Node::Mass1: seam->AddNode(r.name, emu::InquiryMass1("1.02"), mass1Node.Handler()); break;
        case Node::Mass2: seam->AddNode(r.name, emu::InquiryMass2(), mass2Node.Handler()); break;
        }
    }

    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card mass0;
    mass1emu::Mass1Card mass1;
    mass1emu::Mass1CardNode mass1Node{mass1};
    mass2emu::Mass2Card mass2;
    mass2emu::Mass2CardNode mass2Node{mass2};
};

TEST_P(FamilySelection, NameGivesItsFamily) {
    const Row& r = GetParam();
    AddNode(r);
    CBaseObject::s_resultCode = 0;
    CUKeyBase* device = CUKeyBase::createInstance(r.name);
    ASSERT_TRUE(IsFamily(device, r.family));
    if (!device) {
        EXPECT_EQ(0x0A000003u, CBaseObject::getResultCode());
        return;
    }
    device->AddRef();
    EXPECT_EQ(r.connect, device->Connect());
    EXPECT_EQ(r.name, device->getDevName());
    device->Release();
}

// SKF_GetDevState asks the family selection whether the named node is present: only a node whose
// INQUIRY is the Mass2 key's counts, whatever its name.
TEST_P(FamilySelection, DevStateTellsOnlyAMass2Node) {
    const Row& r = GetParam();
    AddNode(r);
    ULONG state = 7;
    EXPECT_EQ(SAR_OK, SKF_GetDevState(r.name, &state));
    EXPECT_EQ(r.node == Node::Mass2 ? 1u : 0u, state);
}

// Names of real keys are node paths or short keyword names; the order of the table decides when a
// name carries several keywords.
INSTANTIATE_TEST_SUITE_P(Names, FamilySelection,
                         ::testing::Values(Row{"PFX:/home/u/key.pfx", Node::None, Family::Mass3, 0},
                                           Row{"/tmp/telvar.PFX", Node::None, Family::Mass3, 0},
                                           Row{"/dev/telvar1", Node::Mass2, Family::Mass2, 0},
                                           Row{"/dev/sg3", Node::Mass2, Family::Mass2, 0},
                                           Row{"/dev/sg4", Node::Mass1, Family::None, 0},
                                           Row{"/dev/sg5", Node::Mass0, Family::None, 0},
                                           Row{"/dev/sg6", Node::None, Family::None, 0},
                                           Row{"SPCIE1", Node::None, Family::Mass0Spcie, ERR_PCIE_NO_PATH},
                                           Row{"PCIE_SPCIE_SLOT2", Node::None, Family::Mass0Spcie, ERR_PCIE_NO_PATH},
                                           Row{"PCIe_SLOT2", Node::None, Family::Mass0Slot, ERR_PCIE_NO_PATH},
                                           Row{"/dev/ZQW_shuikong0", Node::Mass0, Family::Mass0Usb, 0},
                                           Row{"/dev/usb_SHUIKONG1", Node::Mass0, Family::Mass0Usb, 0},
                                           Row{"/dev/zqw_sk_ukey1", Node::Mass1, Family::Mass1, 0},
                                           Row{"no family here", Node::None, Family::None, 0}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string n;
                             for (const char* c = info.param.name; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

TEST(Mass3Device, FixedIdentityAndFolder) {
    CUKeyBase* device = CUKeyBase::createInstance("PFX:/home/u/key.pfx");
    auto* pfx = dynamic_cast<CUKeyMass3*>(device);
    ASSERT_NE(nullptr, pfx);
    device->AddRef();
    ASSERT_EQ(0u, device->Connect());
    std::vector<unsigned char> label;
    device->GetLabel(label);
    EXPECT_EQ("PFX device, no label", std::string(label.begin(), label.end()));
    EXPECT_STREQ("PFX device, no serail number", pfx->GetSerailNumber());
    const UKeyVersion v = device->GetVersion();
    EXPECT_EQ(0, v.hwMajor);
    EXPECT_EQ(0, v.hwMinor);
    EXPECT_EQ(1, v.fwMajor);
    EXPECT_EQ(0, v.fwMinor);
    EXPECT_EQ("/home/u/key.pfx\\", pfx->GetFolder());

    // Its only device operation lists the one application; nothing reaches a transport.
    char names[9];
    unsigned int size = sizeof(names);
    ASSERT_EQ(0u, device->PerformEnumApp(names, &size));
    EXPECT_EQ(std::string("Default\0\0", 9), std::string(names, 9));
    std::vector<unsigned char> random;
    EXPECT_EQ(static_cast<uint32_t>(SAR_NOTSUPPORTYETERR), device->PerformGenRandom(8, random));
    unsigned char frame[4] = {0x80, 0x50, 0, 0}, answer[8];
    unsigned int frameLength = 4, answerLength = sizeof(answer);
    EXPECT_EQ(static_cast<uint32_t>(SAR_NOTSUPPORTYETERR),
              device->transmit(frame, &frameLength, answer, &answerLength));
    device->Release();
}

}  // namespace
