// Erasing a key that holds the user's application is its owner's, as programs meet it: the owner
// prepares the key (each step a process of its own), the key is plugged in again (nothing it held
// while powered is left), and a program that holds neither the PIN nor the owner's secret calls
// the initialisation, boot and deletion exports, and on Mass0 sends the deletion of the
// application's directory as raw commands. The user's next process still finds its application,
// reads its file and signs with its key; the owner still initialises the key.
//
// The owner's secret: the device key (Mass1, Mass2: device authentication); on Mass0 the
// master file's PINs that its initialisation writes from the settings, which the owner's programs
// have and every other program has at their default values.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

constexpr char kSecretFile[] = "secret";
const Bytes kSecretData(48, 'T');

// The owner's settings: the Mass0 master file's PINs, none of them the default.
std::string OwnerSettingsFile() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/owner_rights.settings";
    std::ofstream(path) << "mass0.init_admin_pin=0wnerAdm1n\n"
                        << "mass0.reference4_pin=0wnerRef4x\n"
                        << "mass0.init_user_pin=0wnerUs3rx\n";
    return path;
}

programtest::Environment OwnerEnv(const KeyCase& key) {
    return {KeyEnv(key), programtest::SetEnv("TOKEN_EMU_SETTINGS", OwnerSettingsFile())};
}

// The node of a key as token-emu names it.
std::string Node(const KeyCase& key) { return std::string(key.plug).substr(std::string(key.plug).find(':') + 1); }

// The owner's device authentication (nothing to do on Mass0: the library presents the master
// file's administrator PIN of its settings).
ULONG OwnerAuthenticates(const KeyCase& key, DEVHANDLE dev) {
    if (key.family == Family::Mass1) return skfprogram::DevAuthMass1(dev);
    if (key.family == Family::Mass2) return skfprogram::DevAuthMass2(dev);
    return SAR_OK;
}

// "what=code" lines into a map.
std::map<std::string, ULONG> Results(const std::string& output) {
    std::map<std::string, ULONG> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = std::strtoul(line.c_str() + eq + 1, nullptr, 16);
    }
    return out;
}

void Print(const char* what, ULONG rc) { std::printf("%s=%lx\n", what, static_cast<unsigned long>(rc)); }

class OwnerRights : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult prepared = programtest::RunRole("owner_prepare", OwnerEnv(GetParam()));
        ASSERT_EQ(0, prepared.status) << prepared.output;
        // Plugged in again: no log-in and no device authentication are left on the key.
        programtest::Unplug(Node(GetParam()));
        programtest::Plug(GetParam().plug);
    }
};

}  // namespace

// The key with "Default", its container and files (SharedKeySupport.h), and kSecretFile, which only
// the user reads and writes.
TOKEN_PROGRAM_ROLE(owner_prepare) {
    const KeyCase& key = RoleKey();
    std::string failed = Prepare(key);
    Opened opened(key);
    if (failed.empty() && opened.rc != SAR_OK) failed = "open " + std::to_string(opened.rc);
    if (failed.empty()) {
        if (ULONG rc = SKF(SKF_CreateFile)(opened.app, kSecretFile, 64, 0x10, 0x10))
            failed = "create " + std::to_string(rc);
        else if ((rc = SKF(SKF_WriteFile)(opened.app, kSecretFile, 0, const_cast<BYTE*>(kSecretData.data()),
                                          static_cast<ULONG>(kSecretData.size()))))
            failed = "write " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// Everything a program without the PIN and the owner's secret tries, each result as a line.
TOKEN_PROGRAM_ROLE(outsider) {
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return 1;
    Print("init", SKF(SKF_InitDev_SN_Label)(dev, "EVIL0123456", "evil"));
    Print("init_by_path", SKF(SKF_InitDev_SN_Label_ByPath)(key.device, "EVIL0123456", "evil"));
    Print("boot", SKF(SKF_GoBoot)(key.device));
    Print("delete_application", SKF(SKF_DeleteApplication)(dev, kApp));
    if (key.family == Family::Mass0) {
        auto initKeyInfo =
            programtest::TokenLib::Get().Function<decltype(&SKF_InitKeyInfoByPath)>("SKF_InitKeyInfoByPath");
        Print("init_key_info", initKeyInfo(key.device, "KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"));
        // The application's directory deleted from the master file: as it stands, then under
        // each PIN of the master file at its default value.
        const Bytes deleteDefault{0x80, 0xE4, 0x01, 0x00, 0x02, 0x4F, 0x01};
        auto select = [&](uint16_t fid) {
            return rawkey::Transmit(
                dev, {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<BYTE>(fid >> 8), static_cast<BYTE>(fid)});
        };
        select(0x3F00);
        Print("raw_delete", rawkey::Transmit(dev, deleteDefault));
        const struct {
            const char* what;
            BYTE reference;
            const char* pin;
        } pins[] = {{"raw_delete_user_pin", 1, "39517264"},
                    {"raw_delete_admin_pin", 2, "90817263"},
                    {"raw_delete_reference4", 4, "24680135"}};
        for (const auto& p : pins) {
            select(0x3F00);
            Bytes verify{0x00, 0x20, 0x00, p.reference, 0x08};
            verify.insert(verify.end(), p.pin, p.pin + 8);
            (void)rawkey::Transmit(dev, verify);
            Print(p.what, rawkey::Transmit(dev, deleteDefault));
        }
    }
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// The user's process: its file reads as written, and its key signs (OpenSSL verifies with the
// public key the container exports).
TOKEN_PROGRAM_ROLE(user_check) {
    const KeyCase& key = RoleKey();
    Opened opened(key);
    if (opened.rc != SAR_OK) {
        std::printf("open %lx\n", static_cast<unsigned long>(opened.rc));
        return 1;
    }
    const std::string text = ReadText(opened.app, kSecretFile, static_cast<ULONG>(kSecretData.size()));
    if (text != Text(kSecretData)) {
        std::printf("read %s\n", text.c_str());
        return 2;
    }
    HCONTAINER con = nullptr;
    if (SKF(SKF_OpenContainer)(opened.app, kContainer, &con) != SAR_OK) return 3;
    ECCPUBLICKEYBLOB pub{};
    ULONG n = sizeof(pub);
    const Bytes e(32, 0x5A);
    ECCSIGNATUREBLOB sig{};
    ULONG rc = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n);
    if (rc == SAR_OK) rc = SKF(SKF_ECCSignData)(con, const_cast<BYTE*>(e.data()), 32, &sig);
    SKF(SKF_CloseContainer)(con);
    if (rc != SAR_OK || !skfprogram::OsslSm2VerifyDigest(pub, e, sig)) {
        std::printf("sign %lx\n", static_cast<unsigned long>(rc));
        return 4;
    }
    return 0;
}

// The owner authenticates and initialises the key again: its application is gone. On Mass0 the
// owner first reads what the outsider's calls cost its administrator PIN ("tries <left> of
// <most>": one try at most, however often they called), and gives the tries back by verifying
// the PIN itself.
TOKEN_PROGRAM_ROLE(owner_initialises) {
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(key.device, &dev);
    if (rc == SAR_OK && key.family == Family::Mass0) {
        Bytes count;
        (void)rawkey::Transmit(dev, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
        rc = rawkey::Transmit(dev, {0x00, 0xAC, 0x00, 0x02, 0x01}, &count);
        if (rc == SAR_OK && count.size() == 1) std::printf("tries %u of %u\n", count[0] & 0x0Fu, count[0] >> 4u);
        const std::string pin = "0wnerAdm1n";
        Bytes verify{0x00, 0x20, 0x00, 0x02, static_cast<BYTE>(pin.size())};
        verify.insert(verify.end(), pin.begin(), pin.end());
        if (rc == SAR_OK) rc = rawkey::Transmit(dev, verify);
    }
    if (rc == SAR_OK) rc = OwnerAuthenticates(key, dev);
    if (rc == SAR_OK) rc = SKF(SKF_InitDev_SN_Label)(dev, "OWNER0123456", "again");
    HAPPLICATION app = nullptr;
    const ULONG open = rc == SAR_OK ? SKF(SKF_OpenApplication)(dev, kApp, &app) : SAR_OK;
    if (app) SKF(SKF_CloseApplication)(app);
    if (dev) SKF(SKF_DisConnectDev)(dev);
    std::printf("init %lx open %lx\n", static_cast<unsigned long>(rc), static_cast<unsigned long>(open));
    return rc == SAR_OK && open != SAR_OK ? 0 : 1;
}

// Every way a program without the owner's secret has to erase the key, or a part of it, is
// refused; the user's next process finds its data and key as they were.
TEST_P(OwnerRights, AProgramWithoutTheOwnersSecretErasesNothing) {
    const programtest::ProcessResult outsider = programtest::RunRole("outsider", {KeyEnv(GetParam())});
    ASSERT_EQ(0, outsider.status) << outsider.output;
    const std::map<std::string, ULONG> results = Results(outsider.output);
    ASSERT_FALSE(results.empty()) << outsider.output;
    for (const auto& r : results) EXPECT_NE(SAR_OK, r.second) << r.first << "\n" << outsider.output;
    const programtest::ProcessResult user = programtest::RunRole("user_check", {KeyEnv(GetParam())});
    EXPECT_EQ(0, user.status) << user.output;
}

// The owner's secret still initialises the key.
TEST_P(OwnerRights, TheOwnerStillInitialisesTheKey) {
    const programtest::ProcessResult outsider = programtest::RunRole("outsider", {KeyEnv(GetParam())});
    ASSERT_EQ(0, outsider.status) << outsider.output;
    const programtest::ProcessResult owner = programtest::RunRole("owner_initialises", OwnerEnv(GetParam()));
    EXPECT_EQ(0, owner.status) << owner.output;
    // Three tries of the owner's PIN are gone: one to the library's owner checks, however many
    // calls asked for them (four), one to the PIN the outsider gave SKF_InitKeyInfo, one to its
    // raw VERIFY.
    if (GetParam().family == Family::Mass0) EXPECT_EQ(0u, owner.output.find("tries 12 of 15\n")) << owner.output;
}

INSTANTIATE_TEST_SUITE_P(Families, OwnerRights, ::testing::Values(kMass0, kMass1, kMass2),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });
