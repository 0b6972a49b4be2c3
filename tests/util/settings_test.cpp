/*
 * Checks CSettings readers for hex bytes, PINs, bounded numbers and text. Values come from Set or
 * from a file named by SetFilePath. An absent key gives the caller's default, while a given but
 * malformed value gives an empty or absent result plus exactly one log line naming the key without
 * its value. The fixture clears both sources after every test so no value or path reaches the next
 * one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "util/Settings.h"

namespace {

using Bytes = std::vector<unsigned char>;

class Settings : public ::testing::Test {
protected:
    // Clears the stored values and the file path, since both would otherwise remain for later
    // tests.
    ~Settings() override {
        CSettings::Reset();
        CSettings::SetFilePath("");
    }
};

// A value of the wrong form gives nothing, never the default, and one line naming the setting
// without its value; an absent setting gives the default, a good one its value.
TEST_F(Settings, KeysOfTheWrongFormFailWithALogLine) {
    const Bytes def = {1, 2, 3, 4};
    struct Case {
        const char* value;  // null: not given
        Bytes want;
    } cases[] = {
        {nullptr, def},     {"A0b1C2d3", {0xA0, 0xB1, 0xC2, 0xD3}}, {"A0B1C2", {}},  // 3 bytes
        {"A0B1C2D3E4", {}},                                                          // 5 bytes
        {"A0B1C2D", {}},                                                             // odd number of digits
        {"A0B1C2DZ", {}},                                                            // not hex
        {"", {}},
    };
    // Reset for every case, so the previous case's value cannot answer for an absent key.
    for (const auto& c : cases) {
        CSettings::Reset();
        if (c.value) CSettings::Set("test.key", c.value);
        testlog::LogCapture log;
        EXPECT_EQ(c.want, CSettings::GetBytes("test.key", def, 4)) << (c.value ? c.value : "absent");
        // Only a given value that fails logs. An empty string counts as given, so it gets an empty
        // result and a line rather than the default.
        const size_t lines = c.value && c.want.empty() ? 1 : 0;
        EXPECT_EQ(lines, log.Count("setting test.key has the wrong form")) << (c.value ? c.value : "absent");
        // The line must not quote the value. This is skipped for the empty value, which every text
        // contains.
        if (c.value && *c.value) EXPECT_EQ(0u, log.Count(c.value));
    }
    // Without a length, any whole hex value stands; malformed text still gives nothing.
    CSettings::Set("test.key", "0102030405");
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), CSettings::GetBytes("test.key", def));
    CSettings::Set("test.key", "010");
    EXPECT_TRUE(CSettings::GetBytes("test.key", def).empty());
}

TEST_F(Settings, PinsOfTheWrongFormFailWithALogLine) {
    struct Case {
        const char* value;
        std::string want;
    } cases[] = {
        {nullptr, "24681357"},
        {"135790", "135790"},
        {"a b-C_d!0123456~", "a b-C_d!0123456~"},  // 16 printable characters
        {"12345", ""},
        {"12345678901234567", ""},
        {"1234\t678", ""},
        {"1234\xC3\xA9"
         "78",
         ""},
        {"", ""},
    };
    // From the cases, 6 and 16 printable ASCII characters pass, including space and punctuation. 5
    // and 17 characters, a tab and non-ASCII bytes all fail.
    for (const auto& c : cases) {
        CSettings::Reset();
        if (c.value) CSettings::Set("test.pin", c.value);
        testlog::LogCapture log;
        EXPECT_EQ(c.want, CSettings::GetPin("test.pin", "24681357")) << (c.value ? c.value : "absent");
        EXPECT_EQ(c.value && c.want.empty() ? 1u : 0u, log.Count("setting test.pin has the wrong form"));
    }
}

TEST_F(Settings, NumbersOfTheWrongFormFailWithALogLine) {
    struct Case {
        const char* value;  // null: not given
        std::optional<long> want;
    } cases[] = {
        {nullptr, 123},          {"1", 1},
        {"65535", 65535},        {"0", std::nullopt},
        {"65536", std::nullopt}, {"12a", std::nullopt},
        {" 12", std::nullopt},   {"+12", std::nullopt},
        {"", std::nullopt},      {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        CSettings::Reset();
        if (c.value) CSettings::Set("test.port", c.value);
        testlog::LogCapture log;
        // Accepted range is 1 to 65535 inclusive. A leading space, a plus sign, trailing letters
        // and a value too large for long are refused like out-of-range numbers.
        EXPECT_EQ(c.want, CSettings::GetNumber("test.port", 123, 1, 65535)) << (c.value ? c.value : "absent");
        EXPECT_EQ(c.want ? 0u : 1u, log.Count("setting test.port has the wrong form"))
            << (c.value ? c.value : "absent");
    }
}

TEST_F(Settings, ValuesComeFromTheFileAndOverridesWin) {
    const std::string path = ::testing::TempDir() + "settings_test.txt";
    {
        std::ofstream f(path);
        // The comment line is skipped. The trailing space and CRLF after the key's value must not
        // reach the hex parser, and "test.empty=" is given but empty.
        f << "# comment\n"
          << "test.key=00112233 \r\n"
          << "test.pin=97531864\n"
          << "test.empty=\n";
    }
    CSettings::SetFilePath(path);
    EXPECT_EQ(Bytes({0x00, 0x11, 0x22, 0x33}), CSettings::GetBytes("test.key", {}, 4));
    EXPECT_EQ("97531864", CSettings::GetPin("test.pin", "x"));
    // Being given but empty, the value yields an empty result instead of the default {9}.
    EXPECT_TRUE(CSettings::GetBytes("test.empty", {9}).empty());  // given, but empty
    EXPECT_EQ("dflt", CSettings::GetText("test.missing", "dflt"));
    // A value from Set overrides the same key read from the file.
    CSettings::Set("test.pin", "86420975");
    EXPECT_EQ("86420975", CSettings::GetPin("test.pin", "x"));
    std::remove(path.c_str());
}

}  // namespace
