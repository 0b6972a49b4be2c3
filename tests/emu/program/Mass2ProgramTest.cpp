// The emulated Mass2 key as a program that loads libtoken-lib.so meets it: found by the
// library's discovery exports, spoken to through the SKF interface, and one key for every process.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emu/program/SkfDevice.h"

using mass1program::Bytes;
using mass1program::DeviceExports;
using mass1program::Hex;
using mass1program::Unhex;
using skfprogram::Device;

namespace {

const char kNode[] = "/dev/sg4";

// The device-authentication key the card leaves the factory with: 11 22 .. FF 11.
Bytes FactoryDeviceKey() {
    Bytes key(16);
    // Bytes 0x11 times (i % 15 + 1): i = 0 gives 0x11, i = 14 gives 0x11 * 15 = 0xFF, and i = 15
    // wraps to 0x11 again.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x11 * (i % 15 + 1));
    return key;
}

Bytes Sm4EcbEncrypt(const Bytes& key, const Bytes& block) {
    // Sixteen spare bytes leave room for whatever the final step writes.
    Bytes out(block.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding is off, so a whole number of 16-byte blocks comes out at its own length; any failing
    // step leaves ok false.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // An empty result marks failure; device authentication with it then gets a status other than
    // 9000.
    out.resize(ok ? static_cast<size_t>(n + tail) : 0);
    return out;
}

std::string Text(const std::string& s, size_t width) {
    std::string padded = s;
    // Pads with zero bytes or cuts to width, so the hex is always 2 * width characters: "APP1" at
    // 32 gives 64.
    padded.resize(width, '\0');
    return Hex(Bytes(padded.begin(), padded.end()));
}

// Authenticates with the factory key and creates application "APP1" (administrator PIN
// "12345678", user PIN "111111" with six tries); returns its identifier as hex.
std::string CreateApplication(const Device& key) {
    const std::string random = key.Send("80500000 000010");
    // 36 hex characters are 16 random bytes and the status word; the first 32 are the block to
    // encrypt.
    if (random.size() != 36) return "GET RANDOM gave " + random;
    const Bytes cipher = Sm4EcbEncrypt(FactoryDeviceKey(), Unhex(random.substr(0, 32)));
    const std::string auth = key.Send("80100000 000010" + Hex(cipher));
    if (auth != "9000") return "device authentication gave " + auth;
    // Sizes 32 + 16 + 4 + 16 + 4 + 4 + 4 make 80 bytes, the 0x50 in the creation command's length.
    const std::string record = Text("APP1", 32) + Text("12345678", 16) + "00000006" + Text("111111", 16) + "00000006" +
                               "000000FF" + "00000000";
    const std::string created = key.Send("80200000 000050" + record);
    if (created != "9000") return "creation gave " + created;
    const std::string status = key.Send("80260000 000004" + Hex(Bytes{'A', 'P', 'P', '1'}));
    // A 12-byte answer (24 hex characters) carries the identifier in bytes 8 and 9. Every failure
    // text is longer than 4 characters, which is how callers tell the two apart.
    return status.size() == 24 ? status.substr(16, 4) : "opening gave " + status;
}

// A wrong user PIN: the random it answers is no message under the PIN's key.
std::string WrongPin(const Device& key, const std::string& app) {
    // The random is read and thrown away, so the verify below cannot match it.
    key.Send("80500000 000008");
    // Length 0x12 is the 2-byte identifier plus the 16 bytes that follow.
    return key.Send("84180001 000012" + app + "00112233445566778899AABBCCDDEEFF");
}

std::string UserPinInfo(const Device& key, const std::string& app) {
    return key.Send("80140001 000002" + app);  // maximum, left, still the first PIN
}

}  // namespace

TEST(EmulatedMass2Key, DiscoveryFindsItAsAMass2Key) {
    const DeviceExports& lib = DeviceExports::Get();
    const std::vector<std::string> nodes = mass1program::EnumeratedNodes();
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), kNode), nodes.end());
    EXPECT_EQ(1, lib.checkdevMass2(kNode));
    EXPECT_EQ(0, lib.checkdevMass0(kNode));
    EXPECT_EQ(0, lib.checkdevMass1(kNode));
    ULONG state = 0;
    ASSERT_EQ(0u, skfprogram::SkfExports::Get().getDevState(kNode, &state));
    EXPECT_EQ(static_cast<ULONG>(DEV_PRESENT_STATE), state);
}

TEST(EmulatedMass2Key, TheKeyAnswersThroughTheSkfInterface) {
    Device key(kNode);
    ASSERT_EQ(0u, key.rc);
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(0u, skfprogram::SkfExports::Get().getDevInfo(key.handle, &info));
    EXPECT_EQ("M2EMU0001", std::string(info.SerialNumber, 9));  // blank-filled behind
    const std::string record = key.Send("80040000");
    // 290 bytes are the 288-byte record and the 2-byte status word.
    ASSERT_EQ(2u * 290, record.size()) << record;  // the 288-byte card record and 9000
    EXPECT_EQ(Text("M2EMU0001", 9), record.substr(2 * 164, 18));
    EXPECT_EQ("6D00", key.Send("80EE0000"));
}

TOKEN_PROGRAM_ROLE(mass2_wrong_pin) {
    Device key(kNode);
    // The parent passes the application identifier in APP; without it, or without the key, the
    // role exits with 2.
    if (key.rc != 0 || !std::getenv("APP")) return 2;
    const std::string app = std::getenv("APP");
    std::printf("tries %s\n", UserPinInfo(key, app).c_str());
    std::printf("verify %s\n", WrongPin(key, app).c_str());
    return 0;
}

TEST(EmulatedMass2Key, APinTryCountedDownStaysCountedDownForTheNextProcess) {
    std::string app;
    {
        Device key(kNode);
        ASSERT_EQ(0u, key.rc);
        app = CreateApplication(key);
        ASSERT_EQ(4u, app.size()) << app;
        // Six tries, one spent, leaves five.
        ASSERT_EQ("63C5", WrongPin(key, app));
    }
    programtest::ProcessResult next = programtest::RunRole("mass2_wrong_pin", {programtest::SetEnv("APP", app)});
    ASSERT_EQ(0, next.status) << next.output;
    // The second process sees the five left and spends one more, leaving four.
    EXPECT_EQ("tries 0605019000\nverify 63C4\n", next.output);

    Device key(kNode);
    // The count the other process lowered reaches this process too: four left.
    EXPECT_EQ("0604019000", UserPinInfo(key, app));
}
