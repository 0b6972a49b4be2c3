// The saved state of the emulated Mass1 key (what lets the key outlive one process when whole
// programs run against it): a card loaded from it is the same key, and damaged bytes are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/mass1/Mass1CardState.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"

namespace {

using mass1emu::Mass1CardState;

std::string Send(mass1emu::Mass1Card& card, const std::string& apduHex) {
    return testhex::ToUpperHex(card.ProcessApdu(testhex::FromHex(apduHex)));
}

// An initialised key with an application, the user PIN verified, one wrong administrator PIN,
// a file of the application selected (which nobody may write once its first content is in), data waiting for GET
// RESPONSE, and something in every field of the key commands' state.
class Mass1SavedState : public mass1keytest::KeyFixture {
protected:
    void SetUp() override {
        KeyFixture::SetUp();
        ASSERT_EQ("9000", Send(ctx.card, "80E0001707280010F0EF0000"));
        ASSERT_EQ("9000", Send(ctx.card, "00D6970004CAFEBABE"));
        ASSERT_EQ("9000", Send(ctx.card, "00A40000020017"));
        ASSERT_EQ("63C5", Send(ctx.card, "002000000430303030"));
        ctx.card.rsaTemp[0x07] = {1, 2, 3};
        ctx.card.mfSecurityState = 3;
        ctx.card.SetChainAnswers(true);
        ASSERT_EQ("6104", Send(ctx.card, "00B0000004"));
        ctx.card.SetChainAnswers(false);

        keys->rsa1024.bits = 1024;
        keys->rsa1024.key.n = {0x11};
        keys->rsa2048.key.qinv = {0x22, 0x23};
        keys->sm2.d = std::vector<uint8_t>(32, 0x33);
        keys->pending.ins = 0x88;
        keys->pending.fid = 0x0102;
        keys->pending.input = {0x44};
        keys->pending.haveInput = true;
        keys->sessionKey = std::vector<uint8_t>(16, 0x55);
        for (size_t i = 0; i < 8; ++i) keys->exchange[i] = {static_cast<uint8_t>(0x60 + i)};
        keys->agreedKeyLength = 24;
    }
};

// The same commands give the same answers on the key and on a card loaded from its state.
TEST_F(Mass1SavedState, ACardLoadedFromTheStateIsTheSameKey) {
    const std::vector<uint8_t> saved = Mass1CardState::Save(ctx.card, keys.get());
    mass1emu::Mass1Card copy;
    auto copyKeys = mass1emu::RegisterKeyHandlers(copy);
    ASSERT_TRUE(Mass1CardState::Load(saved, copy, copyKeys.get()));
    EXPECT_EQ(saved, Mass1CardState::Save(copy, copyKeys.get()));
    EXPECT_EQ(3, copy.mfSecurityState);

    const char* commands[] = {
        "00C0000004",          // the data waiting for GET RESPONSE
        "00B0000004",          // the selected file, in the security state
        "00D6000404DEADBEEF",  // still taking its first content
        "00200100",
        "00200101",    // both PINs' tries
        "A004070003",  // a temporary RSA component
        "A0880F0010"
        "00112233445566778899AABBCCDDEEFF",  // deciphering with the session key
        "002000000430303030",
        "00200100",  // a try counted down on both
        "0000030000",
        "00B0970004",  // logged out
        "00A40000023F00",
        "00A40000020100",  // the directory tree
    };
    for (const char* c : commands) EXPECT_EQ(Send(ctx.card, c), Send(copy, c)) << c;
}

TEST_F(Mass1SavedState, DamagedStateIsRefusedAndLeavesTheCardAsItWas) {
    const std::vector<uint8_t> saved = Mass1CardState::Save(ctx.card, keys.get());
    mass1emu::Mass1Card other;
    auto otherKeys = mass1emu::RegisterKeyHandlers(other);
    Send(other, "0084000008");
    const std::vector<uint8_t> before = Mass1CardState::Save(other, otherKeys.get());

    std::vector<std::vector<uint8_t>> damaged;
    for (size_t n = 0; n < saved.size(); ++n) damaged.emplace_back(saved.begin(), saved.begin() + n);
    damaged.push_back(saved);
    damaged.back().push_back(0);  // a byte too many
    damaged.push_back(saved);
    damaged.back()[0] ^= 1;  // another layout
    damaged.push_back(saved);
    damaged.back()[4] = 2;  // another version
    for (const auto& bytes : damaged) {
        EXPECT_FALSE(Mass1CardState::Load(bytes, other, otherKeys.get())) << bytes.size() << " bytes";
        ASSERT_EQ(before, Mass1CardState::Save(other, otherKeys.get())) << bytes.size() << " bytes";
    }
}

// Reading a file of the master file by its short identifier makes it the current file while the
// application's directory stays the current one: the state still loads, with that file current.
TEST_F(Mass1SavedState, AFileOfTheMasterFileReadFromAnApplicationLoads) {
    const std::string index = Send(ctx.card, "00B0C20004");
    ASSERT_EQ("9000", index.substr(index.size() - 4));
    const std::vector<uint8_t> saved = Mass1CardState::Save(ctx.card, keys.get());
    mass1emu::Mass1Card copy;
    auto copyKeys = mass1emu::RegisterKeyHandlers(copy);
    ASSERT_TRUE(Mass1CardState::Load(saved, copy, copyKeys.get()));
    EXPECT_EQ(saved, Mass1CardState::Save(copy, copyKeys.get()));
    EXPECT_EQ(index, Send(copy, "00B0000004"));
}

TEST(Mass1CardStateOfAnEmptyKey, TheFactoryStateLoadsAsTheFactoryState) {
    mass1emu::Mass1Card fresh;
    const std::vector<uint8_t> saved = Mass1CardState::Save(fresh, nullptr);
    mass1emu::Mass1Card used;
    ASSERT_EQ("9000", Send(used,
                           "80E03F000D"
                           "382000"
                           "00000000000000000000"));
    ASSERT_TRUE(Mass1CardState::Load(saved, used, nullptr));
    EXPECT_EQ("6A82", Send(used, "00A40000023F00"));  // no file system any more
    EXPECT_EQ(saved, Mass1CardState::Save(used, nullptr));
}

}  // namespace
