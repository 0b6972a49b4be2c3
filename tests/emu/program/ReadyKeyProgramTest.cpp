// Keys that token-emu plugs ready for use ("family+ready"), as a newcomer's program meets them:
// connected by the names tests/emu/README.md gives, logged in with the PINs it names, and
// signing with a key pair made in a new container; OpenSSL checks each signature. A factory key
// beside them stays blank.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SkfProgramSupport.h"

using namespace skfprogram;

namespace {

// The ready state, as tests/emu/README.md names it.
const char kApp[] = "Default";
const char kReadyUserPin[] = "39517264";
const char kReadyAdminPin[] = "90817263";
const char kReadyLabel[] = "Ready key";

std::vector<std::string> Listed() {
    char names[1024];
    ULONG size = sizeof(names);
    std::vector<std::string> out;
    if (SKF(SKF_EnumDev)(1, names, &size) != SAR_OK) return out;
    for (size_t at = 0; at < size && names[at]; at += out.back().size() + 1) out.emplace_back(names + at);
    return out;
}

// Connects, logs in to "Default" with the ready PINs, makes an SM2 pair in a new container and
// signs; OpenSSL verifies the signature.
void ConnectLogInAndSign(const std::string& device) {
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(device.c_str(), &dev));
    DEVINFO info;
    EXPECT_EQ(SAR_OK, SKF(SKF_GetDevInfo)(dev, &info));
    // The field holds 32 characters: a Mass2 card fills it with blanks, without a NUL.
    std::string label(info.Label, strnlen(info.Label, sizeof(info.Label)));
    label.erase(label.find_last_not_of(' ') + 1);
    EXPECT_EQ(kReadyLabel, label);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenApplication)(dev, kApp, &app));
    ULONG maxTries = 0, left = 0;
    BOOL isDefault = 0;
    EXPECT_EQ(SAR_OK, SKF(SKF_GetPINInfo)(app, 1, &maxTries, &left, &isDefault));
    EXPECT_EQ(6u, maxTries);
    EXPECT_EQ(6u, left);
    EXPECT_EQ(SAR_OK, SKF(SKF_GetPINInfo)(app, 0, &maxTries, &left, &isDefault));
    EXPECT_EQ(15u, maxTries);
    ULONG tries = 0;
    EXPECT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(app, 0, kReadyAdminPin, &tries));
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(app, 1, kReadyUserPin, &tries));

    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_CreateContainer)(app, "ready", &con));
    ECCPUBLICKEYBLOB pub;
    ASSERT_EQ(SAR_OK, SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub));
    const Bytes e = Digest(EVP_sm3(), Pattern(100, 36));
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(SAR_OK, SKF(SKF_ECCSignData)(con, e.data(), static_cast<ULONG>(e.size()), &sig));
    EXPECT_TRUE(skfprogram::OsslSm2VerifyDigest(pub, e, sig));
    Bytes other = e;
    other[31] ^= 0x01;
    EXPECT_FALSE(skfprogram::OsslSm2VerifyDigest(pub, other, sig));

    EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(con));
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseApplication)(app));
    EXPECT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
}

}  // namespace

TEST(ReadyKeys, ConnectLogInAndSignOnEveryFamily) {
    struct Row {
        const char* device;
        bool listed;  // SKF_EnumDev lists the SCSI-generic nodes; a PCIe card is reached by its slots
    } rows[] = {
        {"/dev/sg3_zqw_shuikong", true},  // Mass0 USB key
        {"PCIe_SLOT0", false},            // Mass0 keys of the PCIe card
        {"PCIe_SLOT3", false},
        {"/dev/sg4_zqw_sk_ukey", true},  // Mass1
        {"/dev/sg5", true},              // Mass2
    };
    const std::vector<std::string> listed = Listed();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.device);
        EXPECT_EQ(r.listed, std::find(listed.begin(), listed.end(), r.device) != listed.end());
        ConnectLogInAndSign(r.device);
    }
}

// The factory state is still there: a Mass1 key plugged without "+ready" holds nothing yet.
TEST(ReadyKeys, AFactoryKeyBesideThemIsBlank) {
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)("/dev/sg6_zqw_sk_ukey", &dev));
    ULONG size = 0;
    EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF(SKF_EnumApplication)(dev, nullptr, &size));
    HAPPLICATION app = nullptr;
    EXPECT_NE(SAR_OK, SKF(SKF_OpenApplication)(dev, kApp, &app));
    EXPECT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
}

// token-emu plug readies a key while programs run, and refuses a name the library cannot reach.
TEST(ReadyKeys, TokenEmuPlugsAReadyKeyWhileProgramsRun) {
    EXPECT_EQ("/dev/sg7", programtest::Plug("mass2+ready:sg7"));
    ConnectLogInAndSign("/dev/sg7");

    programtest::ProcessResult refused = programtest::RunTokenEmu({"plug", "mass1+ready:sg8"});
    EXPECT_NE(0, refused.status);
    EXPECT_NE(std::string::npos, refused.output.find("plug it as mass1+ready:sg3_zqw_sk_ukey")) << refused.output;
    const std::string plugged = programtest::TokenEmu({"list"});
    EXPECT_EQ(std::string::npos, plugged.find("sg8")) << plugged;
}
