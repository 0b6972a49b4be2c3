// The application, PIN and file exports on the real applications of every family: emulated
// Mass0, Mass1 and Mass2 keys reached by their device names, and a .PFX file that the openssl
// command makes. What the families do is their own tests' concern; here each export's result
// must come through the SKF layer unchanged, with its handle, size and name-list rules.
#include <errno.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass0/Mass0CardState.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass1/Mass1CardState.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardNode.h"
#include "emu/mass2/Mass2CardState.h"
#include "include/pkcs11.h"
#include "include/skf.h"
#include "linux/Pkcs_UserMutex.h"
#include "openssl_helpers.h"
#include "test_hex.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tokenh_lib/app/AppKeyLock.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass0/Mass0Settings.h"
#include "tokenh_lib/mass0/PropertyMass0.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/Property.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kAdminPin[] = "admin123";
constexpr char kUserPin[] = "user1234";
constexpr char kPfxPin[] = "pfx-pin-1234";

enum class Family { Mass0, Mass1, Mass2, Mass3 };

const char* FamilyName(Family f) {
    static const char* names[] = {"Mass0", "Mass1", "Mass2", "Mass3"};
    return names[static_cast<int>(f)];
}

std::vector<std::string> Names(const std::vector<char>& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size() && list[i]; i += out.back().size() + 1) out.emplace_back(&list[i]);
    return out;
}

using osslhelp::EncryptEcb;

// OpenSSL's verdict on the container's SM2 key of the key type (1 signing, 0 exchange): the key
// signs the SM2 digest (SM3 with Z of the default ID and `pub`, made by the test) of a message, and
// OpenSSL checks the signature over the message with `pub`.
bool Sm2SignatureVerifies(HCONTAINER box, const ECCPUBLICKEYBLOB& pub, ULONG keyType = 1) {
    const Bytes msg = {'s', 'i', 'g', 'n', 'e', 'd'};
    Bytes e = keytest::Sm2Hash(pub, msg);
    ECCSIGNATUREBLOB sig = {};
    const ULONG signed_ =
        keyType == 1 ? SKF_ECCSignData(box, e.data(), 32, &sig) : SKF_SM2_Sign(box, keyType, e.data(), 32, &sig);
    if (e.size() != 32 || signed_ != SAR_OK) return false;
    keytest::Pkey key = mass1keytest::Sm2FromBlob(pub);
    return key && mass1keytest::OsslSm2Verify(key.get(), msg, sig);
}

// OpenSSL's verdict on the container's signing RSA key: a PKCS#1 v1.5 signature of the SHA-256
// DigestInfo of a message, checked with `pub`.
bool RsaSignatureVerifies(HCONTAINER box, const RSAPUBLICKEYBLOB& pub) {
    const Bytes msg = {'s', 'i', 'g', 'n', 'e', 'd'};
    const Bytes info = osslhelp::Sha256DigestInfo(msg);
    Bytes sig(256);
    ULONG n = static_cast<ULONG>(sig.size());
    if (SKF_RSASignData(box, info.data(), static_cast<ULONG>(info.size()), sig.data(), &n) != SAR_OK) return false;
    sig.resize(n);
    keytest::Pkey key = mass1keytest::RsaFromBlob(pub);
    return key && osslhelp::VerifySha256(key.get(), msg, sig);
}

// Every Mass0 application directory of the card filled to its last byte: the next CREATE of an
// EF there answers 6A84.
void FillMass0Directories(mass0emu::Mass0Card& card) {
    for (auto& df : card.dfs) {
        if (df.second.efs.count(0x5E00)) df.second.capacity = df.second.UsedSpace();  // an application
    }
}

// Every Mass1 application directory of the card filled to its last byte by a file of its own
// (0x7E01): the next CREATE FILE there answers 6A84.
void FillMass1Directories(mass1emu::Mass1Card& card) {
    if (!card.mf()) return;
    for (auto& child : card.mf()->children) {
        mass1emu::File* dir = child.get();
        if (!dir->IsDir() || dir->size <= dir->UsedSpace() || dir->Child(0x7E01)) continue;
        auto filler = std::make_unique<mass1emu::File>();
        filler->fid = 0x7E01;
        filler->type = 0x28;
        filler->size = static_cast<uint16_t>(dir->size - dir->UsedSpace());
        filler->data.assign(filler->size, 0);
        filler->parent = dir;
        dir->children.push_back(std::move(filler));
    }
}

// The Mass2 card's space taken to its last byte by the files it holds: the next CREATE FILE of
// any size answers 6A84.
void FillMass2(mass2emu::Mass2Card& card) {
    size_t used = 0;
    for (const auto& app : card.apps)
        for (const auto& f : app.files) used += f.second.content.size();
    card.totalSpace = static_cast<uint32_t>(used);
}

// Mass1: the attribute files of the stored keys of a class (CKO_PUBLIC_KEY, CKO_PRIVATE_KEY) in
// every application directory. A record file holds a 2-byte length, then attributes as type and
// length (4 bytes each, little-endian) and value.
std::vector<mass1emu::File*> Mass1KeyRecords(mass1emu::Mass1Card& card, CK_OBJECT_CLASS cls) {
    std::vector<mass1emu::File*> found;
    if (!card.mf()) return found;
    for (auto& dir : card.mf()->children) {
        if (!dir->IsDir()) continue;
        for (auto& file : dir->children) {
            const unsigned low = file->fid & 0x0FFF;
            if (low < 0x101 || low >= 0x101 + 3 * 210 || (low - 0x101) % 3 != 0 || file->data.size() < 2) continue;
            const Bytes& d = file->data;
            const size_t end = std::min(d.size(), 2 + static_cast<size_t>(d[0] << 8 | d[1]));
            for (size_t at = 2; at + 8 <= end;) {
                const uint32_t type = d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
                const uint32_t n =
                    d[at + 4] | d[at + 5] << 8 | d[at + 6] << 16 | static_cast<uint32_t>(d[at + 7]) << 24;
                if (type == CKA_CLASS && n > 0 && at + 8 < end && d[at + 8] == cls) found.push_back(file.get());
                at += 8 + n;
            }
        }
    }
    return found;
}

// A .PFX file made by the openssl command (triple-DES PBE, SHA-1 MAC), for the test program.
class PfxFile {
public:
    PfxFile() {
        char dir[] = "/tmp/skf_apps_pfx_XXXXXX";
        if (!mkdtemp(dir)) return;
        m_dir = dir;
        const std::string q = " >/dev/null 2>&1";
        m_ok =
            std::system(("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=skf -days 2 -keyout " + m_dir +
                         "/k.pem -out " + m_dir + "/c.pem" + q)
                            .c_str()) == 0 &&
            std::system(("openssl pkcs12 -export -inkey " + m_dir + "/k.pem -in " + m_dir + "/c.pem -out " + Path() +
                         " -passout pass:" + kPfxPin + " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1" + q)
                            .c_str()) == 0;
    }
    ~PfxFile() {
        if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
    }
    bool ok() const { return m_ok; }
    std::string Path() const { return m_dir + "/token.pfx"; }

private:
    std::string m_dir;
    bool m_ok = false;
};

// A key of the family with the application of the test open: "APP1" (administrator PIN 10
// tries, user PIN 6) on the emulated keys, "Default" of the .PFX file (its password the user
// PIN).
class SkfFamilies : public ::testing::TestWithParam<Family> {
protected:
    static void SetUpTestSuite() { pfx = new PfxFile(); }
    static void TearDownTestSuite() {
        delete pfx;
        pfx = nullptr;
    }

    void SetUp() override {
        Pkcs_UserMutex0::SetRetryIntervalForTest(2000);
        const std::string tag = std::to_string(getpid());
        switch (GetParam()) {
        case Family::Mass0:
            name = "/dev/sgSkfApps0_" + tag + "_zqw_shuikong";
            inquiry = emu::InquiryMass0();
            handler = mass0.Handler();
            break;
        case Family::Mass1:
            name = "/dev/sgSkfApps1_" + tag + "_zqw_sk_ukey";
            mass1Keys = mass1emu::RegisterKeyHandlers(mass1);
            inquiry = emu::InquiryMass1("1.02");
            handler = mass1Node.Handler();
            break;
        case Family::Mass2:
            name = "/dev/sgSkfApps2_" + tag + "_telvar";
            inquiry = emu::InquiryMass2();
            handler = mass2Node.Handler();
            break;
        case Family::Mass3:
            ASSERT_TRUE(pfx->ok()) << "the openssl command made no .PFX file";
            name = pfx->Path();
            break;
        }
        if (handler) seam->AddNode(name, inquiry, handler);
        ASSERT_EQ(SAR_OK, SKF_ConnectDev(name.c_str(), &dev));
        if (GetParam() == Family::Mass3) {
            appName = "Default";
            userPin = kPfxPin;
            ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app));
            return;
        }
        PrepareKey();
        ASSERT_EQ(SAR_OK, SKF_CreateApplication(dev, appName.c_str(), kAdminPin, 10, kUserPin, 6, 0xFF, &app));
    }

    void TearDown() override {
        if (app) EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
        if (dev) EXPECT_EQ(SAR_OK, SKF_DisConnectDev(dev));
        Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
        CSettings::Reset();
    }

    // Initialises the key, and its owner authenticates where the family asks it before an
    // application is created.
    void PrepareKey() {
        if (GetParam() != Family::Mass2) ASSERT_EQ(SAR_OK, SKF_InitDev_SN_Label(dev, "SER16", "skf"));
        if (GetParam() == Family::Mass1) ASSERT_EQ(SAR_OK, OwnerAuthenticatesMass1());
        if (GetParam() == Family::Mass2) {
            Bytes block(16, 0);
            ASSERT_EQ(SAR_OK, SKF_GenRandom(dev, block.data(), 8));
            Bytes crypt = EncryptEcb(EVP_sm4_ecb(), Bytes(mass2.devAuthKey.begin(), mass2.devAuthKey.end()), block);
            ASSERT_EQ(SAR_OK, SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size())));
        }
    }

    // The key's owner authenticates where the family asks it before applications are made or
    // deleted.
    ULONG OwnerAuthenticates() {
        if (GetParam() == Family::Mass1) return OwnerAuthenticatesMass1();
        if (GetParam() != Family::Mass2) return SAR_OK;
        Bytes block(16, 0);
        if (ULONG rc = SKF_GenRandom(dev, block.data(), 8)) return rc;
        Bytes crypt = EncryptEcb(EVP_sm4_ecb(), Bytes(mass2.devAuthKey.begin(), mass2.devAuthKey.end()), block);
        return SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
    }
    // The Mass1 key's owner authenticates with the device key the library writes by default.
    ULONG OwnerAuthenticatesMass1() {
        Bytes challenge(8);
        if (ULONG rc = SKF_GenRandom(dev, challenge.data(), 8)) return rc;
        Bytes crypt = EncryptEcb(EVP_des_ede_ecb(), testhex::FromHex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), challenge);
        return SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
    }

    // The key is pulled out: its node leaves /dev.
    void Unplug() { seam->RemoveNode(name); }
    // The key is pulled out once it has answered `commands` more command blocks (at once for 0):
    // the node no longer opens. Pulled() tells whether that happened.
    void UnplugAfter(int commands) {
        m_left = std::make_shared<int>(commands);
        if (commands == 0) seam->InjectFault(name, {emu::Fault::Kind::OpenFails, ENODEV});
        std::shared_ptr<int> left = m_left;
        seam->SetHandler(name, [this, left](const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
            const size_t n = handler(cmd, answer, capacity);
            if (--*left == 0) seam->InjectFault(name, {emu::Fault::Kind::OpenFails, ENODEV});
            return n;
        });
    }
    bool Pulled() const { return m_left && *m_left <= 0; }
    // Plugged in again: the card starts afresh (what it held only while powered is gone) on a
    // node that opens.
    void Plug() {
        if (GetParam() == Family::Mass0) mass0emu::Mass0CardState::PowerOn(mass0);
        if (GetParam() == Family::Mass1) mass1.ResetSession();
        if (GetParam() == Family::Mass2) mass2emu::Mass2CardState::PowerOn(mass2);
        seam->RemoveNode(name);
        seam->AddNode(name, inquiry, handler);
        m_left.reset();
    }

    // Whether a caller of this process holds a log-in on the test's application.
    bool HoldsLogIn() {
        CObjectRef<CApplicationBase> found = CObjectRef<CApplicationBase>::FromHandle(skf::HandleValue(app));
        return found && found->HoldsLogIn();
    }
    // Whether the key holds the user's state (Mass0 and Mass1: of its current directory, Mass2: of
    // an application).
    bool KeyHoldsUserState() {
        switch (GetParam()) {
        case Family::Mass0: return mass0.securityState != 0;
        case Family::Mass1: return mass1.securityState != 0;
        case Family::Mass2:
            for (const auto& a : mass2.apps)
                if (a.loggedIn[1]) return true;
            return false;
        default: return false;
        }
    }

    bool OnAKey() const { return GetParam() != Family::Mass3; }
    // Mass2 and the .PFX file do not report the login right (0x0A000003).
    bool ReportsRight() const { return GetParam() == Family::Mass0 || GetParam() == Family::Mass1; }
    ULONG Right(ULONG right) const { return ReportsRight() ? right : SAR_NOTSUPPORTYETERR; }

    static PfxFile* pfx;
    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card mass0{2, "4412345678AB"};
    mass1emu::Mass1Card mass1;
    std::shared_ptr<mass1emu::Mass1KeyState> mass1Keys;
    mass1emu::Mass1CardNode mass1Node{mass1};
    mass2emu::Mass2Card mass2;
    mass2emu::Mass2CardNode mass2Node{mass2};
    std::string name;
    std::vector<uint8_t> inquiry;
    emu::CommandHandler handler;
    std::shared_ptr<int> m_left;
    std::string appName = "APP1";
    const char* userPin = kUserPin;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
};
PfxFile* SkfFamilies::pfx = nullptr;

TEST_P(SkfFamilies, ApplicationsAreListedOpenedOnceAndClosed) {
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev, nullptr, &size));
    std::vector<char> list(size);
    ULONG shortSize = size - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_EnumApplication(dev, list.data(), &shortSize));
    EXPECT_EQ(size, shortSize);
    ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev, list.data(), &size));
    ASSERT_EQ(list.size(), size);
    EXPECT_EQ('\0', list.back()) << "a name list ends with one more NUL";
    const std::vector<std::string> names = Names(list);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), appName));

    HAPPLICATION again = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &again));
    EXPECT_EQ(app, again);
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(again));
    if (OnAKey()) {
        // Deleting it on the key: a new open finds none.
        EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
        app = nullptr;
        EXPECT_EQ(SAR_OK, SKF_DeleteApplication(dev, appName.c_str()));
        EXPECT_NE(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &again));
    }
}

TEST_P(SkfFamilies, PinsAreVerifiedCountedAndTheLoginStateReported) {
    ULONG tries = 99;
    EXPECT_EQ(Right(0), SKF_GetSecureState(app));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    EXPECT_EQ(Right(2), SKF_GetSecureState(app));
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(app, 1, "wrong-pin", &tries));
    if (OnAKey()) {
        EXPECT_EQ(5u, tries);
        ULONG maxTries = 0, left = 0;
        BOOL isDefault = 7;
        ASSERT_EQ(SAR_OK, SKF_GetPINInfo(app, 1, &maxTries, &left, &isDefault));
        EXPECT_EQ(6u, maxTries);
        EXPECT_EQ(5u, left);
    }
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
    EXPECT_EQ(Right(0), SKF_GetSecureState(app));
    if (!OnAKey()) return;

    ASSERT_EQ(SAR_OK, SKF_ChangePIN(app, 1, kUserPin, "newuser1", &tries));
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    ASSERT_EQ(SAR_OK, SKF_UnblockPIN(app, kAdminPin, "unblocked", &tries));
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, "unblocked", &tries));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 0, kAdminPin, &tries));
    EXPECT_EQ(Right(1), SKF_GetSecureState(app));
}

// A PIN the key refuses (a wrong one, a blocked one) gives its caller nothing, and no claim on
// the log-in either: a program that enters one and stays keeps no other program's log-in alive.
// One the key takes is a log-in.
TEST_P(SkfFamilies, APinTheKeyRefusesClaimsNoLogIn) {
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
    ASSERT_FALSE(HoldsLogIn());
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(app, 1, "wrong-pin", &tries));
    EXPECT_FALSE(HoldsLogIn());
    if (OnAKey()) {
        EXPECT_EQ(SAR_PIN_INCORRECT, SKF_ChangePIN(app, 1, "wrong-pin", "newuser1", &tries));
        EXPECT_FALSE(HoldsLogIn());
        EXPECT_EQ(SAR_PIN_INCORRECT, SKF_UnblockPIN(app, "wrong-adm", "newuser1", &tries));
        EXPECT_FALSE(HoldsLogIn());
        ULONG rc = SAR_PIN_INCORRECT;
        for (int i = 0; i < 8 && rc == SAR_PIN_INCORRECT; ++i) rc = SKF_VerifyPIN(app, 1, "wrong-pin", &tries);
        EXPECT_EQ(SAR_PIN_LOCKED, rc);
        EXPECT_EQ(SAR_PIN_LOCKED, SKF_VerifyPIN(app, 1, userPin, &tries));
        EXPECT_FALSE(HoldsLogIn());
        EXPECT_FALSE(KeyHoldsUserState());
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 0, kAdminPin, &tries));
    } else {
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    }
    EXPECT_TRUE(HoldsLogIn());
}

TEST_P(SkfFamilies, FilesAreListedWrittenAndReadWithTheSizeRules) {
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    if (!OnAKey()) {
        EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_CreateFile(app, "f1", 32, 0xFF, 0xFF));
        return;
    }
    ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "f1", 32, 0xFF, 0xFF));
    ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "f2", 8, 0xFF, 0xFF));
    const BYTE data[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(SAR_OK, SKF_WriteFile(app, "f1", 3, data, sizeof(data)));

    FILEATTRIBUTE info = {};
    ASSERT_EQ(SAR_OK, SKF_GetFileInfo(app, "f1", &info));
    EXPECT_STREQ("f1", info.FileName);
    EXPECT_EQ(32u, info.FileSize);

    ULONG length = 0;
    BYTE back[8] = {};
    if (GetParam() == Family::Mass1) {
        // Its file objects answer a null buffer with the PKCS#11-style 0x07, and a short buffer
        // with the bytes that fit: the SKF layer passes both on.
        EXPECT_EQ(0x07u, SKF_ReadFile(app, "f1", 3, 5, nullptr, &length));
        length = 4;
        EXPECT_EQ(SAR_OK, SKF_ReadFile(app, "f1", 3, 5, back, &length));
        EXPECT_EQ(4u, length);
    } else {
        ASSERT_EQ(SAR_OK, SKF_ReadFile(app, "f1", 3, 5, nullptr, &length));
        EXPECT_EQ(5u, length);
        length = 4;
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ReadFile(app, "f1", 3, 5, back, &length));
        EXPECT_EQ(5u, length);
    }
    length = sizeof(back);
    ASSERT_EQ(SAR_OK, SKF_ReadFile(app, "f1", 3, 5, back, &length));
    ASSERT_EQ(5u, length);
    EXPECT_EQ(0, std::memcmp(back, data, 5));

    ULONG size = 0;
    ASSERT_EQ(SAR_OK, SKF_EnumFiles(app, nullptr, &size));
    std::vector<char> list(size);
    ASSERT_EQ(SAR_OK, SKF_EnumFiles(app, list.data(), &size));
    EXPECT_EQ((std::vector<std::string>{"f1", "f2"}), Names(list));
    EXPECT_EQ(std::string("f1\0f2\0\0", 7), std::string(list.data(), size));

    ASSERT_EQ(SAR_OK, SKF_DeleteFile(app, "f1"));
    EXPECT_NE(SAR_OK, SKF_GetFileInfo(app, "f1", &info));
}

// A file is deleted only by a caller its write right names (0x10 the user, 0x01 the
// administrator, 0xFF anyone); a deletion the key refuses answers the refusal and leaves the file
// listed and whole. A deleted file leaves nothing in the application's directory, and a file made
// after it takes none of its files' rights.
TEST_P(SkfFamilies, AFileIsDeletedOnlyByThoseItsRightsName) {
    if (GetParam() != Family::Mass1) GTEST_SKIP() << "the rights are the key's own";
    const auto directory = [&] {
        std::set<uint16_t> fids;
        const mass1emu::File* dir = mass1.mf() ? mass1.mf()->Child(0x0100) : nullptr;
        if (dir)
            for (const auto& f : dir->children) fids.insert(f->fid);
        return fids;
    };
    const std::set<uint16_t> empty = directory();
    enum Who { Nobody, User, Admin };
    const auto become = [&](Who who) {
        ULONG tries = 0;
        EXPECT_EQ(SAR_OK, SKF_ClearSecureState(app));
        if (who == User) EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
        if (who == Admin) EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 0, kAdminPin, &tries));
    };
    const auto listed = [&](const char* file) {
        std::vector<char> list(256);
        ULONG n = static_cast<ULONG>(list.size());
        EXPECT_EQ(SAR_OK, SKF_EnumFiles(app, list.data(), &n));
        const std::vector<std::string> names = Names(list);
        return std::find(names.begin(), names.end(), file) != names.end();
    };
    struct Made {
        const char* name;
        ULONG writeRight;
        Who maker;
    };
    const Made files[] = {{"adm", 0x01, Admin}, {"usr", 0x10, User}, {"pub", 0xFF, Nobody}};
    for (const Made& f : files) {
        become(f.maker);
        ASSERT_EQ(SAR_OK, SKF_CreateFile(app, f.name, 300, 0xFF, f.writeRight)) << f.name;
        Bytes content(300, static_cast<unsigned char>(f.name[0]));
        ASSERT_EQ(SAR_OK, SKF_WriteFile(app, f.name, 0, content.data(), 300)) << f.name;
    }
    struct Deletion {
        const char* name;
        Who who;
        bool goes;
    };
    const Deletion deletions[] = {{"usr", Nobody, false}, {"adm", User, false}, {"adm", Nobody, false},
                                  {"usr", Admin, false},  {"usr", User, true},  {"pub", Nobody, true},
                                  {"adm", Admin, true}};
    for (const Deletion& d : deletions) {
        SCOPED_TRACE(std::string(d.name) + " by " + std::to_string(d.who));
        become(d.who);
        const ULONG rc = SKF_DeleteFile(app, d.name);
        EXPECT_EQ(d.goes, rc == SAR_OK) << std::hex << rc;
        EXPECT_EQ(!d.goes, listed(d.name));
        if (d.goes) continue;
        Bytes got(300);
        ULONG n = 300;
        EXPECT_EQ(SAR_OK, SKF_ReadFile(app, d.name, 0, 300, got.data(), &n));
        EXPECT_EQ(Bytes(300, static_cast<unsigned char>(d.name[0])), got) << "whole";
    }
    EXPECT_EQ(empty, directory()) << "nothing of the deleted files is left";
    // A file anyone may read, made where a user's file was, is read by anyone.
    become(User);
    ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "guarded", 300, 0x10, 0x10));
    ASSERT_EQ(SAR_OK, SKF_DeleteFile(app, "guarded"));
    ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "open", 300, 0xFF, 0xFF));
    become(Nobody);
    Bytes got(300);
    ULONG n = 300;
    EXPECT_EQ(SAR_OK, SKF_ReadFile(app, "open", 0, 300, got.data(), &n));
    // A file its maker may not write (the administrator's, or nobody's): made whole, or refused
    // with nothing of it left on the key.
    for (ULONG right : {0x01ul, 0x00ul}) {
        SCOPED_TRACE(right);
        become(User);
        const std::set<uint16_t> before = directory();
        const ULONG made = SKF_CreateFile(app, "theirs", 300, 0xFF, right);
        EXPECT_EQ(made == SAR_OK, listed("theirs")) << std::hex << made;
        if (made != SAR_OK) {
            EXPECT_EQ(before, directory()) << "nothing left";
            continue;
        }
        n = 300;
        EXPECT_EQ(SAR_OK, SKF_ReadFile(app, "theirs", 0, 300, got.data(), &n));
        EXPECT_EQ(Bytes(300, 0), got);
        become(Admin);
        EXPECT_EQ(right == 0x01, SKF_DeleteFile(app, "theirs") == SAR_OK);
    }
}

// A key whose directory is full rewrites what one command writes, and refuses (0x0A000030) a
// rewrite it cannot make whole: a file anyone may write and one only the user may, each of
// several blocks, keep their content; a short file is rewritten (on Mass1 only one anyone may
// write: a value kept from anyone is always written into a file made anew). A container's
// signing pair is replaced or stays whole.
TEST_P(SkfFamilies, AFullKeyStillRewritesWhatItHolds) {
    if (GetParam() != Family::Mass0 && GetParam() != Family::Mass1) GTEST_SKIP() << "no directory room modelled";
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    struct Stored {
        const char* name;
        ULONG size, rights;
    };
    const Stored files[] = {{"pub", 1000, 0xFF}, {"usr", 300, 0x10}, {"short", 16, 0xFF}, {"mine", 16, 0x10}};
    for (const Stored& f : files) {
        ASSERT_EQ(SAR_OK, SKF_CreateFile(app, f.name, f.size, f.rights, f.rights));
        Bytes old(f.size, 'o');
        ASSERT_EQ(SAR_OK, SKF_WriteFile(app, f.name, 0, old.data(), f.size));
    }
    HCONTAINER box = nullptr;
    ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, "Box", &box));
    ECCPUBLICKEYBLOB first = {}, second = {};
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(box, SGD_SM2_1, &first));
    // The directory's last byte is taken: the next CREATE FILE answers 6A84.
    if (GetParam() == Family::Mass1) {
        mass1emu::File* dir = mass1.mf()->Child(0x0100);
        ASSERT_NE(nullptr, dir);
        ASSERT_GT(dir->size, dir->UsedSpace());
        FillMass1Directories(mass1);
    } else {
        FillMass0Directories(mass0);
    }
    EXPECT_NE(SAR_OK, SKF_CreateFile(app, "more", 16, 0xFF, 0xFF)) << "the directory is full";
    for (const Stored& f : files) {
        SCOPED_TRACE(f.name);
        const bool whole = f.size <= 16 && (GetParam() == Family::Mass0 || f.rights == 0xFF);
        Bytes now(f.size, 'n');
        EXPECT_EQ(whole ? SAR_OK : SAR_NO_ROOM, SKF_WriteFile(app, f.name, 0, now.data(), f.size));
        Bytes got(f.size);
        ULONG n = f.size;
        ASSERT_EQ(SAR_OK, SKF_ReadFile(app, f.name, 0, f.size, got.data(), &n));
        EXPECT_EQ(whole ? now : Bytes(f.size, 'o'), got);
    }
    if (GetParam() == Family::Mass1) {
        // What a write in place cut short leaves there (an earlier version rewrote values on a
        // full key): a value marked as being changed ("pub", slot 0: value file 0x0202), or a
        // guarded value's file deleted and not yet made again ("usr", slot 1: 0x0205). Neither
        // reads as a value; a write of the whole file mends it (nothing whole to keep aside).
        mass1emu::File* dir = mass1.mf()->Child(0x0100);
        mass1emu::File* pubValue = dir->Child(0x0202);
        ASSERT_NE(nullptr, pubValue);
        pubValue->data[0] = pubValue->data[1] = 0xFF;
        dir->children.erase(std::find_if(dir->children.begin(), dir->children.end(),
                                         [](const std::unique_ptr<mass1emu::File>& f) { return f->fid == 0x0205; }));
        for (const Stored& f : {files[0], files[1]}) {
            SCOPED_TRACE(f.name);
            Bytes got(f.size);
            ULONG n = f.size;
            EXPECT_NE(SAR_OK, SKF_ReadFile(app, f.name, 0, f.size, got.data(), &n)) << "no value to read";
            const Bytes part(10, 'p');
            EXPECT_NE(SAR_OK, SKF_WriteFile(app, f.name, 5, const_cast<BYTE*>(part.data()), 10)) << "none to patch";
            Bytes whole(f.size, 'w');
            ASSERT_EQ(SAR_OK, SKF_WriteFile(app, f.name, 0, whole.data(), f.size));
            n = f.size;
            ASSERT_EQ(SAR_OK, SKF_ReadFile(app, f.name, 0, f.size, got.data(), &n));
            EXPECT_EQ(whole, got);
        }
    }
    // Not for a caller without the user PIN: the old pair stays, whole and usable.
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
    EXPECT_NE(SAR_OK, SKF_GenECCKeyPair(box, SGD_SM2_1, &second));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    {
        ECCPUBLICKEYBLOB still = {};
        ULONG n = sizeof(still);
        ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(box, TRUE, reinterpret_cast<BYTE*>(&still), &n));
        EXPECT_EQ(0, std::memcmp(&first, &still, sizeof(first)));
        EXPECT_TRUE(Sm2SignatureVerifies(box, first));
    }
    // The new pair takes the old pair's room.
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(box, SGD_SM2_1, &second));
    const ECCPUBLICKEYBLOB& now = second;
    EXPECT_NE(0, std::memcmp(&first, &second, sizeof(first)));
    ECCPUBLICKEYBLOB exported = {};
    ULONG n = sizeof(exported);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(box, TRUE, reinterpret_cast<BYTE*>(&exported), &n));
    EXPECT_EQ(0, std::memcmp(&now, &exported, sizeof(now)));
    EXPECT_TRUE(Sm2SignatureVerifies(box, exported));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(box));
    // The pair as another caller reads it afresh.
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    app = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, "Box", &box));
    n = sizeof(exported);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(box, TRUE, reinterpret_cast<BYTE*>(&exported), &n));
    EXPECT_EQ(0, std::memcmp(&now, &exported, sizeof(now)));
    EXPECT_TRUE(Sm2SignatureVerifies(box, exported));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(box));
}

// The application journal an earlier version of the library kept (0x0F00: 'J' '1', the slot it
// names, the rights, then the attribute and value copies) tells that a save of that version was
// cut short while it rewrote the value in place: the read that meets it answers an error rather
// than the value, half new and half old, and frees it; a write of the whole file mends it. A
// journal whose copy is the value, or that the caller may not delete, changes nothing.
TEST_P(SkfFamilies, AValueAnEarlierVersionLeftHalfWrittenIsNotReadAsWhole) {
    if (GetParam() != Family::Mass1) GTEST_SKIP() << "that version's journal was Mass1's";
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    // "f" takes file slot 0 of "APP1": its value file is 0x0202.
    ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "f", 300, 0x10, 0x10));
    Bytes old(300, 'o');
    ASSERT_EQ(SAR_OK, SKF_WriteFile(app, "f", 0, old.data(), 300));
    mass1emu::File* dir = mass1.mf()->Child(0x0100);
    ASSERT_NE(nullptr, dir);
    mass1emu::File* value = dir->Child(0x0202);
    ASSERT_NE(nullptr, value);
    ASSERT_EQ(302u, value->data.size());
    const auto plant = [&](const Bytes& copy, uint8_t write) {
        Bytes j{'J', '1', 0x05, 0x00, 0x22, 0x22, 0x22, 0x22, 0xFF, 0xFF, 0x01, 0x2C};
        j.insert(j.end(), copy.begin(), copy.end());
        auto f = std::make_unique<mass1emu::File>();
        f->fid = 0x0F00;
        f->type = 0x28;
        f->size = static_cast<uint16_t>(j.size());
        f->ac1 = 0x22;
        f->ac2 = write;
        f->data = j;
        f->parent = dir;
        dir->children.push_back(std::move(f));
    };
    const auto reopen = [&] {
        ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
        ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app));
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    };
    const auto read = [&](Bytes& got) {
        got.assign(300, 0);
        ULONG n = 300;
        return SKF_ReadFile(app, "f", 0, 300, got.data(), &n);
    };
    Bytes got;
    // A journal nobody may delete (not that version's: it gave its journal the value's rights),
    // and one whose copy is the value (a save cut short before it wrote the value).
    struct Quiet {
        const char* what;
        uint8_t write;
        bool freed;
    };
    for (const Quiet& q : {Quiet{"nobody may delete it", 0xEF, false}, Quiet{"the copy is the value", 0x22, true}}) {
        SCOPED_TRACE(q.what);
        plant(old, q.write);
        if (!q.freed) value->data[100] = 'x';  // differs from the copy
        reopen();
        EXPECT_EQ(SAR_OK, read(got));
        EXPECT_EQ(q.freed, dir->Child(0x0F00) == nullptr);
        if (!q.freed) {
            dir->children.erase(
                std::find_if(dir->children.begin(), dir->children.end(),
                             [](const std::unique_ptr<mass1emu::File>& f) { return f->fid == 0x0F00; }));
            value->data[100] = 'o';
        }
    }
    // Half new, half old.
    std::fill(value->data.begin() + 2, value->data.begin() + 152, 'n');
    plant(old, 0x22);
    reopen();
    EXPECT_NE(SAR_OK, read(got)) << "read as whole";
    EXPECT_EQ(nullptr, dir->Child(0x0F00)) << "freed";
    Bytes now(300, 'w');
    ASSERT_EQ(SAR_OK, SKF_WriteFile(app, "f", 0, now.data(), 300));
    EXPECT_EQ(SAR_OK, read(got));
    EXPECT_EQ(now, got);
}

// A container of the name is open already (in another letter case): creating one is refused;
// otherwise the new container comes back open.
TEST_P(SkfFamilies, ContainersAreCreatedAndOpenedOnce) {
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    void* container = nullptr;
    const uint32_t rc = CMgrApplication::ContainerCreateAndOpen(app, "Box", &container);
    if (!OnAKey()) {
        EXPECT_NE(SAR_OK, rc) << "the .PFX file has its one container";
        return;
    }
    ASSERT_EQ(SAR_OK, rc);
    ASSERT_NE(nullptr, container);
    void* other = nullptr;
    EXPECT_EQ(SAR_FILE_ALREADY_EXIST, CMgrApplication::ContainerCreateAndOpen(app, "BOX", &other));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CMgrApplication::ContainerCreateAndOpen(app, "", &other));
    EXPECT_EQ(nullptr, other);
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, CMgrApplication::ContainerEnum(app, nullptr, &size));
    std::vector<char> list(size);
    ASSERT_EQ(SAR_OK, CMgrApplication::ContainerEnum(app, list.data(), &size));
    const std::vector<std::string> names = Names(list);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Box"));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));
}

// The application closes while its container is still held: in every family, every operation of
// the container is then refused with 0x0A00002E, and the container still closes.
TEST_P(SkfFamilies, AContainerHeldAfterItsApplicationClosedIsRefused) {
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    HCONTAINER con = nullptr;
    if (OnAKey())
        ASSERT_EQ(SAR_OK, CMgrApplication::ContainerCreateAndOpen(app, "Box", &con));
    else
        ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, "Default", &con));
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    app = nullptr;
    ULONG type = 99;
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, SKF_GetContainerType(con, &type));
    BYTE blob[sizeof(RSAPUBLICKEYBLOB)];
    ULONG length = sizeof(blob);
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, SKF_ExportPublicKey(con, TRUE, blob, &length));
    const BYTE digest[32] = {1};
    ECCSIGNATUREBLOB signature{};
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, SKF_ECCSignData(con, digest, sizeof(digest), &signature));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(con));
}

// The key is pulled out at each step in turn while an application and its container are opened:
// a step that could not read the key reports that (a transfer failure), never that the
// application or the container does not exist. Plugged in again, the container is there.
TEST_P(SkfFamilies, ALookupThatCannotReadTheKeyReportsTheReadFailure) {
    if (!OnAKey()) GTEST_SKIP() << "a .PFX file is no key";
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, CMgrApplication::ContainerCreateAndOpen(app, "Box", &con));
    ASSERT_EQ(SAR_OK, SKF_CloseContainer(con));
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    app = nullptr;
    bool completed = false;
    for (int steps = 0; steps < 200 && !completed; ++steps) {
        SCOPED_TRACE("pulled out after " + std::to_string(steps) + " commands");
        UnplugAfter(steps);
        HAPPLICATION opened = nullptr;
        ULONG rc = SKF_OpenApplication(dev, appName.c_str(), &opened);
        if (rc == SAR_OK) {
            rc = SKF_OpenContainer(opened, "Box", &con);
            if (rc == SAR_OK) EXPECT_EQ(SAR_OK, SKF_CloseContainer(con));
            EXPECT_EQ(SAR_OK, SKF_CloseApplication(opened));
        }
        completed = !Pulled();
        if (rc != SAR_OK) EXPECT_TRUE(IsTransferFailure(rc) && Pulled()) << std::hex << "0x" << rc;
        Plug();
    }
    EXPECT_TRUE(completed);
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app));
    ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, "Box", &con));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(con));
}

// While the key is out, connecting by its name gives the handle another caller holds, and each
// call on it that needs the key fails with a transfer failure, never success or "not found";
// closing works. Plugged in again, the same handles serve.
TEST_P(SkfFamilies, WhileTheKeyIsOutItsHandleReportsTheTransferFailure) {
    if (!OnAKey()) GTEST_SKIP() << "a .PFX file is no key";
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, CMgrApplication::ContainerCreateAndOpen(app, "Box", &con));
    ASSERT_EQ(SAR_OK, SKF_CloseContainer(con));
    Unplug();
    DEVHANDLE again = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(name.c_str(), &again));
    EXPECT_EQ(dev, again);
    HAPPLICATION opened = nullptr;
    ULONG size = 0;
    DEVINFO info;
    BYTE random[8];
    const struct {
        const char* call;
        ULONG rc;
    } calls[] = {
        {"SKF_OpenApplication", SKF_OpenApplication(again, appName.c_str(), &opened)},
        {"SKF_EnumApplication", SKF_EnumApplication(again, nullptr, &size)},
        {"SKF_GetDevInfo", SKF_GetDevInfo(again, &info)},
        {"SKF_GenRandom", SKF_GenRandom(again, random, sizeof(random))},
        {"SKF_VerifyPIN", SKF_VerifyPIN(app, 1, userPin, &tries)},
    };
    for (const auto& c : calls) EXPECT_TRUE(IsTransferFailure(c.rc)) << c.call << std::hex << " 0x" << c.rc;
    EXPECT_EQ(nullptr, opened);
    EXPECT_EQ(SAR_OK, SKF_DisConnectDev(again));

    Plug();
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &opened));
    EXPECT_EQ(app, opened);
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(opened));
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, "Box", &con));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(con));
}

// Creating or deleting a container needs a verified PIN on every family: without one the call is
// refused, and after a reconnect the stored container and its key pair are still there and no
// new container is.
TEST_P(SkfFamilies, ContainersAreNeitherCreatedNorDeletedWithoutAPin) {
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    std::string kept = "Default";  // the .PFX file's one container
    ECCPUBLICKEYBLOB pub = {};
    if (OnAKey()) {
        kept = "Kept";
        HCONTAINER made = nullptr;
        ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, kept.c_str(), &made));
        ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(made, SGD_SM2_1, &pub));
        ASSERT_EQ(SAR_OK, SKF_CloseContainer(made));
    }
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));

    // The .PFX file holds its one container and offers no others.
    const ULONG refused = OnAKey() ? SAR_USER_NOT_LOGGED_IN : SAR_NOTSUPPORTYETERR;
    HCONTAINER made = nullptr;
    EXPECT_EQ(refused, SKF_CreateContainer(app, "New", &made));
    EXPECT_EQ(nullptr, made);
    EXPECT_EQ(refused, SKF_DeleteContainer(app, kept.c_str()));

    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    app = nullptr;
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(dev));
    dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(name.c_str(), &dev));
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, SKF_EnumContainer(app, nullptr, &size));
    std::vector<char> list(size);
    ASSERT_EQ(SAR_OK, SKF_EnumContainer(app, list.data(), &size));
    EXPECT_EQ(std::vector<std::string>{kept}, Names(list));
    if (!OnAKey()) return;
    HCONTAINER container = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, kept.c_str(), &container));
    ECCPUBLICKEYBLOB back = {};
    ULONG length = sizeof(back);
    EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&back), &length));
    EXPECT_EQ(0, std::memcmp(&pub, &back, sizeof(pub))) << "its key pair stays";
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));
}

// Erasing a key that holds an application, or sending it to its boot loader, is its owner's.
// Without the device authentication (Mass0: with another MF administrator PIN than the key's)
// both exports are refused and the key keeps its application; its owner still initialises it.
// On Mass0 only the first refusal costs a try of the owner's PIN, which the owner gives back by
// verifying it himself.
TEST_P(SkfFamilies, OnlyItsOwnerErasesOrBootsAKeyThatHoldsAnApplication) {
    if (!OnAKey()) GTEST_SKIP() << "a .PFX file is neither initialised nor booted";
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    app = nullptr;
    Plug();  // no device authentication left
    const bool mass0 = GetParam() == Family::Mass0;
    if (mass0) CSettings::Set(mass0settings::kInitAdminPin, "55554444");
    EXPECT_EQ(mass0 ? 0x63CEu : SAR_USER_NOT_LOGGED_IN, SKF_InitDev_SN_Label(dev, "SER17", "other"));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_InitDev_SN_Label_ByPath(name.c_str(), "SER17", "other"));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_GoBoot(name.c_str()));
    EXPECT_FALSE(mass1.bootMode);
    CSettings::Reset();
    if (mass0) {
        EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_InitDev_SN_Label(dev, "SER17", "owner")) << "14 tries of 15 left";
        const BYTE selectMf[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
        const BYTE verify[] = {0x00, 0x20, 0x00, 0x02, 0x08, '9', '0', '8', '1', '7', '2', '6', '3'};
        BYTE answer[64];
        for (const Bytes& apdu :
             {Bytes(std::begin(selectMf), std::end(selectMf)), Bytes(std::begin(verify), std::end(verify))}) {
            ULONG n = sizeof(answer);
            ASSERT_EQ(SAR_OK, SKF_Transmit(dev, apdu.data(), static_cast<ULONG>(apdu.size()), answer, &n));
            ASSERT_EQ(Bytes({0x90, 0x00}), Bytes(answer + n - 2, answer + n));
        }
    }
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app)) << "the application stays";
    ULONG tries = 0;
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    app = nullptr;

    ASSERT_EQ(SAR_OK, OwnerAuthenticates());
    ASSERT_EQ(SAR_OK, SKF_InitDev_SN_Label(dev, "SER17", "owner"));
    EXPECT_NE(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app));
}

// Replacing what a key stores, with the card refusing each command of the replacement in turn.
// The key is put back to the same stored state before every run; after every run it is connected
// again: a replacement that failed has left the old data whole and returned its error, one that
// succeeded has left the new. Then the same replacement, tried once more without a fault, goes
// through: what a failed one left behind does not stand in its way.
class SkfReplacements : public SkfFamilies {
protected:
    static constexpr uint16_t kRefused = 0x6A84;       // not enough memory in the file
    static constexpr ULONG kRefusedCode = 0x0A000030;  // what the status word maps to

    Bytes SaveCard() {
        switch (GetParam()) {
        case Family::Mass0: return mass0emu::Mass0CardState::Save(mass0);
        case Family::Mass1: return mass1emu::Mass1CardState::Save(mass1, mass1Keys.get());
        default: return mass2emu::Mass2CardState::Save(mass2);
        }
    }
    void LoadCard(const Bytes& state) {
        switch (GetParam()) {
        case Family::Mass0:
            ASSERT_TRUE(mass0emu::Mass0CardState::Load(state, mass0));
            mass0emu::Mass0CardState::PowerOn(mass0);
            break;
        case Family::Mass1: ASSERT_TRUE(mass1emu::Mass1CardState::Load(state, mass1, mass1Keys.get())); break;
        default:
            ASSERT_TRUE(mass2emu::Mass2CardState::Load(state, mass2));
            mass2emu::Mass2CardState::PowerOn(mass2);
            break;
        }
    }
    // The command `skip` commands from now is answered kRefused and not run.
    void RefuseCommand(int skip) {
        switch (GetParam()) {
        case Family::Mass0: {
            mass0emu::Fault f;
            f.kind = mass0emu::Fault::ForceSw;
            f.sw = kRefused;
            f.skip = skip;
            f.anyCommand = true;
            mass0.AddFault(f);
            break;
        }
        case Family::Mass1: {
            mass1emu::Fault f;
            f.kind = mass1emu::Fault::ForceSw;
            f.sw = kRefused;
            f.skip = skip;
            f.anyCommand = true;
            mass1.AddFault(f);
            break;
        }
        default:
            mass2.faults.refuseAfter = skip;
            mass2.faults.refuseSw = kRefused;
            break;
        }
    }
    // The command `skip` commands from now runs, but its answer is lost on the way: kRefused
    // comes instead.
    void LoseAnswer(int skip) {
        auto left = std::make_shared<int>(skip);
        const emu::AnswerFilter lose = [left](const Bytes&, Bytes answer) {
            return (*left)-- == 0 ? Bytes{kRefused >> 8, kRefused & 0xFF} : answer;
        };
        mass0.answerFilter = lose;
        mass1.answerFilter = lose;
        mass2.answerFilter = lose;
    }
    void ClearRefusal() {
        mass0.ClearFaults();
        mass1.ClearFaults();
        mass2.faults.refuseAfter = -1;
        mass0.answerFilter = nullptr;
        mass1.answerFilter = nullptr;
        mass2.answerFilter = nullptr;
    }
    size_t Commands() {
        switch (GetParam()) {
        case Family::Mass0: return mass0.Received().size();
        case Family::Mass1: return mass1.received.size();
        default: return mass2.received.size();
        }
    }

    // The application with the user logged in, and the container "Kept" when the test made it.
    void OpenAll() {
        ASSERT_EQ(SAR_OK, SKF_ConnectDev(name.c_str(), &dev));
        ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, appName.c_str(), &app));
        ULONG tries = 0;
        ULONG rc = SKF_VerifyPIN(app, 1, userPin, &tries);
        // A change under test may have made another PIN the user's.
        if (rc != SAR_OK && changedUserPin) rc = SKF_VerifyPIN(app, 1, changedUserPin, &tries);
        ASSERT_EQ(SAR_OK, rc);
        if (kept) ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, "Kept", &container));
    }
    void CloseAll() {
        if (container) EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));
        container = nullptr;
        if (app) EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
        app = nullptr;
        if (dev) EXPECT_EQ(SAR_OK, SKF_DisConnectDev(dev));
        dev = nullptr;
    }
    // "Kept", with a signing SM2 key pair and the certificate `certificate`.
    void MakeKept() {
        ULONG tries = 0;
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
        ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, "Kept", &container));
        kept = true;
        ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(container, SGD_SM2_1, &signKey));
        ASSERT_EQ(SAR_OK,
                  SKF_ImportCertificate(container, TRUE, certificate.data(), static_cast<ULONG>(certificate.size())));
    }

    void EachCommandRefused(const std::function<ULONG()>& change, const std::function<void(bool changed)>& check) {
        CloseAll();
        const Bytes stored = SaveCard();
        size_t steps = 0;
        int failed = 0;
        for (int k = -1; k < static_cast<int>(steps); ++k) {
            SCOPED_TRACE("command " + std::to_string(k) + " refused");
            LoadCard(stored);
            OpenAll();
            const size_t before = Commands();
            if (k >= 0) RefuseCommand(k);
            const ULONG rc = change();
            ClearRefusal();
            if (k < 0) {
                ASSERT_EQ(SAR_OK, rc) << "without a fault";
                steps = Commands() - before;
            }
            if (rc != SAR_OK) {
                ++failed;
                EXPECT_EQ(kRefusedCode, rc) << "the refusal's code comes back";
            }
            CloseAll();
            OpenAll();
            check(rc == SAR_OK);
            if (rc != SAR_OK) {
                EXPECT_EQ(SAR_OK, change()) << "tried again";
                CloseAll();
                OpenAll();
                check(true);
            }
            CloseAll();
        }
        EXPECT_GT(failed, 0);
        EXPECT_GT(steps, 0u);
    }

    Bytes StoredCertificate() {
        Bytes der(4096);
        ULONG n = static_cast<ULONG>(der.size());
        EXPECT_EQ(SAR_OK, SKF_ExportCertificate(container, TRUE, der.data(), &n));
        der.resize(n);
        return der;
    }
    ECCPUBLICKEYBLOB StoredSignKey() {
        ECCPUBLICKEYBLOB pub = {};
        ULONG n = sizeof(pub);
        EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&pub), &n));
        return pub;
    }
    // The container object of the fixture's handle, which keeps it alive.
    CObjectContainerBase* ContainerObject() {
        return CObjectRef<CObjectContainerBase>::FromHandle(reinterpret_cast<uintptr_t>(container)).get();
    }
    // The subject of a member of "Kept" as its stored record has it.
    static std::string Subject(CPkcsBase* member) {
        Bytes subject;
        if (!member || !member->GetAttrList() || !member->GetAttrList()->GetValue(CKA_SUBJECT, subject))
            return "(none)";
        return std::string(subject.begin(), subject.end());
    }
    // What C_SetAttributeValue does to a token object: the attribute changes, the object is saved.
    static ULONG SetSubject(CPkcsBase* member, const std::string& subject) {
        if (!member) return SAR_FAIL;
        member->GetAttrList()->InsertBYTE(CKA_SUBJECT, subject.data(), static_cast<long>(subject.size()));
        return member->Save();
    }

    static Bytes NewCertificate(const std::string& cn) {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        Bytes der = key ? contest::SelfSigned(key, cn, false) : Bytes();
        EVP_PKEY_free(key);
        return der;
    }

    HCONTAINER container = nullptr;
    bool kept = false;
    const char* changedUserPin = nullptr;
    ECCPUBLICKEYBLOB signKey = {};
    const Bytes certificate = NewCertificate("old certificate");
};

// Replacing the signing certificate of a container.
TEST_P(SkfReplacements, ACertificateReplacedUnderRefusalIsOldOrNewAndWhole) {
    MakeKept();
    const Bytes replacement = NewCertificate("new certificate with a longer name than the old one");
    ASSERT_NE(certificate.size(), replacement.size());
    EachCommandRefused(
        [&] {
            return SKF_ImportCertificate(container, TRUE, replacement.data(), static_cast<ULONG>(replacement.size()));
        },
        [&](bool changed) {
            EXPECT_EQ(changed ? replacement : certificate, StoredCertificate());
            const ECCPUBLICKEYBLOB pub = StoredSignKey();
            EXPECT_EQ(0, std::memcmp(&pub, &signKey, sizeof(pub))) << "the key pair stays";
        });
}

// Saving a changed attribute of a stored key (C_SetAttributeValue): the public key's record and
// value, the private key's record. The private key still signs.
TEST_P(SkfReplacements, AKeySavedAgainUnderRefusalIsOldOrNewAndWhole) {
    if (GetParam() == Family::Mass2) GTEST_SKIP() << "its keys are the card's own objects";
    MakeKept();
    for (bool publicKey : {true, false}) {
        SCOPED_TRACE(publicKey ? "public key" : "private key");
        const auto member = [&] {
            CObjectContainerBase* c = ContainerObject();
            return c ? (publicKey ? c->getContainerPubKey(1) : c->getContainerPrvKey(1)) : nullptr;
        };
        const std::string old = Subject(member());
        const std::string subject = "a subject that makes the record grow";
        EachCommandRefused([&] { return SetSubject(member(), subject); },
                           [&](bool changed) {
                               EXPECT_EQ(changed ? subject : old, Subject(member()));
                               const ECCPUBLICKEYBLOB pub = StoredSignKey();
                               EXPECT_EQ(0, std::memcmp(&pub, &signKey, sizeof(pub)));
                               Bytes digest(32, 0x5C);
                               ECCSIGNATUREBLOB sig = {};
                               EXPECT_EQ(SAR_OK, SKF_ECCSignData(container, digest.data(), 32, &sig));
                               EXPECT_EQ(SAR_OK, SKF_ECCVerify(dev, &signKey, digest.data(), 32, &sig));
                           });
        OpenAll();
    }
    if (GetParam() == Family::Mass1) {
        // A Mass1 public key lives in a key file that cannot be kept aside while it is replaced:
        // a stored key's value does not change, and a save that would change it is refused
        // before anything is written.
        CPkcsBase* pub = ContainerObject()->getContainerPubKey(1);
        ASSERT_NE(nullptr, pub);
        Bytes point;
        ASSERT_TRUE(pub->GetAttrList()->GetValue(CKA_VALUE, point));
        point.back() ^= 1;
        pub->GetAttrList()->InsertBYTE(CKA_VALUE, point.data(), static_cast<long>(point.size()));
        // The key's files in its slot of "APP1" (directory 0x0100): attributes, value, journal.
        const unsigned slot = static_cast<PropertyMass1*>(pub->GetProperty())->slot;
        const auto files = [&] {
            std::vector<Bytes> out;
            for (unsigned kind = 0; kind < 3; ++kind) {
                const mass1emu::File* f =
                    mass1.mf()->Child(0x0100)->Child(static_cast<uint16_t>(0x0101 + 3 * slot + kind));
                out.push_back(f ? f->data : Bytes{'n', 'o', 'n', 'e'});
            }
            return out;
        };
        const std::vector<Bytes> before = files();
        EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, pub->Save());
        EXPECT_EQ(before, files());
        CloseAll();
        OpenAll();
        const ECCPUBLICKEYBLOB stored = StoredSignKey();
        EXPECT_EQ(0, std::memcmp(&stored, &signKey, sizeof(stored)));
    }
    CloseAll();
}

// A signing pair replaced in the old pair's files on a full Mass1 key, after the old public key's
// record was given an attribute the new one has not (C_SetAttributeValue): the new, shorter record
// is written over the old one by one command, and the new public key still goes into the key
// file. Read afresh, the pair exports the key that verifies its signatures.
TEST_P(SkfReplacements, APairReplacedOnAFullKeyKeepsItsPublicKeyWhateverTheOldRecordHeld) {
    if (GetParam() != Family::Mass1) GTEST_SKIP() << "replacement in the old pair's files is Mass1's";
    MakeKept();
    ASSERT_EQ(SAR_OK, SetSubject(ContainerObject()->getContainerPubKey(1), "a subject only the old key had"));
    FillMass1Directories(mass1);
    ECCPUBLICKEYBLOB now = {};
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(container, SGD_SM2_1, &now));
    ASSERT_NE(0, std::memcmp(&now, &signKey, sizeof(now)));
    CloseAll();
    OpenAll();
    const ECCPUBLICKEYBLOB stored = StoredSignKey();
    EXPECT_EQ(0, std::memcmp(&stored, &now, sizeof(stored))) << "the new public key";
    EXPECT_TRUE(Sm2SignatureVerifies(container, stored));
    CloseAll();
}

// A Mass1 certificate whose value file a write in place cut short left marked as being changed
// (it reads as no value), then saved with a record short enough to be rewritten by one command
// (C_SetAttributeValue): the value the object holds is written whole again with it.
TEST_P(SkfReplacements, ACertificateWhoseValueIsNotWholeIsWrittenWholeWithAShorterRecord) {
    if (GetParam() != Family::Mass1) GTEST_SKIP() << "Mass1's value files";
    MakeKept();
    CPkcsBase* cert = ContainerObject()->getContainerCert(1);
    ASSERT_NE(nullptr, cert);
    const auto* property = static_cast<PropertyMass1*>(cert->GetProperty());
    const auto file = [&](uint8_t kind) { return mass1.mf()->Child(0x0100)->Child(property->GetObjectFileID(kind)); };
    const auto length = [](const Bytes& record) { return record[0] << 8 | record[1]; };
    mass1emu::File* value = file(PropertyMass1::kValueFile);
    ASSERT_NE(nullptr, value);
    value->data[0] = value->data[1] = 0xFF;
    const int before = length(file(PropertyMass1::kAttributeFile)->data);
    ASSERT_EQ(SAR_OK, SetSubject(cert, "s"));
    EXPECT_LT(length(file(PropertyMass1::kAttributeFile)->data), before) << "a shorter record, in place";
    CloseAll();
    OpenAll();
    EXPECT_EQ(certificate, StoredCertificate());
    CloseAll();
}

// Writing a file (on Mass1 its file object is saved again; the other keys write the file in
// place with one command at this size).
TEST_P(SkfReplacements, AFileWrittenUnderRefusalIsOldOrNewAndWhole) {
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "f", 16, 0xFF, 0xFF));
    const Bytes before(16, 'o'), after(16, 'n');
    ASSERT_EQ(SAR_OK, SKF_WriteFile(app, "f", 0, before.data(), 16));
    EachCommandRefused([&] { return SKF_WriteFile(app, "f", 0, after.data(), 16); },
                       [&](bool changed) {
                           Bytes got(16);
                           ULONG n = 16;
                           EXPECT_EQ(SAR_OK, SKF_ReadFile(app, "f", 0, 16, got.data(), &n));
                           EXPECT_EQ(changed ? after : before, got);
                       });
}

// A verification whose outcome the caller cannot know (a command of it refused, or run by the key
// with its answer lost, among them the verification itself and those after the key took the PIN)
// is ended on the key at once: whenever the verification answers other than success, the key
// holds no user state after it and the caller no log-in.
TEST_P(SkfReplacements, AVerificationWhoseOutcomeIsUnknownIsEndedOnTheKey) {
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
    const size_t before = Commands();
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    const int commands = static_cast<int>(Commands() - before);
    ASSERT_GT(commands, 1);
    for (const bool run : {false, true}) {
        for (int k = 0; k < commands; ++k) {
            ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
            if (run)
                LoseAnswer(k);
            else
                RefuseCommand(k);
            const ULONG rc = SKF_VerifyPIN(app, 1, userPin, &tries);
            ClearRefusal();
            EXPECT_EQ(rc == SAR_OK, HoldsLogIn()) << k << (run ? ", answer lost" : ", refused");
            EXPECT_EQ(rc == SAR_OK, KeyHoldsUserState()) << k << (run ? ", answer lost" : ", refused");
        }
    }
}

// The owner's device authentication is the caller's log-in on the key: one the key refused claims
// nothing, and one whose outcome the caller cannot know (a command of it refused, or run by the key
// with its answer lost) is ended on the key at once: whenever the authentication answers other
// than success, the key holds no owner's state after it and the device no owner's log-in. The
// caller's last device handle ends the one it holds.
TEST_P(SkfReplacements, ADeviceAuthenticationWhoseOutcomeIsUnknownIsEndedOnTheKey) {
    if (GetParam() == Family::Mass0) GTEST_SKIP() << "the card has no device authentication";
    CObjectRef<CUKeyBase> device = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(dev));
    ASSERT_TRUE(device);
    const auto keyHoldsOwnersState = [&] {
        return GetParam() == Family::Mass1 ? mass1.mfSecurityState != 0 : mass2.devAuthenticated;
    };
    // The preparation's authentication ends with the caller's end of it.
    ASSERT_TRUE(device->HoldsOwnerLogIn());
    ASSERT_EQ(SAR_OK, device->EndOwnerLogInOf(HandleCaller::Program));
    EXPECT_FALSE(device->HoldsOwnerLogIn());
    EXPECT_FALSE(keyHoldsOwnersState());

    Bytes wrong(16, 0x42);
    EXPECT_NE(SAR_OK, SKF_DevAuth(dev, wrong.data(), GetParam() == Family::Mass1 ? 8 : 16));
    EXPECT_FALSE(device->HoldsOwnerLogIn());
    EXPECT_FALSE(keyHoldsOwnersState());

    const size_t before = Commands();
    ASSERT_EQ(SAR_OK, OwnerAuthenticates());
    const int commands = static_cast<int>(Commands() - before);
    ASSERT_TRUE(device->HoldsOwnerLogIn());
    for (const bool run : {false, true}) {
        for (int k = 0; k < commands; ++k) {
            ASSERT_EQ(SAR_OK, device->EndOwnerLogInOf(HandleCaller::Program));
            if (run)
                LoseAnswer(k);
            else
                RefuseCommand(k);
            const ULONG rc = OwnerAuthenticates();
            ClearRefusal();
            EXPECT_EQ(rc == SAR_OK, device->HoldsOwnerLogIn()) << k << (run ? ", answer lost" : ", refused");
            EXPECT_EQ(rc == SAR_OK, keyHoldsOwnersState()) << k << (run ? ", answer lost" : ", refused");
        }
    }
}

// Changes cut short at every command: the card refuses command n (6A84, not run), or the key is
// pulled once it has answered n command blocks (every later block fails, and the key comes back
// only when it is plugged in again). Each run starts from the same stored state; afterwards the
// key is plugged back and read by a new core (everything closed and connected again), which must
// find the old data or the new, never a mix, and the old whenever a refused change reported its
// error. The change tried again then succeeds.
class SkfInterruptions : public SkfReplacements {
protected:
    // Marked: the container refuses every use of the pair being changed (a replacement in place
    // cut short), and the change tried again finishes it.
    // Fewer: a container a delete cut short still lists, usable, with some of its members gone.
    enum class Held { Old, New, Marked, Fewer };
    struct Change {
        const char* what;
        std::vector<Family> families;
        std::function<void()> setUp;  // once, on the fresh key
        std::function<ULONG()> run;   // the change, with OpenAll() done
        std::function<Held()> held;   // what the key holds, read after OpenAll()
        bool fullDirectory = false;   // every run on application directories filled to the last byte
        bool mayMark = false;         // a cut may leave Held::Marked
        bool thinned = false;         // a cut, a refusal included, may leave Held::Fewer
        // Whether the key still holds something the change removes, read on the card itself after
        // a run that answered 0 (a delete that reports success left nothing behind).
        std::function<bool()> leftover;
        // Around the change (with OpenAll() done), outside its cuts: what a caller does before it
        // (a PKCS#11 session opened) and after it, the key plugged in again (the module finalised).
        std::function<void()> before, after;
        // A result that no refusal of one of the change's commands may give (0: none): a change
        // refused by the key reports the key's failure, not another state.
        ULONG neverWhenRefused = 0;
        // What the family answers to the change when it cannot store it at all, or has no room to
        // make it whole (none or 0: it stores it): answered uncut, before anything is written, and
        // cut at any command the change answers no 0 and the key holds the old data.
        std::function<ULONG()> refusal;
        // What the family answers to a creation of a name that exists (none: not a creation):
        // made again after every cut, the change answers 0 where the key holds the old state and
        // exactly this code where it holds the new one, whatever the cut change answered.
        std::function<ULONG()> exists;
    };

    // Closes what is open, whatever the key answers (it may be gone).
    void Drop() {
        if (container) (void)SKF_CloseContainer(container);
        container = nullptr;
        if (app) (void)SKF_CloseApplication(app);
        app = nullptr;
        if (dev) (void)SKF_DisConnectDev(dev);
        dev = nullptr;
    }
    size_t Blocks() { return seam->VendorCommands(name).size(); }
    // The key connected afresh with a new "Default" made by its owner (the PKCS#11 slot's
    // application); the test stops on a failure (ASSERT_NO_FATAL_FAILURE).
    void MakeDefault() {
        Drop();
        appName = "Default";
        ASSERT_EQ(SAR_OK, SKF_ConnectDev(name.c_str(), &dev));
        ASSERT_EQ(SAR_OK, OwnerAuthenticates());
        ASSERT_EQ(SAR_OK, SKF_CreateApplication(dev, appName.c_str(), kAdminPin, 10, kUserPin, 6, 0xFF, &app));
    }
    // As OpenAll, but "Kept" is opened only where it is (a change may have deleted it).
    void Reopen() {
        const bool wanted = kept;
        kept = false;
        OpenAll();
        kept = wanted;
        if (kept && SKF_OpenContainer(app, "Kept", &container) != SAR_OK) container = nullptr;
    }

    // Which cuts a run makes: the key refusing each command, the key pulled after each block, or
    // both (a long change is cut in two tests, one for each).
    enum class Cuts { Refused, Pulled, Both };

    void EachCommandCut(const Change& change, Cuts cuts) {
        Drop();
        const Bytes stored = SaveCard();
        // The directories' room is a setting of the emulated card, not kept by its saved state.
        const auto load = [&] {
            LoadCard(stored);
            if (change.fullDirectory && GetParam() == Family::Mass0) FillMass0Directories(mass0);
        };
        const auto around = [&](const std::function<void()>& step) {
            if (step) step();
        };
        const ULONG refusal = change.refusal ? change.refusal() : SAR_OK;
        const ULONG exists = change.exists ? change.exists() : SAR_OK;
        load();
        OpenAll();
        around(change.before);
        const size_t commands = Commands(), blocks = Blocks();
        ASSERT_EQ(refusal, change.run()) << "without a fault";
        // A cut before the change's first command is made too.
        const size_t steps[2] = {std::max<size_t>(Commands() - commands, 1), std::max<size_t>(Blocks() - blocks, 1)};
        around(change.after);
        Drop();
        Reopen();
        EXPECT_EQ(refusal ? Held::Old : Held::New, change.held()) << (refusal ? "refused, unchanged" : "whole");
        Drop();
        const bool keptAtStart = kept;
        int failed = 0;
        // One failure of a change is shown; the next change still runs.
        const auto failures = [] {
            return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        const int before = failures();
        for (int cut = cuts == Cuts::Pulled ? 1 : 0; cut < (cuts == Cuts::Refused ? 1 : 2); ++cut) {
            const bool pull = cut == 1;
            for (size_t n = 0; n < steps[cut]; ++n) {
                SCOPED_TRACE(std::string(change.what) + (pull ? ": pulled after " : ": refused at ") +
                             std::to_string(n));
                load();
                kept = keptAtStart;
                OpenAll();
                around(change.before);
                if (pull)
                    UnplugAfter(static_cast<int>(n));
                else
                    RefuseCommand(static_cast<int>(n));
                const ULONG rc = change.run();
                ClearRefusal();
                if (!pull && change.neverWhenRefused)
                    EXPECT_NE(change.neverWhenRefused, rc) << "refused, answered as another state";
                if (pull) Plug();
                around(change.after);
                Drop();
                if (rc == SAR_OK && change.leftover) EXPECT_FALSE(change.leftover()) << "reported done, left behind";
                kept = keptAtStart;
                Reopen();
                const Held held = change.held();
                if (rc != SAR_OK) ++failed;
                if (rc != SAR_OK && !pull && !(change.mayMark && held == Held::Marked) &&
                    !(change.thinned && held == Held::Fewer))
                    EXPECT_EQ(Held::Old, held) << "a change that reports its failure changed nothing";
                if (rc == SAR_OK) EXPECT_EQ(Held::New, held) << "a change that reports success is whole";
                if (refusal) {
                    EXPECT_NE(SAR_OK, rc) << "a change the family cannot store answered done";
                    EXPECT_EQ(Held::Old, held) << "a change the family cannot store changed the key";
                }
                if (!change.mayMark) EXPECT_NE(Held::Marked, held);
                if (!change.thinned) EXPECT_NE(Held::Fewer, held);
                if (!refusal && (held != Held::New || exists)) {
                    around(change.before);
                    const ULONG again = change.run();
                    if (held == Held::New)
                        EXPECT_EQ(exists, again) << "made again: the family's answer to a name that exists";
                    else
                        EXPECT_EQ(SAR_OK, again) << "tried again";
                    around(change.after);
                    Drop();
                    Reopen();
                    EXPECT_EQ(Held::New, change.held()) << "after the retry";
                }
                Drop();
                if (failures() != before) return;
            }
        }
        EXPECT_GT(failed, 0);
    }

    // Each change of the family, from the same fresh key, cut at every command.
    void EveryCut(const std::vector<Change>& changes, Cuts cuts = Cuts::Both) {
        if (std::none_of(changes.begin(), changes.end(), [this](const Change& c) { return Applies(c); }))
            GTEST_SKIP() << "no change of this part applies to the family";
        CloseAll();
        const Bytes fresh = SaveCard();
        for (const Change& change : changes) {
            if (!Applies(change)) continue;
            SCOPED_TRACE(change.what);
            Drop();
            kept = false;
            LoadCard(fresh);
            OpenAll();
            change.setUp();
            if (HasFatalFailure()) return;
            EachCommandCut(change, cuts);
            changedUserPin = nullptr;
            kept = false;
            Drop();
            appName = "APP1";
        }
    }

    // The changes of `changes` in the part `part` of kCutParts: those whose names begin with one of
    // its prefixes, or, for the last part (which has none), those that no other part takes.
    static std::vector<Change> Part(const std::vector<Change>& changes, size_t part) {
        const auto inPart = [](const Change& c, size_t p) {
            for (const char* prefix : kCutParts[p])
                if (std::string(c.what).compare(0, std::strlen(prefix), prefix) == 0) return true;
            return false;
        };
        std::vector<Change> out;
        for (const Change& c : changes) {
            size_t taken = kCutParts.size() - 1;
            for (size_t p = 0; p + 1 < kCutParts.size(); ++p)
                if (inPart(c, p)) {
                    taken = p;
                    break;
                }
            if (taken == part) out.push_back(c);
        }
        return out;
    }
    // The parts of the table of changes, each cut in a test of its own, so that none runs long:
    // SM2 pairs, each RSA pair change (each cut generates or imports a pair), PINs, then everything
    // else. A change goes to the first part that names the start of its name.
    static inline const std::vector<std::vector<const char*>> kCutParts = {
        {"SKF_GenECCKeyPair", "SKF_ImportECCKeyPair"},
        {"SKF_GenRSAKeyPair over a pair on a full directory"},
        {"SKF_GenRSAKeyPair"},
        {"SKF_ImportRSAKeyPair"},
        {"SKF_ChangePIN", "SKF_UnblockPIN", "C_SetPIN"},
        {},
    };

    static const Change& Named(const std::vector<Change>& changes, const std::string& what) {
        const auto it = std::find_if(changes.begin(), changes.end(), [&](const Change& c) { return c.what == what; });
        if (it == changes.end()) throw std::logic_error("no change " + what);
        return *it;
    }

    // What a change of the SM2 pair of `signing` on a full directory left: the pair signs for the
    // key it exports (the old one or another), or it is marked as being replaced and neither
    // exports nor signs. Each of the application's `pairs` pairs keeps one record of each half. A
    // pair other than the old one is `now`, where it is known.
    Held PairOnAFullDirectory(BOOL signing, size_t pairs, const ECCPUBLICKEYBLOB& old, const ECCPUBLICKEYBLOB* now) {
        const ULONG keyType = signing ? 1 : 0;
        ECCPUBLICKEYBLOB pub = {};
        ULONG n = sizeof(pub);
        Bytes digest(32, 0x3C);
        ECCSIGNATUREBLOB sig = {};
        if (SKF_ExportPublicKey(container, signing, reinterpret_cast<BYTE*>(&pub), &n) != SAR_OK) {
            EXPECT_NE(SAR_OK, SKF_SM2_Sign(container, keyType, digest.data(), 32, &sig))
                << "a marked pair neither exports nor signs";
            return Held::Marked;
        }
        // Mass1 clears the public key's mark first: until the private key's is cleared too, the
        // private key refuses.
        if (GetParam() == Family::Mass1 &&
            SKF_SM2_Sign(container, keyType, digest.data(), 32, &sig) == SAR_KEYNOTFOUNTERR)
            return Held::Marked;
        EXPECT_TRUE(Sm2SignatureVerifies(container, pub, keyType)) << "signs for its exported key";
        if (GetParam() == Family::Mass0) {
            EXPECT_EQ(pairs, Mass0Records(0x12));
            EXPECT_EQ(pairs, Mass0Records(0x13));
        } else {
            EXPECT_EQ(pairs, Mass1KeyRecords(mass1, CKO_PUBLIC_KEY).size());
            EXPECT_EQ(pairs, Mass1KeyRecords(mass1, CKO_PRIVATE_KEY).size());
        }
        if (Same(pub, old)) return Held::Old;
        if (now) EXPECT_TRUE(Same(pub, *now)) << "the pair imported";
        return Held::New;
    }

    bool Applies(const Change& change) const {
        return std::find(change.families.begin(), change.families.end(), GetParam()) != change.families.end();
    }

    // The pair of the key specification signs what its public key verifies (a lone half or two
    // halves of different pairs do not).
    bool SigningPairMatches() {
        ECCPUBLICKEYBLOB pub = {};
        ULONG n = sizeof(pub);
        if (SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&pub), &n) != SAR_OK) return false;
        Bytes digest(32, 0x3C);
        ECCSIGNATUREBLOB sig = {};
        return SKF_ECCSignData(container, digest.data(), 32, &sig) == SAR_OK &&
               SKF_ECCVerify(dev, &pub, digest.data(), 32, &sig) == SAR_OK;
    }
    ECCPUBLICKEYBLOB PublicKey(BOOL signing) {
        ECCPUBLICKEYBLOB pub = {};
        ULONG n = sizeof(pub);
        (void)SKF_ExportPublicKey(container, signing, reinterpret_cast<BYTE*>(&pub), &n);
        return pub;
    }
    static bool Same(const ECCPUBLICKEYBLOB& a, const ECCPUBLICKEYBLOB& b) {
        return std::memcmp(&a, &b, sizeof(a)) == 0;
    }
    std::vector<std::string> ContainerNames() {
        std::vector<char> list(1024);
        ULONG n = static_cast<ULONG>(list.size());
        EXPECT_EQ(SAR_OK, SKF_EnumContainer(app, list.data(), &n));
        return Names(list);
    }
    std::vector<std::string> FileNames() {
        std::vector<char> list(1024);
        ULONG n = static_cast<ULONG>(list.size());
        EXPECT_EQ(SAR_OK, SKF_EnumFiles(app, list.data(), &n));
        return Names(list);
    }
    Bytes ReadAll(const char* file, ULONG size) {
        Bytes got(size);
        ULONG n = size;
        if (SKF_ReadFile(app, file, 0, size, got.data(), &n) != SAR_OK) return Bytes();
        got.resize(n);
        return got;
    }
    // Mass0: the file's record copied to the next free record of its index, with an EF of
    // `content` (what a write cut short before its switch leaves: a copy no lookup takes).
    bool LeaveAMass0Copy(const char* file, const Bytes& content) {
        for (auto& df : mass0.dfs) {
            auto index = df.second.efs.find(0x5E00);
            if (index == df.second.efs.end()) continue;
            Bytes& records = index->second.data;
            for (size_t at = 0; at + 88 <= records.size(); at += 44) {
                if (std::string(reinterpret_cast<const char*>(&records[at])) != file) continue;
                const size_t copy = at + 44;
                if (records[copy] != 0xFF && records[copy] != 0) return false;
                std::copy(records.begin() + static_cast<long>(at), records.begin() + static_cast<long>(at + 44),
                          records.begin() + static_cast<long>(copy));
                mass0emu::Ef ef = df.second.efs.at(static_cast<uint16_t>(0x5E01 + at / 44));
                ef.id = static_cast<uint16_t>(0x5E01 + copy / 44);
                ef.data = content;
                df.second.efs[ef.id] = ef;
                return true;
            }
        }
        return false;
    }
    // Mass0: the records in use of an object type in the index of every application.
    size_t Mass0Records(uint8_t type) {
        size_t count = 0;
        for (auto& df : mass0.dfs) {
            auto ef = df.second.efs.find(0x4E02);
            if (ef == df.second.efs.end()) continue;
            const Bytes& index = ef->second.data;
            for (size_t at = 0; at + 18 <= index.size(); at += 18)
                if (index[at] == type && index[at + 1] == 0x01) ++count;
        }
        return count;
    }

    std::vector<Change> Changes() {
        std::vector<Change> changes;
        const std::vector<Family> all = {Family::Mass0, Family::Mass1, Family::Mass2};
        // A new signing pair over the old one.
        changes.push_back({"SKF_GenECCKeyPair over a pair", all, [this] { MakeKept(); },
                           [this] {
                               ECCPUBLICKEYBLOB pub = {};
                               return SKF_GenECCKeyPair(container, SGD_SM2_1, &pub);
                           },
                           [this] {
                               EXPECT_TRUE(SigningPairMatches()) << "the private key matches its public key";
                               if (GetParam() == Family::Mass0) {
                                   EXPECT_EQ(1u, Mass0Records(0x12));
                                   EXPECT_EQ(1u, Mass0Records(0x13));
                               }
                               return Same(PublicKey(TRUE), signKey) ? Held::Old : Held::New;
                           }});
        // A first pair into an empty container: a container left holding half a pair would be
        // neither the empty one nor the full one.
        changes.push_back({"SKF_GenECCKeyPair into an empty container", all,
                           [this] {
                               ULONG tries = 0;
                               ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
                               ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, "Kept", &container));
                               kept = true;
                           },
                           [this] {
                               ECCPUBLICKEYBLOB pub = {};
                               return SKF_GenECCKeyPair(container, SGD_SM2_1, &pub);
                           },
                           [this] {
                               ULONG type = 9;
                               EXPECT_EQ(SAR_OK, SKF_GetContainerType(container, &type));
                               if (type == 0) return Held::Old;
                               EXPECT_EQ(2u, type);
                               EXPECT_TRUE(SigningPairMatches());
                               return Held::New;
                           }});
        // An exchange pair enveloped for the signing key, over an earlier one.
        changes.push_back(
            {"SKF_ImportECCKeyPair over a pair", all,
             [this] {
                 MakeKept();
                 ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(container, Envelope(exchangeOld)));
             },
             [this] { return SKF_ImportECCKeyPair(container, Envelope(exchangeNew)); },
             [this] {
                 const ECCPUBLICKEYBLOB pub = PublicKey(FALSE);
                 CObjectContainerBase* c = ContainerObject();
                 // A Mass2 key's halves are one object of the card.
                 if (GetParam() != Family::Mass2)
                     EXPECT_EQ(Text("exchange"), c ? contest::Sm2DecryptsOpenSsl(c, Text("exchange")) : Bytes())
                         << "the private half matches the public half";
                 if (Same(pub, keytest::Sm2Public(exchangeOld))) return Held::Old;
                 EXPECT_TRUE(Same(pub, keytest::Sm2Public(exchangeNew)));
                 return Held::New;
             }});
        // Both over a pair on a key whose directory is full: the new pair takes the old pair's
        // room. Cut short, the old pair signs (and exports the key that verifies it), or the
        // container refuses every use of the pair until the change, tried again, finishes it.
        const auto onAFullDirectory = [this](const char* what, const Change& base, BOOL signing, size_t pairs,
                                             std::function<ECCPUBLICKEYBLOB()> old,
                                             std::function<ECCPUBLICKEYBLOB()> now) {
            // Mass1 keeps its filler file in the saved state; Mass0 is filled at each load.
            const std::function<void()> setUp = [this, base] {
                base.setUp();
                if (GetParam() == Family::Mass1) FillMass1Directories(mass1);
            };
            Change full{what, {Family::Mass0, Family::Mass1}, setUp, base.run, [this, signing, pairs, old, now] {
                            const ECCPUBLICKEYBLOB known = now ? now() : ECCPUBLICKEYBLOB{};
                            return PairOnAFullDirectory(signing, pairs, old(), now ? &known : nullptr);
                        }};
            full.fullDirectory = true;
            full.mayMark = true;
            return full;
        };
        changes.push_back(onAFullDirectory(
            "SKF_GenECCKeyPair over a pair on a full directory", changes[0], TRUE, 1, [this] { return signKey; },
            nullptr));
        // The same on Mass1 after the old public key's record was given an attribute the new one
        // has not (C_SetAttributeValue): the new, shorter record is written by one command, and
        // the new public key into the key file after it.
        Change longerRecord = changes[0];
        longerRecord.setUp = [this] {
            MakeKept();
            ASSERT_EQ(SAR_OK, SetSubject(ContainerObject()->getContainerPubKey(1), "a subject only the old key had"));
        };
        Change afterSubject = onAFullDirectory(
            "SKF_GenECCKeyPair over a pair whose public record held more, on a full directory", longerRecord, TRUE, 1,
            [this] { return signKey; }, nullptr);
        afterSubject.families = {Family::Mass1};
        changes.push_back(afterSubject);
        changes.push_back(onAFullDirectory(
            "SKF_ImportECCKeyPair over a pair on a full directory", changes[2], FALSE, 2,
            [this] { return keytest::Sm2Public(exchangeOld); }, [this] { return keytest::Sm2Public(exchangeNew); }));
        // The signing certificate over the old one: one certificate of the slot on the key.
        changes.push_back({"SKF_ImportCertificate over a certificate", all, [this] { MakeKept(); },
                           [this] {
                               return SKF_ImportCertificate(container, TRUE, replacement.data(),
                                                            static_cast<ULONG>(replacement.size()));
                           },
                           [this] {
                               if (GetParam() == Family::Mass0) EXPECT_EQ(1u, Mass0Records(0x01));
                               const Bytes stored = StoredCertificate();
                               if (stored == certificate) return Held::Old;
                               EXPECT_EQ(replacement, stored);
                               return Held::New;
                           }});
        // RSA: a new signing pair over the old one, and an exchange pair enveloped for the
        // signing key over an earlier one (a private half left of a failed import would be a
        // second private key of the slot).
        changes.push_back({"SKF_GenRSAKeyPair over a pair", all, [this] { MakeKeptRsa(); },
                           [this] {
                               RSAPUBLICKEYBLOB pub = {};
                               return SKF_GenRSAKeyPair(container, 1024, &pub);
                           },
                           [this] {
                               CObjectContainerBase* c = ContainerObject();
                               EXPECT_TRUE(c && contest::RsaSignatureVerifies(c, 1, "after the cut"));
                               if (GetParam() == Family::Mass0) {
                                   EXPECT_EQ(1u, Mass0Records(0x02));
                                   EXPECT_EQ(1u, Mass0Records(0x03));
                               }
                               const Struct_RSAPUBLICKEYBLOB pub =
                                   c ? contest::RsaPublic(c, 1) : Struct_RSAPUBLICKEYBLOB{};
                               return std::memcmp(&pub, &rsaSignKey, sizeof(pub)) == 0 ? Held::Old : Held::New;
                           }});
        changes.push_back(
            {"SKF_ImportRSAKeyPair over a pair",
             {Family::Mass0, Family::Mass1},
             [this] {
                 MakeKeptRsa();
                 ASSERT_EQ(SAR_OK, ImportRsaPair(rsaExchangeOld.get()));
             },
             [this] { return ImportRsaPair(rsaExchangeNew.get()); },
             [this] {
                 CObjectContainerBase* c = ContainerObject();
                 EXPECT_EQ(Text("exchange"), c ? contest::RsaDecryptsOpenSsl(c, Text("exchange")) : Bytes())
                     << "the private half matches the public half";
                 if (GetParam() == Family::Mass0) EXPECT_EQ(2u, Mass0Records(0x03));
                 const Struct_RSAPUBLICKEYBLOB pub = c ? contest::RsaPublic(c, 0) : Struct_RSAPUBLICKEYBLOB{};
                 const auto publicOf = [](EVP_PKEY* k) { return keytest::PublicPart(keytest::RsaBlob(k, 1024)); };
                 const Struct_RSAPUBLICKEYBLOB was = publicOf(rsaExchangeOld.get());
                 const Struct_RSAPUBLICKEYBLOB now = publicOf(rsaExchangeNew.get());
                 if (std::memcmp(&pub, &was, sizeof(pub)) == 0) return Held::Old;
                 EXPECT_EQ(0, std::memcmp(&pub, &now, sizeof(pub)));
                 return Held::New;
             }});
        // The RSA signing pair over the old one on a full directory: its private key's record takes
        // more than one command on Mass1. Cut short, the old pair signs for the key it exports, or
        // the pair is refused (a torn record included) until the change, tried again, finishes it.
        // The pair is in "Default", the application of the PKCS#11 slot: after every cut the
        // module, started afresh on the key as it is then, signs only for the key SKF exports.
        {
            Change full{
                "SKF_GenRSAKeyPair over a pair on a full directory",
                {Family::Mass0, Family::Mass1},
                [this] {
                    ASSERT_NO_FATAL_FAILURE(MakeDefault());
                    MakeKeptRsa();
                    if (GetParam() == Family::Mass1) FillMass1Directories(mass1);
                },
                Named(changes, "SKF_GenRSAKeyPair over a pair").run,
                [this] {
                    const Bytes info = osslhelp::Sha256DigestInfo(Text("signed"));
                    Bytes sig(256);
                    ULONG n = static_cast<ULONG>(sig.size());
                    RSAPUBLICKEYBLOB pub = {};
                    ULONG length = sizeof(pub);
                    if (SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&pub), &length) != SAR_OK) {
                        EXPECT_NE(SAR_OK, SKF_RSASignData(container, info.data(), static_cast<ULONG>(info.size()),
                                                          sig.data(), &n))
                            << "a marked pair neither exports nor signs";
                        Pkcs11SignsOnlyFor(nullptr);
                        return Held::Marked;
                    }
                    if (GetParam() == Family::Mass1 &&
                        SKF_RSASignData(container, info.data(), static_cast<ULONG>(info.size()), sig.data(), &n) ==
                            SAR_KEYNOTFOUNTERR) {
                        Pkcs11SignsOnlyFor(nullptr);
                        return Held::Marked;
                    }
                    Pkcs11SignsOnlyFor(&pub);
                    EXPECT_TRUE(RsaSignatureVerifies(container, pub)) << "signs for its exported key";
                    if (GetParam() == Family::Mass0) {
                        EXPECT_EQ(1u, Mass0Records(0x02));
                        EXPECT_EQ(1u, Mass0Records(0x03));
                    } else {
                        EXPECT_EQ(1u, Mass1KeyRecords(mass1, CKO_PUBLIC_KEY).size());
                        EXPECT_EQ(1u, Mass1KeyRecords(mass1, CKO_PRIVATE_KEY).size());
                    }
                    return std::memcmp(&pub, &rsaSignKey, sizeof(pub)) == 0 ? Held::Old : Held::New;
                }};
            full.fullDirectory = true;
            full.mayMark = true;
            changes.push_back(full);
        }
        // A container deleted in the application "Default", where keys and certificates whose
        // container record is gone still make a container, which must go when deleted again. A
        // refusal may leave it with fewer members, each whole (its certificates go first).
        Change inDefault{
            "SKF_DeleteContainer in \"Default\"",
            {Family::Mass0},
            [this] {
                Drop();
                appName = "Default";
                ASSERT_EQ(SAR_OK, SKF_ConnectDev(name.c_str(), &dev));
                ASSERT_EQ(SAR_OK, SKF_CreateApplication(dev, appName.c_str(), kAdminPin, 10, kUserPin, 6, 0xFF, &app));
                MakeKept();
            },
            [this] {
                if (container) EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));
                container = nullptr;
                return SKF_DeleteContainer(app, "Kept");
            },
            [this] { return KeptWithItsMembers(); }};
        inDefault.thinned = true;
        changes.push_back(inDefault);
        // Files, containers and applications created: a cut may leave the name made although the
        // creation answered a failure (the key went before its answer); made again, the creation
        // then answers the family's code for a name that exists, and nothing else.
        Change file{"SKF_CreateFile", all, [] {}, [this] { return SKF_CreateFile(app, "made", 300, 0xFF, 0xFF); },
                    [this] {
                        const std::vector<std::string> names = FileNames();
                        if (std::find(names.begin(), names.end(), "made") == names.end()) return Held::Old;
                        EXPECT_EQ(Bytes(300, 0), ReadAll("made", 300)) << "a listed file is whole";
                        return Held::New;
                    }};
        file.exists = [] { return ULONG{SAR_FILE_ALREADY_EXIST}; };
        changes.push_back(file);
        // A container made: one listed opens. Mass1 answers a name its application stores with its
        // own code (a name of a container open in the process with SAR_FILE_ALREADY_EXIST).
        Change container{"SKF_CreateContainer", all, [] {},
                         [this] {
                             HCONTAINER made = nullptr;
                             const ULONG rc = SKF_CreateContainer(app, "Made", &made);
                             if (made) EXPECT_EQ(SAR_OK, SKF_CloseContainer(made));
                             return rc;
                         },
                         [this] {
                             const std::vector<std::string> names = ContainerNames();
                             if (std::find(names.begin(), names.end(), "Made") == names.end()) return Held::Old;
                             HCONTAINER opened = nullptr;
                             EXPECT_EQ(SAR_OK, SKF_OpenContainer(app, "Made", &opened)) << "a listed container opens";
                             if (opened) EXPECT_EQ(SAR_OK, SKF_CloseContainer(opened));
                             return Held::New;
                         }};
        container.exists = [this] {
            return GetParam() == Family::Mass1 ? ULONG{0x0A000033} : ULONG{SAR_FILE_ALREADY_EXIST};
        };
        changes.push_back(container);
        Change application{"SKF_CreateApplication", all, [] {}, [this] { return MakeApplication("Made"); },
                           [this] { return ApplicationWhole("Made") ? Held::New : Held::Old; }};
        application.exists = [] { return ULONG{SAR_APPLICATION_EXISTS}; };
        changes.push_back(application);
        // 4 KiB: a Mass2 key takes more than one command for it too.
        Change write{"SKF_WriteFile of several blocks", all,
                     [this] {
                         ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "f", kLarge, 0xFF, 0xFF));
                         ASSERT_EQ(SAR_OK, SKF_WriteFile(app, "f", 0, oldLarge.data(), kLarge));
                     },
                     [this] { return SKF_WriteFile(app, "f", 50, newLarge.data(), kLarge - 96); },
                     [this] {
                         EXPECT_EQ(Names(std::vector<char>{'f', 0, 0}), FileNames()) << "listed once";
                         const Bytes got = ReadAll("f", kLarge);
                         if (got == oldLarge) return Held::Old;
                         Bytes expected = oldLarge;
                         std::copy(newLarge.begin(), newLarge.end() - 96, expected.begin() + 50);
                         EXPECT_EQ(expected, got) << "the old content or the new, whole";
                         return Held::New;
                     }};
        changes.push_back(write);
        // The same on a key with no room left: refused before anything is written (a write in
        // place would leave the file half written, or lose it, when cut short).
        Change full = write;
        full.what = "SKF_WriteFile of several blocks on a full directory";
        full.setUp = [this, write] {
            write.setUp();
            if (GetParam() == Family::Mass1) FillMass1Directories(mass1);
            if (GetParam() == Family::Mass2) FillMass2(mass2);
        };
        full.fullDirectory = true;
        full.refusal = [] { return ULONG{SAR_NO_ROOM}; };
        changes.push_back(full);
        // PINs changed and unblocked: a call that answers an error leaves the old PIN, one that
        // answers 0 the new (a caller told otherwise would spend the key's tries on the wrong one).
        struct PinChange {
            const char* what;
            ULONG type;
            const char* old;
            const char* now;
            bool unblock;
        };
        for (const PinChange& p : {PinChange{"SKF_ChangePIN of the user", 1, kUserPin, "newuser1", false},
                                   PinChange{"SKF_ChangePIN of the administrator", 0, kAdminPin, "newadmin1", false},
                                   PinChange{"SKF_UnblockPIN", 1, kUserPin, "unblocked", true}}) {
            changes.push_back({p.what, all, [this, p] { changedUserPin = p.type == 1 ? p.now : nullptr; },
                               [this, p] {
                                   ULONG tries = 0;
                                   return p.unblock ? SKF_UnblockPIN(app, kAdminPin, p.now, &tries)
                                                    : SKF_ChangePIN(app, p.type, p.old, p.now, &tries);
                               },
                               [this, p] {
                                   ULONG tries = 0;
                                   if (SKF_VerifyPIN(app, p.type, p.now, &tries) == SAR_OK) return Held::New;
                                   EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, p.type, p.old, &tries)) << "the old PIN";
                                   return Held::Old;
                               }});
        }
        // The user PIN changed through PKCS#11 in a session of the key's slot (its application
        // "Default"), without logging in: the module is started and finalised within the change.
        changes.push_back({"C_SetPIN of the user", all,
                           [this] {
                               ASSERT_NO_FATAL_FAILURE(MakeDefault());
                               changedUserPin = "newuser1";
                           },
                           [] { return static_cast<ULONG>(SetUserPinThroughPkcs11(kUserPin, "newuser1")); },
                           [this] {
                               ULONG tries = 0;
                               if (SKF_VerifyPIN(app, 1, "newuser1", &tries) == SAR_OK) return Held::New;
                               EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries)) << "the old PIN";
                               return Held::Old;
                           }});
        return changes;
    }

    // Deletes: a name is listed only while what it names reads whole, a delete that answers an
    // error changed nothing, and one that answers 0 left nothing of what it deleted on the key.
    std::vector<Change> DeleteChanges() {
        std::vector<Change> changes;
        const std::vector<Family> all = {Family::Mass0, Family::Mass1, Family::Mass2};
        Change file{"SKF_DeleteFile", all,
                    [this] {
                        ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "gone", 300, 0xFF, 0xFF));
                        ASSERT_EQ(SAR_OK, SKF_WriteFile(app, "gone", 0, oldContent.data(), 300));
                    },
                    [this] { return SKF_DeleteFile(app, "gone"); },
                    [this] {
                        const std::vector<std::string> names = FileNames();
                        if (std::find(names.begin(), names.end(), "gone") == names.end()) return Held::New;
                        EXPECT_EQ(Bytes(oldContent.begin(), oldContent.begin() + 300), ReadAll("gone", 300))
                            << "a listed file reads whole";
                        return Held::Old;
                    }};
        file.leftover = [this] { return ContentLeft(Bytes(oldContent.begin(), oldContent.begin() + 300)); };
        changes.push_back(file);
        // Mass0: a file with the copy a write cut short left behind it (made here on the card):
        // a deletion that answers 0 leaves no file of the name, and the copy is never found in
        // the file's place.
        Change copied{"SKF_DeleteFile of a file a write left a copy of",
                      {Family::Mass0},
                      [this] {
                          ASSERT_EQ(SAR_OK, SKF_CreateFile(app, "f", 600, 0xFF, 0xFF));
                          ASSERT_EQ(SAR_OK, SKF_WriteFile(app, "f", 0, oldContent.data(), 600));
                          ASSERT_TRUE(LeaveAMass0Copy("f", newContent));
                      },
                      [this] { return SKF_DeleteFile(app, "f"); },
                      [this] {
                          const std::vector<std::string> names = FileNames();
                          if (std::find(names.begin(), names.end(), "f") == names.end()) return Held::New;
                          EXPECT_EQ(oldContent, ReadAll("f", 600)) << "the file as it was";
                          return Held::Old;
                      }};
        copied.leftover = [this] { return ContentLeft(oldContent); };
        changes.push_back(copied);
        // Applications, deleted by the device's owner: one listed is whole (its user PIN
        // verifies); one not listed can be made again; one deleted left no directory behind.
        Change application{"SKF_DeleteApplication", all,
                           [this] {
                               ASSERT_EQ(SAR_OK, MakeApplication("Gone"));
                               directoriesWithGone = Directories();
                           },
                           [this] {
                               if (ULONG rc = OwnerAuthenticates()) return rc;
                               return SKF_DeleteApplication(dev, "Gone");
                           },
                           [this] {
                               if (ApplicationWhole("Gone")) return Held::Old;
                               EXPECT_EQ(SAR_OK, MakeApplication("Gone")) << "made again";
                               EXPECT_TRUE(ApplicationWhole("Gone"));
                               EXPECT_EQ(SAR_OK, OwnerAuthenticates());
                               EXPECT_EQ(SAR_OK, SKF_DeleteApplication(dev, "Gone"));
                               return Held::New;
                           }};
        application.leftover = [this] { return Directories() != directoriesWithGone - 1; };
        changes.push_back(application);
        // A container with its pair and certificate deleted, its members before its record: the
        // container goes with every file of its members, or stays listed and usable, each member
        // it still has whole (a refusal after some members went leaves fewer), and the delete
        // tried again finishes it.
        Change container{"SKF_DeleteContainer", all,
                         [this] {
                             MakeKept();
                             if (HasFatalFailure()) return;
                             // The files the key holds once the container is gone, from a delete
                             // without a fault.
                             Drop();
                             const Bytes stored = SaveCard();
                             kept = false;
                             OpenAll();
                             ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app, "Kept"));
                             Drop();
                             filesWithoutKept = Files();
                             LoadCard(stored);
                             kept = true;
                             OpenAll();
                         },
                         [this] {
                             if (this->container) EXPECT_EQ(SAR_OK, SKF_CloseContainer(this->container));
                             this->container = nullptr;
                             return SKF_DeleteContainer(app, "Kept");
                         },
                         [this] { return KeptWithItsMembers(); }};
        container.thinned = true;
        container.leftover = [this] { return ContentLeft(certificate) || Files() != filesWithoutKept; };
        changes.push_back(container);
        return changes;
    }
    // Changes through PKCS#11 (the key's slot, its application "Default"), the module finalised
    // after each.
    std::vector<Change> Pkcs11Changes() {
        std::vector<Change> changes;
        const std::vector<Family> all = {Family::Mass0, Family::Mass1, Family::Mass2};
        // A certificate's label changed, read back from the key by a core that opens it afresh
        // after the module was finalised. A Mass2 card keeps no attribute of its objects: the
        // change is refused, also when the key goes at any of its commands.
        Change label{"C_SetAttributeValue of a certificate's label", all,
                     [this] {
                         ASSERT_NO_FATAL_FAILURE(MakeDefault());
                         MakeKept();
                         certificateLabel = CertificateLabel();
                         ASSERT_NE(kNewLabel, certificateLabel);
                     },
                     [this] {
                         CK_ATTRIBUTE tmpl[] = {
                             {CKA_LABEL, const_cast<char*>(kNewLabel), static_cast<CK_ULONG>(std::strlen(kNewLabel))}};
                         return static_cast<ULONG>(C_SetAttributeValue(p11Session, p11Certificate, tmpl, 1));
                     },
                     [this] {
                         const std::string now = CertificateLabel();
                         if (now == kNewLabel) return Held::New;
                         EXPECT_EQ(certificateLabel, now) << "the old label or the new";
                         return Held::Old;
                     }};
        label.before = [this] {
            EXPECT_EQ(SAR_OK, SKF_ClearSecureState(app));
            EXPECT_EQ(CKR_OK, ObjectThroughPkcs11(CKO_CERTIFICATE, &p11Session, &p11Certificate));
        };
        label.after = [] { (void)C_Finalize(nullptr); };
        label.refusal = [this] { return GetParam() == Family::Mass2 ? ULONG{CKR_ATTRIBUTE_READ_ONLY} : ULONG{SAR_OK}; };
        changes.push_back(label);
        return changes;
    }
    std::vector<Change> Pkcs11DeleteChanges() {
        std::vector<Change> changes;
        // A container's certificate destroyed through PKCS#11 in a session of the key's slot (its
        // application "Default"), the user logged in afresh: listed (SKF exports it) and whole, or
        // gone; the pair stays. The cuts fall in C_DestroyObject.
        Change certificate{"C_DestroyObject of a certificate",
                           {Family::Mass0, Family::Mass1},
                           [this] {
                               ASSERT_NO_FATAL_FAILURE(MakeDefault());
                               MakeKept();
                           },
                           [this] { return static_cast<ULONG>(C_DestroyObject(p11Session, p11Certificate)); },
                           [this] {
                               EXPECT_TRUE(SigningPairMatches()) << "the pair stays";
                               Bytes der(4096);
                               ULONG n = static_cast<ULONG>(der.size());
                               if (SKF_ExportCertificate(container, TRUE, der.data(), &n) != SAR_OK) return Held::New;
                               der.resize(n);
                               EXPECT_EQ(this->certificate, der) << "a listed certificate is whole";
                               return Held::Old;
                           }};
        certificate.before = [this] {
            EXPECT_EQ(SAR_OK, SKF_ClearSecureState(app));
            EXPECT_EQ(CKR_OK, ObjectThroughPkcs11(CKO_CERTIFICATE, &p11Session, &p11Certificate));
        };
        certificate.after = [] { (void)C_Finalize(nullptr); };
        // The user is logged in: a refused read of the log-in state is the key's failure.
        certificate.neverWhenRefused = CKR_USER_NOT_LOGGED_IN;
        // Its files all gone: a value file the key refused to delete is not left unnamed.
        certificate.leftover = [this] { return ContentLeft(this->certificate); };
        changes.push_back(certificate);
        // The container's RSA signing private key destroyed likewise (an RSA key, which PKCS#11
        // lists on every family): listed and whole (it signs what its public key verifies), or
        // gone with every file it had on the key.
        Change privateKey = certificate;
        privateKey.what = "C_DestroyObject of a private key";
        privateKey.setUp = [this] {
            ASSERT_NO_FATAL_FAILURE(MakeDefault());
            MakeKeptRsa();
            if (HasFatalFailure()) return;
            // The files the key holds once the private key is gone, from a destroy without a fault.
            Drop();
            const Bytes stored = SaveCard();
            kept = true;
            OpenAll();
            ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
            ASSERT_EQ(CKR_OK, ObjectThroughPkcs11(CKO_PRIVATE_KEY, &p11Session, &p11PrivateKey));
            ASSERT_EQ(CKR_OK, C_DestroyObject(p11Session, p11PrivateKey));
            (void)C_Finalize(nullptr);
            Drop();
            filesWithoutPrivateKey = Files();
            LoadCard(stored);
            ASSERT_GT(Files(), filesWithoutPrivateKey);
            OpenAll();
        };
        privateKey.before = [this] {
            EXPECT_EQ(SAR_OK, SKF_ClearSecureState(app));
            EXPECT_EQ(CKR_OK, ObjectThroughPkcs11(CKO_PRIVATE_KEY, &p11Session, &p11PrivateKey));
        };
        privateKey.run = [this] { return static_cast<ULONG>(C_DestroyObject(p11Session, p11PrivateKey)); };
        privateKey.held = [this] {
            const Bytes info = keytest::Sha256DigestInfo(Text("signed"));
            Bytes sig(128);
            ULONG n = static_cast<ULONG>(sig.size());
            if (SKF_RSASignData(container, info.data(), static_cast<ULONG>(info.size()), sig.data(), &n) != SAR_OK)
                return Held::New;
            RSAPUBLICKEYBLOB pub = {};
            ULONG size = sizeof(pub);
            EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&pub), &size));
            EXPECT_EQ(SAR_OK, SKF_RSAVerify(dev, &pub, info.data(), static_cast<ULONG>(info.size()), sig.data(), n))
                << "a listed private key is whole";
            return Held::Old;
        };
        privateKey.leftover = [this] { return Files() != filesWithoutPrivateKey; };
        changes.push_back(privateKey);
        return changes;
    }
    // Whether a file or EF of the key holds `content` (a record file: after its length).
    bool ContentLeft(const Bytes& content) {
        const auto holds = [&](const Bytes& data) {
            return std::search(data.begin(), data.end(), content.begin(), content.end()) != data.end();
        };
        if (GetParam() == Family::Mass0) {
            for (const auto& df : mass0.dfs)
                for (const auto& ef : df.second.efs)
                    if (holds(ef.second.data)) return true;
            return false;
        }
        if (GetParam() != Family::Mass1 || !mass1.mf()) return false;
        std::function<bool(const mass1emu::File&)> within = [&](const mass1emu::File& f) {
            if (holds(f.data)) return true;
            for (const auto& child : f.children)
                if (within(*child)) return true;
            return false;
        };
        return within(*mass1.mf());
    }
    // The application directories of the key (Mass0 and Mass1); 0 for the others.
    int Directories() {
        if (GetParam() == Family::Mass0) return static_cast<int>(mass0.dfs.size());
        if (GetParam() != Family::Mass1 || !mass1.mf()) return 0;
        int n = 0;
        for (const auto& child : mass1.mf()->children) n += child->IsDir() ? 1 : 0;
        return n;
    }
    int directoriesWithGone = 0;
    size_t filesWithoutKept = 0;
    // "Kept" after a delete of it: gone (not listed), or listed and usable with each member it
    // still has whole: the certificate as imported, the public key the one generated, a private
    // key that signs for it; the pair whole or gone (a key never without its other half, nor a
    // type that tells a pair it has not). Old with all three, else Fewer.
    Held KeptWithItsMembers() {
        kept = false;
        const std::vector<std::string> names = ContainerNames();
        if (std::find(names.begin(), names.end(), "Kept") == names.end()) return Held::New;
        kept = true;
        EXPECT_EQ(SAR_OK, SKF_OpenContainer(app, "Kept", &container)) << "a listed container opens";
        Bytes der(4096);
        ULONG n = static_cast<ULONG>(der.size());
        const bool hasCertificate = SKF_ExportCertificate(container, TRUE, der.data(), &n) == SAR_OK;
        der.resize(hasCertificate ? n : 0);
        if (hasCertificate) EXPECT_EQ(certificate, der) << "a listed certificate is whole";
        ECCPUBLICKEYBLOB pub = {};
        n = sizeof(pub);
        const bool hasPublic = SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&pub), &n) == SAR_OK;
        if (hasPublic) EXPECT_TRUE(Same(signKey, pub)) << "the public key as generated";
        Bytes digest(32, 0x3C);
        ECCSIGNATUREBLOB sig = {};
        const bool signs = SKF_ECCSignData(container, digest.data(), 32, &sig) == SAR_OK;
        if (signs) {
            EXPECT_TRUE(hasPublic) << "a private key without its public key";
            EXPECT_EQ(SAR_OK, SKF_ECCVerify(dev, &signKey, digest.data(), 32, &sig)) << "the private key signs for it";
        }
        EXPECT_EQ(hasPublic, signs) << "half a pair";
        ULONG type = 9;
        EXPECT_EQ(SAR_OK, SKF_GetContainerType(container, &type));
        EXPECT_EQ(hasPublic ? 2u : 0u, type) << "the container's type tells the pair it holds";
        return hasCertificate && hasPublic && signs ? Held::Old : Held::Fewer;
    }
    // The files of the key (Mass0: its EFs; Mass1: every file below the root); 0 for the others.
    size_t Files() {
        size_t n = 0;
        if (GetParam() == Family::Mass0) {
            for (const auto& df : mass0.dfs) n += df.second.efs.size();
            return n;
        }
        if (GetParam() != Family::Mass1 || !mass1.mf()) return 0;
        std::function<void(const mass1emu::File&)> within = [&](const mass1emu::File& f) {
            for (const auto& child : f.children) {
                ++n;
                within(*child);
            }
        };
        within(*mass1.mf());
        return n;
    }
    size_t filesWithoutPrivateKey = 0;
    // The module started, a read/write session of the key's slot with the user logged in, and
    // the one object of class `cls` it finds: CKR_OK or the first failure.
    static CK_RV ObjectThroughPkcs11(CK_OBJECT_CLASS cls, CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE* object) {
        CK_RV rv = C_Initialize(nullptr);
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        if (rv == CKR_OK) rv = C_GetSlotList(CK_TRUE, &slot, &count);
        if (rv == CKR_OK && count != 1) rv = CKR_TOKEN_NOT_PRESENT;
        if (rv == CKR_OK) rv = C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session);
        if (rv == CKR_OK)
            rv = C_Login(*session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin)),
                         static_cast<CK_ULONG>(std::strlen(kUserPin)));
        CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof(cls)}};
        CK_OBJECT_HANDLE found[4] = {};
        CK_ULONG n = 0;
        if (rv == CKR_OK) rv = C_FindObjectsInit(*session, find, 1);
        if (rv == CKR_OK) rv = C_FindObjects(*session, found, 4, &n);
        if (rv == CKR_OK) rv = C_FindObjectsFinal(*session);
        if (rv == CKR_OK && n != 1) rv = CKR_OBJECT_HANDLE_INVALID;
        *object = found[0];
        return rv;
    }
    CK_SESSION_HANDLE p11Session = 0;
    CK_OBJECT_HANDLE p11Certificate = 0;
    CK_OBJECT_HANDLE p11PrivateKey = 0;
    // The label of the signing certificate of "Kept" as this core read it from the key when it
    // opened the container ("(none)" without one).
    std::string CertificateLabel() {
        CObjectContainerBase* c = ContainerObject();
        CPkcsBase* cert = c ? c->getContainerCert(1) : nullptr;
        Bytes label;
        if (!cert || !cert->GetAttrList() || !cert->GetAttrList()->GetValue(CKA_LABEL, label)) return "(none)";
        return std::string(label.begin(), label.end());
    }
    static constexpr char kNewLabel[] = "Kept&renamed certificate";
    std::string certificateLabel;

    static Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }
    // C_SetPIN in a read/write session of the one slot with a token: CKR_OK or the first failure.
    static CK_RV SetUserPinThroughPkcs11(const char* old, const char* now) {
        const auto utf8 = [](const char* pin) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)); };
        CK_RV rv = C_Initialize(nullptr);
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        if (rv == CKR_OK) rv = C_GetSlotList(CK_TRUE, &slot, &count);
        if (rv == CKR_OK && count != 1) rv = CKR_TOKEN_NOT_PRESENT;
        CK_SESSION_HANDLE session = 0;
        if (rv == CKR_OK) rv = C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        if (rv == CKR_OK)
            rv = C_SetPIN(session, utf8(old), static_cast<CK_ULONG>(std::strlen(old)), utf8(now),
                          static_cast<CK_ULONG>(std::strlen(now)));
        (void)C_Finalize(nullptr);
        return rv;
    }
    // The key's RSA private key objects found through PKCS#11 (the module started afresh, the
    // user logged in) each sign a digest: refused, or signed for `pub` as OpenSSL verifies it. No
    // `pub` (SKF refuses the pair): every signature is refused. With a `pub`, one object signs.
    // The user PIN is verified again through SKF afterwards for the handles the test holds.
    void Pkcs11SignsOnlyFor(const RSAPUBLICKEYBLOB* pub) {
        ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
        ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        CK_SESSION_HANDLE session = 0;
        CK_RV rv = C_GetSlotList(CK_TRUE, &slot, &count);
        if (rv == CKR_OK && count != 1) rv = CKR_TOKEN_NOT_PRESENT;
        if (rv == CKR_OK) rv = C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        EXPECT_EQ(CKR_OK, rv) << "a session of the key's slot";
        if (rv == CKR_OK) {
            rv = C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin)),
                         static_cast<CK_ULONG>(std::strlen(kUserPin)));
            EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
        }
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_RSA;
        CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)}};
        CK_OBJECT_HANDLE keys[8] = {};
        CK_ULONG found = 0;
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
            EXPECT_EQ(CKR_OK, C_FindObjectsInit(session, find, 2));
            EXPECT_EQ(CKR_OK, C_FindObjects(session, keys, 8, &found));
            EXPECT_EQ(CKR_OK, C_FindObjectsFinal(session));
        }
        const Bytes msg = Text("signed");
        const Bytes info = osslhelp::Sha256DigestInfo(msg);
        keytest::Pkey key = pub ? mass1keytest::RsaFromBlob(*pub) : keytest::Pkey();
        int verified = 0;
        for (CK_ULONG i = 0; i < found; ++i) {
            CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
            Bytes sig(256);
            CK_ULONG length = static_cast<CK_ULONG>(sig.size());
            CK_RV signRv = C_SignInit(session, &mech, keys[i]);
            if (signRv == CKR_OK)
                signRv = C_Sign(session, const_cast<CK_BYTE*>(info.data()), static_cast<CK_ULONG>(info.size()),
                                sig.data(), &length);
            if (signRv != CKR_OK) continue;
            sig.resize(length);
            EXPECT_TRUE(key && osslhelp::VerifySha256(key.get(), msg, sig))
                << "key object " << i << " of " << found << " signs for a key SKF does not export";
            if (key && osslhelp::VerifySha256(key.get(), msg, sig)) ++verified;
        }
        if (pub) EXPECT_GT(verified, 0) << "the pair SKF signs with signs through PKCS#11 too";
        EXPECT_EQ(CKR_OK, C_Finalize(nullptr));
        ULONG tries = 0;
        EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    }
    // An application made by the device's owner. 0 or the first failure.
    ULONG MakeApplication(const char* application) {
        if (ULONG rc = OwnerAuthenticates()) return rc;
        HAPPLICATION made = nullptr;
        const ULONG rc = SKF_CreateApplication(dev, application, kAdminPin, 10, kUserPin, 6, 0xFF, &made);
        if (made) EXPECT_EQ(SAR_OK, SKF_CloseApplication(made));
        return rc;
    }
    // Whether the application is listed; one listed must open and take its user PIN.
    bool ApplicationWhole(const char* application) {
        std::vector<char> list(256);
        ULONG n = static_cast<ULONG>(list.size());
        EXPECT_EQ(SAR_OK, SKF_EnumApplication(dev, list.data(), &n));
        const std::vector<std::string> names = Names(list);
        if (std::find(names.begin(), names.end(), application) == names.end()) return false;
        HAPPLICATION opened = nullptr;
        EXPECT_EQ(SAR_OK, SKF_OpenApplication(dev, application, &opened)) << "a listed application opens";
        ULONG tries = 0;
        if (opened) {
            EXPECT_EQ(SAR_OK, SKF_VerifyPIN(opened, 1, kUserPin, &tries)) << "and is whole";
            EXPECT_EQ(SAR_OK, SKF_CloseApplication(opened));
        }
        return true;
    }
    // "Kept" with a signing RSA pair of 1024 bits.
    void MakeKeptRsa() {
        ULONG tries = 0;
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
        ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, "Kept", &container));
        kept = true;
        ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(container, 1024, &rsaSignKey));
    }
    // `key` as the exchange pair: its DER under SM4 (ECB), the SM4 key under the signing key.
    ULONG ImportRsaPair(EVP_PKEY* key) {
        const Bytes sessionKey = Text("0123456789abcdef");
        Bytes der = keytest::RsaPrivateDer(key);
        der.resize((der.size() + 15) / 16 * 16, 0);
        const Bytes data = keytest::Sm4Ecb(sessionKey, der, true);
        keytest::Pkey signing = mass1keytest::RsaFromBlob(rsaSignKey);
        const Bytes wrapped = keytest::OsslRsaEncrypt(signing.get(), sessionKey);
        return SKF_ImportRSAKeyPair(container, 0x401, wrapped.data(), static_cast<ULONG>(wrapped.size()), data.data(),
                                    static_cast<ULONG>(data.size()));
    }
    RSAPUBLICKEYBLOB rsaSignKey = {};
    const keytest::Pkey rsaExchangeOld = keytest::RsaKeyWithExponent(1024, 65537);
    const keytest::Pkey rsaExchangeNew = keytest::RsaKeyWithExponent(1024, 65537);
    static mass1emu::Sm2Key NewSm2() {
        mass1emu::Sm2Key key;
        mass1emu::Sm2Generate(key);
        return key;
    }
    // `key` enveloped for the signing key of "Kept".
    SKF_ENVELOPEDKEYBLOB* Envelope(const mass1emu::Sm2Key& key) {
        envelope = contest::Sm2Envelope(signKey, Bytes(16, 0x5A), key);
        return envelope.empty() ? nullptr : reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(envelope.data());
    }

    const Bytes replacement = NewCertificate("new certificate with a longer name than the old one");
    const Bytes oldContent = Bytes(600, 'o'), newContent = Bytes(600, 'n');
    static constexpr ULONG kLarge = 4096;
    const Bytes oldLarge = Bytes(kLarge, 'o'), newLarge = Bytes(kLarge, 'n');
    const mass1emu::Sm2Key exchangeOld = NewSm2(), exchangeNew = NewSm2();
    Bytes envelope;
};

// The table of changes in parts (kCutParts), each a test of its own so that none runs long.
TEST_P(SkfInterruptions, EveryCommandCutOfAnSm2PairChangeLeavesOldOrNewAndARetrySucceeds) {
    EveryCut(Part(Changes(), 0));
}
TEST_P(SkfInterruptions, EveryRefusalOfAnRsaPairGeneratedOnAFullDirectoryLeavesOldOrNewAndARetrySucceeds) {
    EveryCut(Part(Changes(), 1), Cuts::Refused);
}
TEST_P(SkfInterruptions, EveryPullOfAnRsaPairGeneratedOnAFullDirectoryLeavesOldOrNewAndARetrySucceeds) {
    EveryCut(Part(Changes(), 1), Cuts::Pulled);
}
TEST_P(SkfInterruptions, EveryCommandCutOfAnRsaPairGeneratedLeavesOldOrNewAndARetrySucceeds) {
    EveryCut(Part(Changes(), 2));
}
TEST_P(SkfInterruptions, EveryCommandCutOfAnRsaPairImportedLeavesOldOrNewAndARetrySucceeds) {
    EveryCut(Part(Changes(), 3));
}
TEST_P(SkfInterruptions, EveryCommandCutOfAPinChangeLeavesOldOrNewAndARetrySucceeds) { EveryCut(Part(Changes(), 4)); }
TEST_P(SkfInterruptions, EveryCommandCutLeavesOldOrNewAndARetrySucceeds) { EveryCut(Part(Changes(), 5)); }

// The deletes, cut as above (tests of their own, so that none runs long).
TEST_P(SkfInterruptions, EveryCommandCutOfADeleteLeavesAllOrNothing) { EveryCut(DeleteChanges()); }
// Changes through PKCS#11: each waits for the module's end after every cut, so the key is only
// pulled (the card's refusals of the same saves are cut above).
TEST_P(SkfInterruptions, EveryPullOfAPkcs11ChangeLeavesOldOrNewAndARetrySucceeds) {
    EveryCut(Pkcs11Changes(), Cuts::Pulled);
}
TEST_P(SkfInterruptions, EveryCommandCutOfAPkcs11DestroyLeavesAllOrNothing) {
    if (GetParam() == Family::Mass2) GTEST_SKIP() << "the card deletes a certificate only with its container";
    EveryCut(Pkcs11DeleteChanges());
}

// Exchange pairs imported over the container's exchange pair on a full key (in the old pair's
// room), as AFullKeyStillRewritesWhatItHolds generates the signing pair: the container
// holds the pair OpenSSL made (it exports its public key and signs what OpenSSL verifies with it),
// also for a caller reading the key afresh. A pair of another size does not fit in the old pair's
// room: refused, the old pair still exported and signing.
TEST_P(SkfInterruptions, AFullKeyStillImportsOverThePairItHolds) {
    if (GetParam() == Family::Mass2) GTEST_SKIP() << "no directory room modelled";
    const keytest::Pkey rsaLarger = keytest::RsaKeyWithExponent(2048, 65537);
    // The exchange RSA key of "Kept" signs, under the container's lock as the managers run it,
    // what OpenSSL verifies with `key`.
    const auto rsaSigns = [this](EVP_PKEY* key) {
        const Bytes msg = Text("exchange");
        const Bytes info = keytest::Sha256DigestInfo(msg);
        CObjectContainerBase* c = ContainerObject();
        Bytes sig(256);
        ULONG n = static_cast<ULONG>(sig.size());
        if (!c || contest::Locked(c, [&] {
                      return c->PerformRSASignData(0, info.data(), static_cast<ULONG>(info.size()), sig.data(), &n);
                  }) != SAR_OK)
            return false;
        sig.resize(n);
        return keytest::OsslVerify(key, msg, sig);
    };
    // The RSA key the container exports as its exchange key is `key`'s public key.
    const auto rsaExported = [this](EVP_PKEY* key, unsigned bits) {
        RSAPUBLICKEYBLOB pub = {};
        ULONG n = sizeof(pub);
        EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(container, FALSE, reinterpret_cast<BYTE*>(&pub), &n));
        const RSAPUBLICKEYBLOB want = keytest::PublicPart(keytest::RsaBlob(key, bits));
        return std::memcmp(&pub, &want, sizeof(pub)) == 0;
    };
    // The SM2 exchange key the container exports, and signs for, is the one OpenSSL made.
    const auto eccHolds = [this](bool replaced) {
        const ECCPUBLICKEYBLOB want = keytest::Sm2Public(replaced ? exchangeNew : exchangeOld);
        ECCPUBLICKEYBLOB pub = {};
        ULONG n = sizeof(pub);
        EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(container, FALSE, reinterpret_cast<BYTE*>(&pub), &n));
        EXPECT_TRUE(Same(pub, want)) << "the pair imported";
        EXPECT_TRUE(Sm2SignatureVerifies(container, want, 0));
    };
    struct Row {
        const char* what;
        std::function<void()> setUp;  // "Kept" with a signing pair and an exchange pair
        std::function<ULONG()> import;
        ULONG expected;
        std::function<void(bool replaced)> holds;
    };
    const Row rows[] = {
        {"SKF_ImportECCKeyPair",
         [this] {
             MakeKept();
             ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(container, Envelope(exchangeOld)));
         },
         [this] { return SKF_ImportECCKeyPair(container, Envelope(exchangeNew)); }, SAR_OK, eccHolds},
        // The halves one at a time (the private key first: until the public key follows, the
        // container's pair is a mix the caller made).
        {"SKF_SM2_ImportPrv then SKF_SM2_ImportPub",
         [this] {
             MakeKept();
             ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(container, Envelope(exchangeOld)));
         },
         [this] {
             const ECCPRIVATEKEYBLOB prv = keytest::Sm2Private(exchangeNew);
             const ECCPUBLICKEYBLOB pub = keytest::Sm2Public(exchangeNew);
             const ULONG rc = SKF_SM2_ImportPrv(container, 0, &prv);
             if (rc != SAR_OK) return rc;
             EXPECT_TRUE(Sm2SignatureVerifies(container, pub, 0)) << "the new private key";
             return SKF_SM2_ImportPub(container, 0, &pub);
         },
         SAR_OK, eccHolds},
        {"SKF_ImportRSAKeyPair",
         [this] {
             MakeKeptRsa();
             ASSERT_EQ(SAR_OK, ImportRsaPair(rsaExchangeOld.get()));
         },
         [this] { return ImportRsaPair(rsaExchangeNew.get()); }, SAR_OK,
         [&](bool replaced) {
             EVP_PKEY* want = replaced ? rsaExchangeNew.get() : rsaExchangeOld.get();
             EXPECT_TRUE(rsaExported(want, 1024)) << "the pair imported";
             EXPECT_TRUE(rsaSigns(want));
         }},
        {"SKF_ImportRSAKeyPair of 2048 bits over 1024",
         [this] {
             MakeKeptRsa();
             ASSERT_EQ(SAR_OK, ImportRsaPair(rsaExchangeOld.get()));
         },
         [&] { return ImportRsaPair(rsaLarger.get()); }, SAR_NO_ROOM,
         [&](bool) {
             EXPECT_TRUE(rsaExported(rsaExchangeOld.get(), 1024)) << "the old pair";
             EXPECT_TRUE(rsaSigns(rsaExchangeOld.get()));
         }},
    };
    CloseAll();
    const Bytes fresh = SaveCard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Drop();
        kept = false;
        LoadCard(fresh);
        OpenAll();
        row.setUp();
        if (HasFatalFailure()) return;
        if (GetParam() == Family::Mass0)
            FillMass0Directories(mass0);
        else
            FillMass1Directories(mass1);
        EXPECT_NE(SAR_OK, SKF_CreateFile(app, "more", 16, 0xFF, 0xFF)) << "the directory is full";
        // Not by a caller without the user PIN: nothing changes.
        ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
        EXPECT_NE(SAR_OK, row.import());
        ULONG tries = 0;
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
        row.holds(false);
        const ULONG rc = row.import();
        EXPECT_EQ(row.expected, rc) << std::hex << rc;
        row.holds(rc == SAR_OK);
        // As another caller reads the key afresh.
        Drop();
        Reopen();
        row.holds(rc == SAR_OK);
        Drop();
    }
    kept = false;
}

// A pair whose replacement in place was cut short (marked as being replaced: Mass0 in its index
// records, Mass1 in its identities; here the public key file already deleted, as the card's
// generation and import do first) is
// refused for every use, and stays the container's: a generation or import into it finishes the
// replacement, whatever room the key has, and deleting the container removes it.
TEST_P(SkfInterruptions, APairMarkedAsBeingReplacedIsRefusedUntilMendedOrDeleted) {
    if (GetParam() == Family::Mass2) GTEST_SKIP() << "no directory room modelled";
    struct Row {
        const char* what;
        std::function<void()> setUp;  // "Kept" with the pair
        BOOL signing;                 // the pair marked: the signing one, else the exchange one
        size_t pairs;                 // the pairs of the application
        std::function<ULONG(ECCPUBLICKEYBLOB& pub)> mend;
    };
    const Row rows[] = {
        {"SKF_GenECCKeyPair", [this] { MakeKept(); }, TRUE, 1,
         [this](ECCPUBLICKEYBLOB& pub) { return SKF_GenECCKeyPair(container, SGD_SM2_1, &pub); }},
        {"SKF_ImportECCKeyPair",
         [this] {
             MakeKept();
             ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(container, Envelope(exchangeOld)));
         },
         FALSE, 2,
         [this](ECCPUBLICKEYBLOB& pub) {
             pub = keytest::Sm2Public(exchangeNew);
             return SKF_ImportECCKeyPair(container, Envelope(exchangeNew));
         }},
    };
    CloseAll();
    const Bytes fresh = SaveCard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LoadCard(fresh);
        kept = false;
        OpenAll();
        row.setUp();
        if (HasFatalFailure()) return;
        const ULONG keySpec = row.signing ? 1 : 0;
        CObjectContainerBase* c = ContainerObject();
        ASSERT_NE(nullptr, c);
        // The marked pair neither exports nor signs.
        const auto refused = [this, &row, keySpec] {
            ECCPUBLICKEYBLOB pub = {};
            ULONG n = sizeof(pub);
            EXPECT_EQ(SAR_KEYNOTFOUNTERR,
                      SKF_ExportPublicKey(container, row.signing, reinterpret_cast<BYTE*>(&pub), &n));
            Bytes digest(32, 0x3C);
            ECCSIGNATUREBLOB sig = {};
            EXPECT_EQ(SAR_KEYNOTFOUNTERR, SKF_SM2_Sign(container, keySpec, digest.data(), 32, &sig));
        };
        // The stored keys of the application: {public, private}.
        const auto pairRecords = [this]() -> std::pair<size_t, size_t> {
            if (GetParam() == Family::Mass0) return {Mass0Records(0x12), Mass0Records(0x13)};
            return {Mass1KeyRecords(mass1, CKO_PUBLIC_KEY).size(), Mass1KeyRecords(mass1, CKO_PRIVATE_KEY).size()};
        };
        if (GetParam() == Family::Mass1) {
            // Both identities in their marked form (the first of their 32 characters, at offset 10
            // of the attribute file, '~'), the public key file deleted, on a full directory.
            const auto* pubRecord = dynamic_cast<PropertyMass1*>(c->getContainerPubKey(keySpec)->GetProperty());
            const auto* prvRecord = dynamic_cast<PropertyMass1*>(c->getContainerPrvKey(keySpec)->GetProperty());
            ASSERT_TRUE(pubRecord && prvRecord);
            FillMass1Directories(mass1);
            const uint16_t keyFile = pubRecord->GetObjectFileID(PropertyMass1::kValueFile);
            mass1emu::File* dir = nullptr;
            for (auto& child : mass1.mf()->children)
                if (child->IsDir() && child->Child(keyFile)) dir = child.get();
            ASSERT_NE(nullptr, dir);
            for (const PropertyMass1* record : {pubRecord, prvRecord}) {
                mass1emu::File* attr = dir->Child(record->GetObjectFileID(PropertyMass1::kAttributeFile));
                ASSERT_TRUE(attr && attr->data.size() > 10);
                attr->data[10] = '~';
            }
            dir->children.erase(
                std::find_if(dir->children.begin(), dir->children.end(),
                             [keyFile](const std::unique_ptr<mass1emu::File>& f) { return f->fid == keyFile; }));
            // As another process leaves it: the container opened before, which holds the pair as
            // it was, refuses it too.
            refused();
        }
        const auto* pubRecord = dynamic_cast<PropertyMass0*>(c->getContainerPubKey(keySpec)->GetProperty());
        const auto* prvRecord = dynamic_cast<PropertyMass0*>(c->getContainerPrvKey(keySpec)->GetProperty());
        const size_t records[] = {pubRecord ? pubRecord->index : 0u, prvRecord ? prvRecord->index : 0u};
        const uint16_t publicFile = pubRecord ? pubRecord->ValueFileId() : 0;
        CloseAll();
        uint16_t dfId = 0;
        size_t freed = 0;  // the room of the deleted key file, free on the full key
        for (auto& df : mass0.dfs) {
            auto index = df.second.efs.find(0x4E02);
            if (GetParam() != Family::Mass0 || index == df.second.efs.end()) continue;
            for (size_t record : records) index->second.data.at(record * 18 + 2) |= 0x80;
            const auto ef = df.second.efs.find(publicFile);
            ASSERT_NE(df.second.efs.end(), ef);
            dfId = df.first;
            freed = ef->second.data.size();
            df.second.efs.erase(ef);
        }
        const Bytes marked = SaveCard();
        for (bool mend : {true, false}) {
            SCOPED_TRACE(mend ? "mended" : "deleted");
            LoadCard(marked);
            if (GetParam() == Family::Mass0) {
                FillMass0Directories(mass0);
                mass0.dfs[dfId].capacity += freed;
            }
            OpenAll();
            refused();
            ECCPUBLICKEYBLOB pub = {};
            if (mend) {
                // Not without the user PIN: the pair stays marked.
                ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
                EXPECT_NE(SAR_OK, row.mend(pub));
                ULONG tries = 0;
                ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
                refused();
                ASSERT_EQ(SAR_OK, row.mend(pub));
                Drop();
                Reopen();
                ECCPUBLICKEYBLOB exported = {};
                ULONG n = sizeof(exported);
                ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(container, row.signing, reinterpret_cast<BYTE*>(&exported), &n));
                EXPECT_EQ(0, std::memcmp(&pub, &exported, sizeof(pub)));
                EXPECT_TRUE(Sm2SignatureVerifies(container, exported, keySpec));
                EXPECT_EQ(std::make_pair(row.pairs, row.pairs), pairRecords());
            } else {
                EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));
                container = nullptr;
                EXPECT_EQ(SAR_OK, SKF_DeleteContainer(app, "Kept"));
                EXPECT_EQ(std::make_pair(size_t{0}, size_t{0}), pairRecords());
                kept = false;
            }
            Drop();
        }
    }
}

// A signing pair replaced on a full key (in the old pair's room) leaves nothing that signs with
// the old pair: the PKCS#11 key object of the old private key no longer signs, and a container
// handle opened before signs with the new pair, for the key the container exports. A pair of
// another size does not fit in the old pair's room: refused, the old pair still signing.
TEST_P(SkfInterruptions, HandlesOfAPairReplacedOnAFullKeyNoLongerSignWithIt) {
    if (GetParam() == Family::Mass2) GTEST_SKIP() << "no directory room modelled";
    ASSERT_NO_FATAL_FAILURE(MakeDefault());
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, "Kept", &container));
    RSAPUBLICKEYBLOB old = {}, now = {};
    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(container, 1024, &old));
    if (GetParam() == Family::Mass0)
        FillMass0Directories(mass0);
    else
        FillMass1Directories(mass1);

    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    ASSERT_EQ(CKR_OK, C_GetSlotList(CK_TRUE, &slot, &count));
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    const CK_RV login = C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin)),
                                static_cast<CK_ULONG>(std::strlen(kUserPin)));
    EXPECT_TRUE(login == CKR_OK || login == CKR_USER_ALREADY_LOGGED_IN) << login;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof(cls)}};
    CK_OBJECT_HANDLE oldKey = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(CKR_OK, C_FindObjectsInit(session, find, 1));
    ASSERT_EQ(CKR_OK, C_FindObjects(session, &oldKey, 1, &found));
    ASSERT_EQ(CKR_OK, C_FindObjectsFinal(session));
    ASSERT_EQ(1u, found);
    const Bytes msg = {'h', 'e', 'l', 'd'};
    // C_Sign with the key object; whether OpenSSL verifies the signature with `pub`.
    const auto p11Signs = [&](const RSAPUBLICKEYBLOB& pub, CK_RV* rv) {
        CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
        Bytes sig(256);
        CK_ULONG length = static_cast<CK_ULONG>(sig.size());
        *rv = C_SignInit(session, &mech, oldKey);
        if (*rv == CKR_OK)
            *rv = C_Sign(session, const_cast<CK_BYTE*>(msg.data()), static_cast<CK_ULONG>(msg.size()), sig.data(),
                         &length);
        if (*rv != CKR_OK) return false;
        sig.resize(length);
        keytest::Pkey key = mass1keytest::RsaFromBlob(pub);
        return key && osslhelp::VerifySha256(key.get(), msg, sig);
    };
    CK_RV rv = CKR_OK;
    EXPECT_TRUE(p11Signs(old, &rv)) << rv;

    HCONTAINER held = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, "Kept", &held));
    EXPECT_EQ(SAR_NO_ROOM, SKF_GenRSAKeyPair(container, 2048, &now)) << "no room for a larger pair";
    // Nor for a caller without the user PIN.
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
    EXPECT_NE(SAR_OK, SKF_GenRSAKeyPair(container, 1024, &now));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    EXPECT_TRUE(RsaSignatureVerifies(held, old));
    EXPECT_TRUE(p11Signs(old, &rv)) << rv;

    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(container, 1024, &now));
    EXPECT_NE(0, std::memcmp(&old, &now, sizeof(old)));
    RSAPUBLICKEYBLOB exported = {};
    ULONG n = sizeof(exported);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(held, TRUE, reinterpret_cast<BYTE*>(&exported), &n));
    EXPECT_EQ(0, std::memcmp(&now, &exported, sizeof(now)));
    EXPECT_TRUE(RsaSignatureVerifies(held, now));
    EXPECT_FALSE(RsaSignatureVerifies(held, old));
    EXPECT_FALSE(p11Signs(old, &rv)) << "signed with the old key object";
    EXPECT_FALSE(p11Signs(now, &rv)) << "the old key object signs with the new pair";
    EXPECT_NE(CKR_OK, rv);
    EXPECT_EQ(CKR_OK, C_CloseSession(session));
    EXPECT_EQ(CKR_OK, C_Finalize(nullptr));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(held));
    Drop();
}

// An RSA pair replaced on a full Mass1 key whose private key's record was written only in part
// (its first command: the new record's head over the old record's tail, the length not yet
// written) while both identities are marked: the pair is refused, to the container held and to a
// caller reading the key afresh, until a generation with the user PIN finishes the replacement.
TEST_P(SkfInterruptions, ARecordWrittenInPartIsRefusedUntilMended) {
    if (GetParam() != Family::Mass1) GTEST_SKIP() << "records written by several commands: Mass1";
    CloseAll();
    kept = false;
    OpenAll();
    MakeKeptRsa();
    if (HasFatalFailure()) return;
    FillMass1Directories(mass1);
    Drop();
    const Bytes stored = SaveCard();
    // The record a finished generation writes.
    OpenAll();
    RSAPUBLICKEYBLOB pub = {};
    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(container, 1024, &pub));
    ASSERT_EQ(1u, Mass1KeyRecords(mass1, CKO_PRIVATE_KEY).size());
    const Bytes whole = Mass1KeyRecords(mass1, CKO_PRIVATE_KEY)[0]->data;
    Drop();
    LoadCard(stored);
    OpenAll();
    const std::vector<mass1emu::File*> prv = Mass1KeyRecords(mass1, CKO_PRIVATE_KEY);
    const std::vector<mass1emu::File*> pubs = Mass1KeyRecords(mass1, CKO_PUBLIC_KEY);
    ASSERT_TRUE(prv.size() == 1 && pubs.size() == 1);
    constexpr size_t kFirstCommand = 224;  // data bytes, after the 2-byte length
    ASSERT_GT(whole.size(), 2 + kFirstCommand) << "a record of more than one command";
    ASSERT_EQ(whole.size(), prv[0]->data.size());
    std::copy(whole.begin() + 2, whole.begin() + 2 + kFirstCommand, prv[0]->data.begin() + 2);
    prv[0]->data[10] = '~';
    pubs[0]->data[10] = '~';
    ASSERT_NE(whole, prv[0]->data);

    const Bytes info = osslhelp::Sha256DigestInfo(Text("signed"));
    const auto refused = [&] {
        RSAPUBLICKEYBLOB exported = {};
        ULONG n = sizeof(exported);
        EXPECT_EQ(SAR_KEYNOTFOUNTERR, SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &n));
        Bytes sig(256);
        n = static_cast<ULONG>(sig.size());
        EXPECT_EQ(SAR_KEYNOTFOUNTERR,
                  SKF_RSASignData(container, info.data(), static_cast<ULONG>(info.size()), sig.data(), &n));
    };
    {
        SCOPED_TRACE("the container held");
        refused();
    }
    Drop();
    Reopen();
    {
        SCOPED_TRACE("read afresh");
        refused();
    }
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app));
    EXPECT_NE(SAR_OK, SKF_GenRSAKeyPair(container, 1024, &pub)) << "not without the user PIN";
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    refused();
    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(container, 1024, &pub));
    Drop();
    Reopen();
    RSAPUBLICKEYBLOB exported = {};
    ULONG n = sizeof(exported);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &n));
    EXPECT_EQ(0, std::memcmp(&pub, &exported, sizeof(pub)));
    EXPECT_TRUE(RsaSignatureVerifies(container, exported));
    EXPECT_EQ(1u, Mass1KeyRecords(mass1, CKO_PRIVATE_KEY).size());
    EXPECT_EQ(1u, Mass1KeyRecords(mass1, CKO_PUBLIC_KEY).size());
    Drop();
    kept = false;
}

// The one rule by which a key held by its own handle (a PKCS#11 key object) is used,
// skf::OnHeldKey: under the lock of the container that holds it, as that very member; after
// another process replaced the pair, not at all (the container's handle uses the new pair); and a
// key that no open container holds (Mass1: a Mass0 application keeps its containers open itself),
// under its application's lock, not while it is of a pair being replaced in place.
TEST_P(SkfReplacements, AHeldKeyIsUsedOnlyAsTheKeyStillHoldsIt) {
    const auto use = [](CPkcsBase* key, CObjectContainerBase** holder, bool* reached) {
        return skf::OnHeldKey(
            key,
            [holder](CObjectContainerBase* h) -> uint32_t {
                *holder = h;
                return SAR_OK;
            },
            reached);
    };
    MakeKept();
    CloseAll();
    const Bytes first = SaveCard();
    OpenAll();
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(container, SGD_SM2_1, &signKey));
    CloseAll();
    const Bytes second = SaveCard();
    LoadCard(first);
    OpenAll();

    CObjectContainerBase* c = ContainerObject();
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, c->getContainerPrvKey(1));
    CObjectRef<CPkcsBase> held = CObjectRef<CPkcsBase>::FromHandle(c->getContainerPrvKey(1)->GetSafeHandle());
    ASSERT_TRUE(held);
    CObjectContainerBase* holder = nullptr;
    bool reached = false;
    EXPECT_EQ(SAR_OK, use(held.get(), &holder, &reached));
    EXPECT_TRUE(reached);
    EXPECT_EQ(c, holder) << "used under the container that holds it";

    // Another process replaced the pair: the held key is not used, the container signs with the
    // pair the key holds now.
    LoadCard(second);
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, userPin, &tries));
    holder = nullptr;
    const uint32_t rc = use(held.get(), &holder, &reached);
    EXPECT_FALSE(reached) << "the replaced key was used";
    EXPECT_TRUE(rc == SAR_FILE_NOT_EXIST || rc == SAR_CONTAINER_NOT_EXISTS || rc == SAR_KEYNOTFOUNTERR)
        << std::hex << rc;
    const ECCPUBLICKEYBLOB now = StoredSignKey();
    EXPECT_EQ(0, std::memcmp(&signKey, &now, sizeof(signKey))) << "the container's handle holds the new pair";
    EXPECT_TRUE(Sm2SignatureVerifies(container, signKey));
    held = CObjectRef<CPkcsBase>();

    if (GetParam() == Family::Mass2) {
        CloseAll();
        return;  // its keys are the card's own objects, used by container and key specification
    }
    // A key no open container holds: its application's lock and its own check; not while it is
    // of a pair being replaced in place.
    c = ContainerObject();
    ASSERT_NE(nullptr, c);
    held = CObjectRef<CPkcsBase>::FromHandle(c->getContainerPrvKey(1)->GetSafeHandle());
    ASSERT_TRUE(held);
    ASSERT_EQ(SAR_OK, SKF_CloseContainer(container));
    container = nullptr;
    if (CObjectContainerBase::HolderOf(held.get()) || !ApplicationOf(held.get())) {
        // A Mass0 application keeps its containers open itself: its keys always have one.
        held = CObjectRef<CPkcsBase>();
        CloseAll();
        return;
    }
    EXPECT_EQ(SAR_OK, use(held.get(), &holder, &reached));
    EXPECT_TRUE(reached);
    EXPECT_EQ(nullptr, holder);
    ASSERT_EQ(SAR_OK, MarkIdentityMass1(*held->GetAttrList(), true));
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, use(held.get(), &holder, &reached));
    EXPECT_FALSE(reached) << "a key of a pair being replaced was used";
    held = CObjectRef<CPkcsBase>();
    CloseAll();
}

// Inputs the key cannot take are refused before it is asked: a Mass2 key would answer them with a
// bare status word (6700), a Mass1 key would store a container name no lookup finds again (the
// application's directory is still selected, as for every operation of the application). What
// lies at the limit goes through.
TEST_P(SkfFamilies, InputsPastTheKeysLimitsAreRefusedBeforeItIsAsked) {
    if (GetParam() != Family::Mass1 && GetParam() != Family::Mass2) GTEST_SKIP() << "no such limit";
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app, 1, kUserPin, &tries));
    // The result of `call`, and whether the key was sent anything meanwhile.
    const auto sending = [&](const std::function<ULONG()>& call) {
        const size_t before = seam->VendorCommands(name).size();
        const ULONG rc = call();
        return std::make_pair(rc, seam->VendorCommands(name).size() != before);
    };
    const std::pair<ULONG, bool> refused{SAR_INDATALENERR, false};
    HCONTAINER c = nullptr;
    if (GetParam() == Family::Mass1) {
        EXPECT_EQ(SAR_NAMELENERR, SKF_CreateContainer(app, std::string(260, 'n').c_str(), &c));
        ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, std::string(259, 'n').c_str(), &c));
        EXPECT_EQ(SAR_OK, SKF_CloseContainer(c));
        ASSERT_EQ(SAR_OK, SKF_OpenContainer(app, std::string(259, 'n').c_str(), &c)) << "found by its whole name";
        EXPECT_EQ(SAR_OK, SKF_CloseContainer(c));
        return;
    }
    EXPECT_EQ(refused, sending([&] { return SKF_SetLabel(dev, std::string(33, 'L').c_str()); }));
    EXPECT_EQ(SAR_OK, SKF_SetLabel(dev, std::string(32, 'L').c_str()));
    EXPECT_EQ(refused, sending([&] { return SKF_InitDev_SN_Label(dev, std::string(33, '7').c_str(), "skf"); }));

    ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, "limits", &c));
    RSAPUBLICKEYBLOB rsa;
    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(c, 1024, &rsa));
    Bytes data(128, 0x01), signature(128);
    for (ULONG length : {118u, 127u, 129u}) {
        ULONG size = static_cast<ULONG>(signature.size());
        EXPECT_EQ(refused, sending([&] { return SKF_RSASignData(c, data.data(), length, signature.data(), &size); }))
            << length;
    }
    for (ULONG length : {117u, 128u}) {  // a PKCS#1 block's room, and a whole block
        ULONG size = static_cast<ULONG>(signature.size());
        EXPECT_EQ(SAR_OK, SKF_RSASignData(c, data.data(), length, signature.data(), &size)) << length;
    }
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(c));
    ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, "limits2", &c));
    ECCPUBLICKEYBLOB ecc;
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(c, SGD_SM2_1, &ecc));
    ECCSIGNATUREBLOB sm2;
    for (ULONG length : {20u, 31u, 33u})
        EXPECT_EQ(refused, sending([&] { return SKF_ECCSignData(c, data.data(), length, &sm2); })) << length;
    EXPECT_EQ(SAR_OK, SKF_ECCSignData(c, data.data(), 32, &sm2));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(c));
}

INSTANTIATE_TEST_SUITE_P(KeysThatStore, SkfInterruptions,
                         ::testing::Values(Family::Mass0, Family::Mass1, Family::Mass2),
                         [](const ::testing::TestParamInfo<Family>& i) { return FamilyName(i.param); });

// The .PFX file is read, never written.
INSTANTIATE_TEST_SUITE_P(KeysThatStore, SkfReplacements, ::testing::Values(Family::Mass0, Family::Mass1, Family::Mass2),
                         [](const ::testing::TestParamInfo<Family>& i) { return FamilyName(i.param); });

INSTANTIATE_TEST_SUITE_P(EveryFamily, SkfFamilies,
                         ::testing::Values(Family::Mass0, Family::Mass1, Family::Mass2, Family::Mass3),
                         [](const ::testing::TestParamInfo<Family>& i) { return FamilyName(i.param); });

}  // namespace
