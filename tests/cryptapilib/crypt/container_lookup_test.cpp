// The Crypt interface's container lookup on an emulated Mass1 key that is pulled out at each step
// in turn: a lookup that could not read the key reports the transfer failure, never that no
// application holds the container (a caller would make it again, and lose the old one's keys).
#include <errno.h>

#include <memory>
#include <string>

#include "cryptapilib/crypt/CryptContainerLookup.h"
#include "include/skf.h"
#include "tests/tokenh_lib/app/AppTestSupport.h"

namespace {

class CryptContainerLookupUnplugged : public apptest::Mass1Key {
protected:
    // The key is pulled out once it has answered `commands` more command blocks (at once for 0).
    void UnplugAfter(int commands) {
        left = std::make_shared<int>(commands);
        if (commands == 0) seam->InjectFault(name, {emu::Fault::Kind::OpenFails, ENODEV});
        std::shared_ptr<int> count = left;
        emu::CommandHandler card = node.Handler();
        seam->SetHandler(name, [this, count, card](const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
            const size_t n = card(cmd, answer, capacity);
            if (--*count == 0) seam->InjectFault(name, {emu::Fault::Kind::OpenFails, ENODEV});
            return n;
        });
    }
    // Plugged in again: the card's session starts afresh.
    void Plug() {
        seam->ClearFaults(name);
        seam->SetHandler(name, node.Handler());
        this->card.ResetSession();
    }

    std::shared_ptr<int> left;
};

TEST_F(CryptContainerLookupUnplugged, ALookupThatCannotReadTheKeyReportsTheReadFailure) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(apptest::Verify(app, 1, apptest::kUserPin), 0u);
    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate("Box"); }), 0u);
    for (auto& a : apps) a->reset();  // the device stays connected, the application closes
    const std::string path = name + "/Box";
    bool completed = false;
    for (int steps = 0; steps < 200 && !completed; ++steps) {
        SCOPED_TRACE("pulled out after " + std::to_string(steps) + " commands");
        UnplugAfter(steps);
        CCryptContainerLookup::Handles h;
        const int rc = CCryptContainerLookup::OpenContainer(path.c_str(), h);
        completed = *left > 0;
        if (rc == 0) {
            EXPECT_EQ(SAR_OK, SKF_CloseContainer(reinterpret_cast<HCONTAINER>(h.container)));
            EXPECT_EQ(SAR_OK, SKF_CloseApplication(reinterpret_cast<HAPPLICATION>(h.application)));
            EXPECT_EQ(SAR_OK, SKF_DisConnectDev(reinterpret_cast<DEVHANDLE>(h.device)));
        } else {
            EXPECT_TRUE(IsTransferFailure(static_cast<uint32_t>(rc)) && *left <= 0) << std::hex << "0x" << rc;
        }
        Plug();
    }
    EXPECT_TRUE(completed);
}

}  // namespace
