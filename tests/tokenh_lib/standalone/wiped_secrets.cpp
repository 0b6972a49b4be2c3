// Secrets are wiped after every operation that handles them, on every family: PIN verification,
// PIN change and unblock, the keys the host derives from PINs, session keys, private-key blobs
// and the key of a .PFX file opened as a token. Each operation runs through the SKF exports with
// its secrets watched (tests/secret_watch.h): no block the host frees may still hold one, and the
// keys the host derives must pass through the wipe helper.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "emu/mass2/Mass2CardNode.h"
#include "include/skf.h"
#include "linux/Pkcs_UserMutex.h"
#include "openssl_helpers.h"
#include "secret_watch.h"
#include "test_hex.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

namespace {

using secretwatch::Bytes;
using secretwatch::Secret;

constexpr char kAdminPin[] = "adm!n-9482";
constexpr char kUserPin[] = "us3r-5173";
constexpr char kNewPin[] = "n3w-pin-6640";
constexpr char kWrongPin[] = "wr0ng-2291";
constexpr char kPfxPin[] = "pfx-pin-8806";

// Mass1 keys of revision 1.x take the PIN itself, later ones a challenge enciphered under it.
enum class Family { Mass0, Mass1, Mass1Challenge, Mass2, Mass3 };

std::string FamilyName(const ::testing::TestParamInfo<Family>& info) {
    static const char* const names[] = {"Mass0", "Mass1", "Mass1Challenge", "Mass2", "Mass3"};
    return names[static_cast<int>(info.param)];
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An RSA key made by the openssl command, as a PEM file and as a .PFX file (triple-DES PBE, SHA-1
// MAC), with its private numbers.
class KeyFiles {
public:
    KeyFiles() {
        char dir[] = "/tmp/wiped_secrets_XXXXXX";
        if (!mkdtemp(dir)) return;
        m_dir = dir;
        const std::string q = " >/dev/null 2>&1";
        m_ok =
            std::system(("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=wipe -days 2 -keyout " + m_dir +
                         "/k.pem -out " + m_dir + "/c.pem" + q)
                            .c_str()) == 0 &&
            std::system(("openssl pkcs12 -export -inkey " + m_dir + "/k.pem -in " + m_dir + "/c.pem -out " + Pfx() +
                         " -passout pass:" + kPfxPin + " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1" + q)
                            .c_str()) == 0 &&
            ReadNumbers();
    }
    ~KeyFiles() {
        if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
    }
    bool ok() const { return m_ok; }
    std::string Pfx() const { return m_dir + "/token.pfx"; }

    Bytes n, e, d, p, q, dp, dq, qinv;

private:
    bool ReadNumbers() {
        FILE* f = std::fopen((m_dir + "/k.pem").c_str(), "r");
        if (!f) return false;
        EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!key) return false;
        bool ok = Number(key, OSSL_PKEY_PARAM_RSA_N, n) && Number(key, OSSL_PKEY_PARAM_RSA_E, e) &&
                  Number(key, OSSL_PKEY_PARAM_RSA_D, d) && Number(key, OSSL_PKEY_PARAM_RSA_FACTOR1, p) &&
                  Number(key, OSSL_PKEY_PARAM_RSA_FACTOR2, q) && Number(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) &&
                  Number(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) && Number(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
        EVP_PKEY_free(key);
        return ok;
    }
    static bool Number(EVP_PKEY* key, const char* name, Bytes& out) {
        BIGNUM* bn = nullptr;
        if (!EVP_PKEY_get_bn_param(key, name, &bn)) return false;
        out.resize(BN_num_bytes(bn));
        BN_bn2bin(bn, out.data());
        BN_free(bn);
        return true;
    }

    std::string m_dir;
    bool m_ok = false;
};

KeyFiles* g_keys = nullptr;

// The forms a PIN takes in the host: its text and, per family, the key the host derives from it
// (Mass1 with challenges: the PIN padded with 0xFF to 16 bytes, as hexadecimal text; Mass2: the
// first 16 bytes of its SHA-1). The keys derived from `keyPins` must be wiped; `otherPins` (new
// values, enciphered under another PIN's key) must only leave no copy behind.
std::vector<Secret> PinSecrets(Family family, const std::vector<std::string>& keyPins,
                               const std::vector<std::string>& otherPins = {}) {
    std::vector<Secret> out;
    for (const std::string& pin : keyPins) out.push_back({"PIN " + pin, Text(pin)});
    for (const std::string& pin : otherPins) out.push_back({"PIN " + pin, Text(pin)});
    for (size_t i = 0; i < keyPins.size() + otherPins.size(); ++i) {
        const bool derived = i < keyPins.size();
        const std::string& pin = derived ? keyPins[i] : otherPins[i - keyPins.size()];
        if (family == Family::Mass1Challenge) {
            Bytes padded = Text(pin);
            padded.resize(16, 0xFF);
            out.push_back({"Mass1 key text of " + pin, Text(testhex::ToUpperHex(padded)), derived});
        }
        if (family == Family::Mass2) out.push_back({"Mass2 key of " + pin, mass2emu::PinKey(pin), derived});
    }
    return out;
}

// The private numbers of the key. `wiped`: the host holds them as bytes of its own (it decrypted
// them), which it must wipe; a caller's blob is read into big numbers straight away.
std::vector<Secret> PrivateKeySecrets(bool wiped) {
    return {{"RSA d", g_keys->d, wiped},   {"RSA p", g_keys->p, wiped},   {"RSA q", g_keys->q, wiped},
            {"RSA dp", g_keys->dp, wiped}, {"RSA dq", g_keys->dq, wiped}, {"RSA qinv", g_keys->qinv, wiped}};
}

void PutRight(BYTE* field, size_t size, const Bytes& v) {
    std::memset(field, 0, size);
    std::memcpy(field + size - v.size(), v.data(), v.size());
}

// A key of the family with the application of the test open: "APP1" on the emulated keys,
// "Default" of the .PFX file (its password the user PIN). The emulated keys run as the card side.
class WipedSecrets : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_keys && g_keys->ok()) << "the openssl command made no key files";
        Pkcs_UserMutex0::SetRetryIntervalForTest(2000);
        const std::string tag = std::to_string(getpid());
        switch (GetParam()) {
        case Family::Mass0:
            name = "/dev/sgWipe0_" + tag + "_zqw_shuikong";
            seam->AddNode(name, emu::InquiryMass0(), mass0.Handler());
            break;
        case Family::Mass1:
        case Family::Mass1Challenge:
            name = "/dev/sgWipe1_" + tag + "_zqw_sk_ukey";
            mass1Keys = mass1emu::RegisterKeyHandlers(mass1);
            seam->AddNode(name, emu::InquiryMass1(GetParam() == Family::Mass1 ? "1.02" : "2.10"), mass1Node.Handler());
            break;
        case Family::Mass2:
            name = "/dev/sgWipe2_" + tag + "_telvar";
            seam->AddNode(name, emu::InquiryMass2(), mass2Node.Handler());
            break;
        case Family::Mass3:
            name = g_keys->Pfx();
            userPin = kPfxPin;
            break;
        }
        cardSide = std::make_unique<secretwatch::CardSideSeam>();
        ASSERT_EQ(SAR_OK, SKF_ConnectDev(name.c_str(), &dev));
        if (GetParam() == Family::Mass3) {
            ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, "Default", &app));
            return;
        }
        if (GetParam() != Family::Mass2) ASSERT_EQ(SAR_OK, SKF_InitDev_SN_Label(dev, "SER16", "wipe"));
        if (GetParam() == Family::Mass1 || GetParam() == Family::Mass1Challenge) {
            Bytes challenge(8);
            ASSERT_EQ(SAR_OK, SKF_GenRandom(dev, challenge.data(), 8));
            Bytes crypt = osslhelp::EncryptEcb(EVP_des_ede_ecb(), testhex::FromHex("7A3C09E5B1D84F26C0E5A97B3D1842F6"),
                                               challenge);
            ASSERT_EQ(SAR_OK, SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size())));
        }
        if (GetParam() == Family::Mass2) {
            Bytes block(16, 0);
            ASSERT_EQ(SAR_OK, SKF_GenRandom(dev, block.data(), 8));
            Bytes crypt =
                osslhelp::EncryptEcb(EVP_sm4_ecb(), Bytes(mass2.devAuthKey.begin(), mass2.devAuthKey.end()), block);
            ASSERT_EQ(SAR_OK, SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size())));
        }
        ASSERT_EQ(SAR_OK, SKF_CreateApplication(dev, "APP1", kAdminPin, 10, kUserPin, 6, 0xFF, &app));
    }

    void TearDown() override {
        if (app) EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
        if (dev) EXPECT_EQ(SAR_OK, SKF_DisConnectDev(dev));
        cardSide.reset();
        Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
        CSettings::Reset();
    }

    static void Expect(const secretwatch::Result& r) {
        EXPECT_TRUE(r.leftInFreedBlocks.empty())
            << "left in freed blocks: " << ::testing::PrintToString(r.leftInFreedBlocks);
        EXPECT_TRUE(r.neverWiped.empty()) << "never wiped: " << ::testing::PrintToString(r.neverWiped);
    }

    emu::ScopedEmuSeam seam;
    std::unique_ptr<secretwatch::CardSideSeam> cardSide;
    mass0emu::Mass0Card mass0{2, "4412345678AB"};
    mass1emu::Mass1Card mass1;
    std::shared_ptr<mass1emu::Mass1KeyState> mass1Keys;
    mass1emu::Mass1CardNode mass1Node{mass1};
    mass2emu::Mass2Card mass2;
    mass2emu::Mass2CardNode mass2Node{mass2};
    std::string name;
    const char* userPin = kUserPin;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
};

TEST_P(WipedSecrets, PinVerification) {
    Expect(secretwatch::Watch(PinSecrets(GetParam(), {userPin, kWrongPin}), [&] {
        ULONG tries = 0;
        EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(app, 1, kWrongPin, &tries));
        EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
        EXPECT_EQ(SAR_OK, SKF_ClearSecureState(app));
    }));
}

// The PIN changes and session keys of the emulated keys (a .PFX file has neither).
class WipedSecretsOnKeys : public WipedSecrets {};

TEST_P(WipedSecretsOnKeys, PinChangeAndUnblock) {
    Expect(secretwatch::Watch(PinSecrets(GetParam(), {kUserPin, kAdminPin}, {kNewPin}), [&] {
        ULONG tries = 0;
        EXPECT_EQ(SAR_OK, SKF_ChangePIN(app, 1, kUserPin, kNewPin, &tries));
        EXPECT_EQ(SAR_OK, SKF_UnblockPIN(app, kAdminPin, kUserPin, &tries));
        EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    }));
}

TEST_P(WipedSecretsOnKeys, PinsOfANewApplication) {
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    app = nullptr;
    ASSERT_EQ(SAR_OK, SKF_DeleteApplication(dev, "APP1"));
    std::vector<Secret> secrets = PinSecrets(GetParam(), {}, {kAdminPin, kNewPin});
    Expect(secretwatch::Watch(secrets, [&] {
        EXPECT_EQ(SAR_OK, SKF_CreateApplication(dev, "APP1", kAdminPin, 10, kNewPin, 6, 0xFF, &app));
    }));
}

TEST_P(WipedSecretsOnKeys, SessionKey) {
    const Bytes key = testhex::FromHex("5C0E93A1B7D2486F1E3A9C0B7D5F2864");
    Expect(secretwatch::Watch({{"session key", key, true}}, [&] {
        HANDLE hKey = nullptr;
        ASSERT_EQ(SAR_OK, SKF_SetSymmKey(dev, key.data(), SGD_SM4_ECB, &hKey));
        BLOCKCIPHERPARAM param;
        std::memset(&param, 0, sizeof(param));
        EXPECT_EQ(SAR_OK, SKF_EncryptInit(hKey, param));
        BYTE plain[16] = {1, 2, 3}, cipher[16];
        ULONG len = sizeof(cipher);
        EXPECT_EQ(SAR_OK, SKF_Encrypt(hKey, plain, sizeof(plain), cipher, &len));
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(hKey));
    }));
}

// The host's own RSA with the caller's private-key blob, on any key.
class WipedSecretsOnMass1 : public WipedSecrets {};

TEST_P(WipedSecretsOnMass1, PrivateKeyBlob) {
    RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = 1024;
    PutRight(blob.Modulus, sizeof(blob.Modulus), g_keys->n);
    PutRight(blob.PublicExponent, sizeof(blob.PublicExponent), g_keys->e);
    PutRight(blob.PrivateExponent, sizeof(blob.PrivateExponent), g_keys->d);
    PutRight(blob.Prime1, sizeof(blob.Prime1), g_keys->p);
    PutRight(blob.Prime2, sizeof(blob.Prime2), g_keys->q);
    PutRight(blob.Prime1Exponent, sizeof(blob.Prime1Exponent), g_keys->dp);
    PutRight(blob.Prime2Exponent, sizeof(blob.Prime2Exponent), g_keys->dq);
    PutRight(blob.Coefficient, sizeof(blob.Coefficient), g_keys->qinv);
    Expect(secretwatch::Watch(PrivateKeySecrets(false), [&] {
        Bytes in(128, 0x35), out(128);
        ULONG len = static_cast<ULONG>(out.size());
        EXPECT_EQ(SAR_OK, SKF_ExtRSAPriKeyOperation(dev, &blob, in.data(), 128, out.data(), &len));
    }));
}

// The private key of a .PFX file is decrypted on the host.
class WipedSecretsOfPfx : public WipedSecrets {};

TEST_P(WipedSecretsOfPfx, KeyOpenedAndUsed) {
    std::vector<Secret> secrets = PrivateKeySecrets(true);
    for (Secret& s : PinSecrets(Family::Mass3, {kPfxPin})) secrets.push_back(s);
    Expect(secretwatch::Watch(secrets, [&] {
        ULONG tries = 0;
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kPfxPin, &tries));
        HCONTAINER con = nullptr;
        ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, "Default", &con));
        BYTE digest[20] = {7}, signature[256];
        ULONG len = sizeof(signature);
        EXPECT_EQ(SAR_OK, SKF_RSASignData(con, digest, sizeof(digest), signature, &len));
        EXPECT_EQ(SAR_OK, SKF_CloseContainer(con));
        EXPECT_EQ(SAR_OK, SKF_ClearSecureState(app));
        EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
        app = nullptr;
    }));
}

INSTANTIATE_TEST_SUITE_P(Families, WipedSecrets,
                         ::testing::Values(Family::Mass0, Family::Mass1, Family::Mass1Challenge, Family::Mass2,
                                           Family::Mass3),
                         FamilyName);
INSTANTIATE_TEST_SUITE_P(Families, WipedSecretsOnKeys,
                         ::testing::Values(Family::Mass0, Family::Mass1, Family::Mass1Challenge, Family::Mass2),
                         FamilyName);
INSTANTIATE_TEST_SUITE_P(Families, WipedSecretsOnMass1, ::testing::Values(Family::Mass1), FamilyName);
INSTANTIATE_TEST_SUITE_P(Families, WipedSecretsOfPfx, ::testing::Values(Family::Mass3), FamilyName);

class KeyFilesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_keys = new KeyFiles(); }
    void TearDown() override {
        delete g_keys;
        g_keys = nullptr;
    }
};
const ::testing::Environment* const kKeyFiles = ::testing::AddGlobalTestEnvironment(new KeyFilesEnvironment);

}  // namespace
