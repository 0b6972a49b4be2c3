// Mass0 settings of the wrong form fail the operation that needs them, with a line naming the
// setting, before the card changes; the published default is never used in their place.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Mass0TestSupport.h"
#include "emu/EmuInquiry.h"
#include "log_capture.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/mass0/Mass0Settings.h"
#include "tokenh_lib/mass0/UKeyMass0.h"
#include "util/ErrorCodes.h"

namespace {

// Fixture adding Names, which reads the application list in two calls: the first with a null
// buffer to get the size, the second to fill the buffer.
class Mass0WrongSettings : public Mass0Fixture {
protected:
    std::string Names() {
        unsigned int n = 0;
        EXPECT_EQ(mass.EnumApp(nullptr, &n), 0u);
        // The buffer is filled with '?' so that any byte the second call fails to write stands out
        // in the comparison.
        std::string buffer(n, '?');
        EXPECT_EQ(mass.EnumApp(&buffer[0], &n), 0u);
        return buffer;
    }
};

TEST_F(Mass0WrongSettings, CardOperationsFailBeforeTheCardChanges) {
    InitCard();
    ASSERT_EQ(mass.CreateApp("Default", "admin123", 10, "user1234", 6, 0), 0u);
    // InitDev takes no application and needs the PIN settings, so three cases share it.
    auto initDev = [&] { return mass.InitDev(nullptr); };
    struct Case {
        const char* setting;
        std::string value;
        std::function<uint32_t()> run;
    } cases[] = {
        {mass0settings::kInitUserPin, "12345", initDev},
        {mass0settings::kInitAdminPin, "12345678901234567", initDev},
        {mass0settings::kReference4Pin, "", initDev},
        {mass0settings::kReference4Pin, "2468\n135",
         [&] { return mass.CreateApp("APP1", "admin123", 10, "user1234", 6, 0); }},
        {mass0settings::kInitUserPin, "1234",
         [&] { return mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"); }},
        {mass0settings::kMfKeyRecord, "571EC38A26D940B57C13F862AD059B",
         [&] {  // 15 bytes
             return mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264");
         }},
    };
    // Each case starts from cleared settings, sets one wrong value, discards earlier commands and
    // captures the log; the run must fail, log exactly one line naming the setting, and send no
    // command beginning with 80E0.
    for (const auto& c : cases) {
        CSettings::Reset();
        CSettings::Set(c.setting, c.value);
        Sent();
        testlog::LogCapture log;
        EXPECT_EQ(SAR_FAIL, c.run()) << c.setting;
        EXPECT_EQ(1u, log.Count(std::string("setting ") + c.setting + " has the wrong form")) << c.setting;
        for (const auto& apdu : Sent()) EXPECT_NE(0u, apdu.rfind("80E0", 0)) << c.setting << ": " << apdu;
        // Settings are reset before listing so the card is read with defaults; a list holding only
        // "Default", ended by two NULs, shows that no case made an application.
        CSettings::Reset();
        EXPECT_EQ(Names(), std::string("Default\0\0", 9)) << c.setting;
    }
}

// The property command is needed to connect, the frame head key (old firmware) for every
// command: a value that is not hex, or not 8 bytes, fails them instead of falling back.
TEST(Mass0WrongDeviceSettings, ConnectFails) {
    struct Case {
        const char* setting;
        const char* value;
        // The firmware decides which setting is read: the cases pair 2 with the property command
        // and 1 with the frame head key.
        unsigned firmware;
    } cases[] = {
        {"mass0.property_command", "50524F500000", 2},
        {"mass0.property_command", "50524F50000000ZZ", 2},
        {"mass0.frame_head_key", "6B6974656D72756", 1},
        {"mass0.frame_head_key", "6B6974656D7275", 1},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh seam and emulated card, so no case sees another's node.
        emu::ScopedEmuSeam seam;
        mass0emu::Mass0Card card(c.firmware, "4401234567");
        seam->AddNode("/dev/sg4", emu::InquiryMass0("1.00"), card.Handler());
        CSettings::Set(c.setting, c.value);
        auto* d = new CUKeyMass0ZQWZQW();
        d->SetDevName("/dev/sg4");
        d->SetTransmit(new TransmitMass0ZQW(d));
        d->SetApduTransmit(new CApduTransmitBase());
        // The device is held by reference and freed by Release at the end of the case rather than
        // deleted.
        d->AddRef();
        testlog::LogCapture log;
        uint32_t rc = d->Connect();
        std::vector<unsigned char> random;
        // If the connect passes, the first command, a random number request, must still fail and
        // return no bytes.
        if (rc == 0) rc = d->GetApduMass0()->GenRandom(8, random);
        EXPECT_NE(0u, rc) << c.setting << " " << c.value;
        EXPECT_TRUE(random.empty());
        // At least one log line is required, since the setting may be read more than once.
        EXPECT_LE(1u, log.Count(std::string("setting ") + c.setting + " has the wrong form")) << c.value;
        d->Release();
        // Resetting keeps the wrong value from reaching the next case.
        CSettings::Reset();
    }
}

}  // namespace
