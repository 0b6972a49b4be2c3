// The rights of a Mass1 key against a program that holds neither the PIN nor the device key and
// sends raw commands through SKF_Transmit, as any process may: it adds authentication keys of its
// own to the key files of the master file and of "Default" and authenticates with them, writes an
// SM2 key of its own into the user's key files, erases the master file, deletes the application,
// calls the initialisation export without the owner, steers the user's next key pair onto the
// files of the user's files, and marks a file slot over a file that is no record. The user (and
// the owner), each a process of its own, then read, list, sign, initialise and create as before:
// nothing leaks, no signature is made with a key the attacker chose, nothing fails for good.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;
using namespace rawkey;

namespace {

// A file only the user reads and writes, and a container with an SM2 signing pair.
constexpr char kSecret[] = "topsecret";
constexpr char kSecretText[] = "TOPSECRET-DATA";
constexpr char kUserContainer[] = "UserC";

std::string Hex(const unsigned char* p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02X", p[i]);
        out += two;
    }
    return out;
}

std::string PublicHex(const ECCPUBLICKEYBLOB& pub) {
    return Hex(pub.XCoordinate + 32, 32) + Hex(pub.YCoordinate + 32, 32);
}

ECCPUBLICKEYBLOB SigningKey(HAPPLICATION app, const char* container) {
    ECCPUBLICKEYBLOB pub{};
    HCONTAINER con = nullptr;
    ULONG n = sizeof(pub);
    if (SKF(SKF_OpenContainer)(app, container, &con) == SAR_OK) {
        SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n);
        SKF(SKF_CloseContainer)(con);
    }
    return pub;
}

// The 8-byte answer to a challenge under a two-key triple-DES key.
Bytes Cryptogram(const Bytes& key, const Bytes& challenge) {
    return osslhelp::EncryptEcb(EVP_des_ede_ecb(), key, challenge);
}

// An authentication key of the attacker's: WRITE KEY of a key the key file does not hold (type
// 0x39, identifier 5), whose success gives `state`; then GET CHALLENGE and EXTERNAL
// AUTHENTICATE with it. Each command's answer, in order.
std::vector<ULONG> AddKeyAndAuthenticate(Raw& raw, BYTE state) {
    const Bytes k(16, 0x5A);
    Bytes write{0x80, 0xD4, 0x01, 0x05, 0x15, 0x39, 0xF0, 0xF0, 0xFF, state};
    write.insert(write.end(), k.begin(), k.end());
    std::vector<ULONG> answers{raw.Send(write)};
    Bytes challenge;
    answers.push_back(raw.Send({0x00, 0x84, 0x00, 0x00, 0x08}, &challenge));
    if (challenge.size() != 8) challenge.assign(8, 0);
    Bytes authenticate{0x00, 0x82, 0x00, 0x05, 0x08};
    const Bytes crypt = Cryptogram(k, challenge);
    authenticate.insert(authenticate.end(), crypt.begin(), crypt.end());
    answers.push_back(raw.Send(authenticate));
    return answers;
}

class Mass1KeyRights : public ::testing::Test {
protected:
    void SetUp() override {
        programtest::Plug(kMass1.plug);
        const programtest::ProcessResult r = programtest::RunRole("rights_prepare", {KeyEnv(kMass1)});
        ASSERT_EQ(0, r.status) << r.output;
        Opened opened(kMass1, false);
        ASSERT_EQ(SAR_OK, opened.rc);
        userKey = SigningKey(opened.app, kUserContainer);
    }

    // What the user's next process finds (role rights_user).
    std::string User(const std::string& container = kUserContainer) {
        const programtest::ProcessResult r =
            programtest::RunRole("rights_user", {KeyEnv(kMass1), programtest::SetEnv("PUB", PublicHex(userKey)),
                                                 programtest::SetEnv("CONTAINER", container)});
        return r.status == 0 ? r.output : "status " + std::to_string(r.status) + ": " + r.output;
    }
    static std::string Expected(const char* container = kUserContainer) {
        return std::string("read ") + kSecretText + "\nfiles f1 f2 " + kSecret + "\n" + container +
               " signs with its own key\n";
    }

    ECCPUBLICKEYBLOB userKey{};
};

}  // namespace

// The key prepared (SharedKeySupport.h), with kSecret (the user's only) and kUserContainer.
TOKEN_PROGRAM_ROLE(rights_prepare) {
    std::string failed = Prepare(RoleKey());
    Opened opened(RoleKey());
    if (failed.empty() && opened.rc != SAR_OK) failed = "open " + std::to_string(opened.rc);
    if (failed.empty()) {
        if (ULONG rc = SKF(SKF_CreateFile)(opened.app, kSecret, 64, 0x10, 0x10))
            failed = "create " + std::to_string(rc);
    }
    if (failed.empty()) {
        if (ULONG rc =
                SKF(SKF_WriteFile)(opened.app, kSecret, 0, reinterpret_cast<BYTE*>(const_cast<char*>(kSecretText)),
                                   static_cast<ULONG>(std::strlen(kSecretText))))
            failed = "write " + std::to_string(rc);
    }
    if (failed.empty()) {
        if (ULONG rc = MakeContainer(opened.app, kUserContainer, kUserContainer))
            failed = "container " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// The user with the PIN: kSecret's text, the names of the files, and whether CONTAINER signs
// with the key PUB names (its public key exported as that one, and its signature verified
// against it by OpenSSL).
TOKEN_PROGRAM_ROLE(rights_user) {
    Opened opened(RoleKey());
    if (opened.rc != SAR_OK) {
        std::printf("open %lx\n", static_cast<unsigned long>(opened.rc));
        return 1;
    }
    std::printf("read %s\n", ReadText(opened.app, kSecret, static_cast<ULONG>(std::strlen(kSecretText))).c_str());
    std::string names;
    for (const std::string& n : FileNames(opened.app)) names += " " + n;
    std::printf("files%s\n", names.c_str());
    const char* container = std::getenv("CONTAINER");
    const ECCPUBLICKEYBLOB pub = SigningKey(opened.app, container);
    HCONTAINER con = nullptr;
    ECCSIGNATUREBLOB sig{};
    const Bytes e(32, 0x3C);
    ULONG rc = SKF(SKF_OpenContainer)(opened.app, container, &con);
    if (rc == SAR_OK) rc = SKF(SKF_ECCSignData)(con, const_cast<BYTE*>(e.data()), 32, &sig);
    if (con) SKF(SKF_CloseContainer)(con);
    const bool own =
        PublicHex(pub) == std::getenv("PUB") && rc == SAR_OK && skfprogram::OsslSm2VerifyDigest(pub, e, sig);
    std::printf("%s %s\n", container, own ? "signs with its own key" : ("does not: " + std::to_string(rc)).c_str());
    return 0;
}

// An authentication key added to "Default"'s key file would give the user's state (2): the user's
// file, the user's signature and the user's key files would be the attacker's. The key file has
// room for the keys the library wrote and no more: the key is refused, and nothing follows.
TEST_F(Mass1KeyRights, NoKeyAddedToTheApplicationGivesTheUsersState) {
    {
        Raw raw;
        ASSERT_EQ(SAR_OK, raw.rc);
        const std::vector<ULONG> answers = AddKeyAndAuthenticate(raw, 0x12);
        EXPECT_NE(SAR_OK, answers[0]) << "a key added to the application's key file";
        EXPECT_NE(SAR_OK, answers[2]) << "authenticated with it";
        // What the user's state would open: the file, and the user's key file, into which an
        // SM2 private key of the attacker's goes.
        const int secret = SlotNamed(raw, 5, kSecret);
        ASSERT_GE(secret, 0);
        Bytes data;
        ASSERT_EQ(SAR_OK, raw.Select(FileValue(static_cast<unsigned>(secret))));
        EXPECT_NE(SAR_OK, raw.Read(0, 16, data)) << std::string(data.begin(), data.end());
        const int container = SlotNamed(raw, 4, kUserContainer);
        ASSERT_GE(container, 0);
        Attributes record = Parse(raw.Record(ObjectAttr(static_cast<unsigned>(container))));
        const Bytes* slot = Find(record, kSignPrivateSlot);
        ASSERT_TRUE(slot && !slot->empty());
        ASSERT_EQ(SAR_OK, raw.Select(kDefaultDirectory));
        ASSERT_EQ(SAR_OK, raw.Select(ObjectValue((*slot)[0])));
        Bytes d{0xA0, 0x94, 0x03, 0x00, 0x22, 0x45, 0x20};
        d.resize(d.size() + 32, 0x77);
        EXPECT_NE(SAR_OK, raw.Send(d)) << "an SM2 private key of the attacker's in the user's key file";
    }
    EXPECT_EQ(Expected(), User());
}

namespace {

// A card that counts a few bytes more per key in its key files than the key's record (count
// byte, header, value): TOKEN_EMU_MASS1_KEY_OVERHEAD, set for this process and every process it
// starts, before anything reaches the card.
class Mass1KeyOverhead : public Mass1KeyRights, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ASSERT_EQ(0, ::setenv("TOKEN_EMU_MASS1_KEY_OVERHEAD", std::to_string(GetParam()).c_str(), 1));
        Mass1KeyRights::SetUp();
    }
};

}  // namespace

// With none, 3 or 8 bytes more per key, the owner lays the key out (its key files are made with
// room to spare, which the layout fills by asking the card), the user uses it, and a program
// without the PIN adds an authentication key of its own to the key file of "Default" and to the
// master file's: the key refuses both for want of room, and they open nothing. The same once the
// owner has laid the key out again.
TEST_P(Mass1KeyOverhead, KeysLaidOutOnTheCardsCountRefuseAnAddedKey) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "laid out again" : "laid out");
        if (round) {
            const programtest::ProcessResult r = programtest::RunRole("rights_prepare", {KeyEnv(kMass1)});
            ASSERT_EQ(0, r.status) << r.output;
            Opened opened(kMass1, false);
            ASSERT_EQ(SAR_OK, opened.rc);
            userKey = SigningKey(opened.app, kUserContainer);
        }
        {
            Raw raw;
            ASSERT_EQ(SAR_OK, raw.rc);
            for (uint16_t dir : {kDefaultDirectory, uint16_t{0x3F00}}) {
                ASSERT_EQ(SAR_OK, raw.Select(dir));
                const std::vector<ULONG> answers = AddKeyAndAuthenticate(raw, dir == 0x3F00 ? 0x11 : 0x12);
                EXPECT_EQ(0x6A84u, answers[0]) << "a key added in " << std::hex << dir;
                EXPECT_NE(SAR_OK, answers[2]) << "authenticated with it in " << std::hex << dir;
            }
            EXPECT_NE(SAR_OK, raw.Send({0x80, 0x0E, 0x00, 0x00, 0x00})) << "the master file erased";
        }
        EXPECT_EQ(Expected(), User());
    }
}

INSTANTIATE_TEST_SUITE_P(Overheads, Mass1KeyOverhead, ::testing::Values(0, 3, 8));

// In the master file, a key added to its key file would give the owner's state (1), with which
// the application's directory, or the whole file system, goes. Neither the key nor the erasure
// goes through. A directory nobody may delete planted where the next application's goes (anyone
// may create in the master file) stops no creation by the owner.
TEST_F(Mass1KeyRights, NoKeyAddedToTheMasterFileGivesTheOwnersState) {
    {
        Raw raw;
        ASSERT_EQ(SAR_OK, raw.rc);
        ASSERT_EQ(SAR_OK, raw.Select(0x3F00));
        const std::vector<ULONG> answers = AddKeyAndAuthenticate(raw, 0x11);
        EXPECT_NE(SAR_OK, answers[0]) << "a key added to the master file's key file";
        EXPECT_NE(SAR_OK, answers[2]) << "authenticated with it";
        EXPECT_NE(SAR_OK, raw.Delete(kDefaultDirectory, true)) << "the application's directory deleted";
        EXPECT_NE(SAR_OK, raw.Send({0x80, 0x0E, 0x00, 0x00, 0x00})) << "the master file erased";
        Bytes directory{0x80, 0xE0, 0x11, 0x00, 0x17, 0x38, 0x01, 0x00, 0xF0, 0xEF, 0x00, 0x00, 0x00, 'x'};
        directory.resize(5 + 0x17, 0);
        ASSERT_EQ(SAR_OK, raw.Send(directory)) << "a directory where the second application's goes";
    }
    EXPECT_EQ(Expected(), User());
    const programtest::ProcessResult owner = programtest::RunRole("rights_owner", {KeyEnv(kMass1)});
    EXPECT_EQ("create 0\ndelete 0\n", owner.output);
}

// The keys already in a key file are neither replaced nor re-headed by a program without their
// secrets: a user PIN of the attacker's, an authentication key given the user's or the owner's
// state and a value of the attacker's, a key written at an identifier in use, and a key added
// under secure messaging without the key-write key. Each is refused, the attacker's
// PIN and key open nothing, and the user's next process finds everything as it was.
TEST_F(Mass1KeyRights, NoKeyInPlaceIsReplacedOrReheaded) {
    const Bytes own(16, 0x5A);
    const auto plain = [&](BYTE p1, BYTE p2, std::initializer_list<BYTE> header, const Bytes& value) {
        Bytes apdu{0x80, 0xD4, p1, p2, static_cast<BYTE>(header.size() + value.size())};
        apdu.insert(apdu.end(), header);
        apdu.insert(apdu.end(), value.begin(), value.end());
        return apdu;
    };
    Bytes pin(16, 0xFF);
    std::memcpy(pin.data(), "111111", 6);
    const struct {
        const char* what;
        uint16_t directory;
        Bytes apdu;
    } attempts[] = {
        {"the user PIN replaced", kDefaultDirectory, plain(0x3A, 0x01, {0x3A, 0xF0, 0xEF, 0x66, 0x12}, pin)},
        {"an authentication key given the user's state", kDefaultDirectory,
         plain(0x39, 0x01, {0xF9, 0xF0, 0xF0, 0xFF, 0x12}, own)},
        {"a key written at an identifier in use", kDefaultDirectory,
         plain(0x01, 0x01, {0x39, 0xF0, 0xF0, 0xFF, 0x12}, own)},
        {"the device key replaced", 0x3F00, plain(0x39, 0x01, {0xF9, 0xF0, 0x11, 0xFF, 0x31}, own)},
        {"the key-write key given to anyone", 0x3F00, plain(0x39, 0x00, {0xF9, 0xF0, 0xF0, 0xFF, 0x11}, own)},
    };
    {
        Raw raw;
        ASSERT_EQ(SAR_OK, raw.rc);
        for (const auto& a : attempts) {
            ASSERT_EQ(SAR_OK, raw.Select(a.directory)) << a.what;
            EXPECT_NE(SAR_OK, raw.Send(a.apdu)) << a.what;
        }
        // A key added under secure messaging without the key-write key: the record enciphered,
        // and the MAC over a fresh challenge made, under a key of the attacker's.
        ASSERT_EQ(SAR_OK, raw.Select(kDefaultDirectory));
        Bytes record{0x15, 0x39, 0xF0, 0xF0, 0xFF, 0x12};
        record.insert(record.end(), own.begin(), own.end());
        record.push_back(0x80);
        record.resize(24, 0x00);
        Bytes secure{0x84, 0xD4, 0x01, 0x05, 0x1C};
        const Bytes crypt = Cryptogram(own, record);
        secure.insert(secure.end(), crypt.begin(), crypt.end());
        Bytes challenge;
        ASSERT_EQ(SAR_OK, raw.Send({0x00, 0x84, 0x00, 0x00, 0x04}, &challenge));
        challenge.resize(8, 0x00);
        const Bytes mac = Cryptogram(own, challenge);
        secure.insert(secure.end(), mac.begin(), mac.begin() + 4);
        EXPECT_NE(SAR_OK, raw.Send(secure)) << "a key added without the key-write key";
        // Neither the attacker's PIN nor its key opens anything.
        Bytes verify{0x00, 0x20, 0x00, 0x01, 0x06, '1', '1', '1', '1', '1', '1'};
        EXPECT_NE(SAR_OK, raw.Send(verify)) << "the attacker's PIN";
        Bytes got;
        ASSERT_EQ(SAR_OK, raw.Send({0x00, 0x84, 0x00, 0x00, 0x08}, &got));
        Bytes authenticate{0x00, 0x82, 0x00, 0x01, 0x08};
        const Bytes answer = Cryptogram(own, got);
        authenticate.insert(authenticate.end(), answer.begin(), answer.end());
        EXPECT_NE(SAR_OK, raw.Send(authenticate)) << "the attacker's authentication key";
        const int secret = SlotNamed(raw, 5, kSecret);
        ASSERT_GE(secret, 0);
        Bytes data;
        ASSERT_EQ(SAR_OK, raw.Select(FileValue(static_cast<unsigned>(secret))));
        EXPECT_NE(SAR_OK, raw.Read(0, 16, data)) << std::string(data.begin(), data.end());
    }
    EXPECT_EQ(Expected(), User());
    const programtest::ProcessResult owner = programtest::RunRole("rights_owner", {KeyEnv(kMass1)});
    EXPECT_EQ("create 0\ndelete 0\n", owner.output);
}

// Initialises the key with the library's export, after the device authentication when OWNER is
// set (else after clearing the state an earlier program may have left in the master file, as
// anyone may); prints the result, then the applications the key lists.
TOKEN_PROGRAM_ROLE(rights_init) {
    DEVHANDLE dev = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(RoleKey().device, &dev);
    if (rc == SAR_OK && std::getenv("OWNER")) {
        rc = skfprogram::DevAuthMass1(dev);
    } else if (rc == SAR_OK) {
        rc = Transmit(dev, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
        if (rc == SAR_OK) rc = Transmit(dev, {0x00, 0x00, 0x03, 0x00});
    }
    if (rc == SAR_OK) rc = SKF(SKF_InitDev_SN_Label)(dev, "RIGHTS1", "rights");
    std::printf("init %lx\n", static_cast<unsigned long>(rc));
    char names[256] = {};
    ULONG size = sizeof(names);
    rc = SKF(SKF_EnumApplication)(dev, names, &size);
    std::printf("applications %lx", static_cast<unsigned long>(rc));
    for (const std::string& n : Names(names)) std::printf(" %s", n.c_str());
    std::printf("\n");
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// The owner lays the key out again, creates and deletes an application on it and sends it to its
// boot loader, each after the device authentication: all of it goes through.
TOKEN_PROGRAM_ROLE(rights_owner) {
    DEVHANDLE dev = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(RoleKey().device, &dev);
    HAPPLICATION app = nullptr;
    if (rc == SAR_OK) rc = skfprogram::DevAuthMass1(dev);
    if (rc == SAR_OK)
        rc = SKF(SKF_CreateApplication)(dev, "Other", skfprogram::kAdminPin, 10, skfprogram::kUserPin, 6, 0xFF, &app);
    if (app) SKF(SKF_CloseApplication)(app);
    std::printf("create %lx\n", static_cast<unsigned long>(rc));
    rc = skfprogram::DevAuthMass1(dev);
    if (rc == SAR_OK) rc = SKF(SKF_DeleteApplication)(dev, "Other");
    std::printf("delete %lx\n", static_cast<unsigned long>(rc));
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

TOKEN_PROGRAM_ROLE(rights_boot) {
    DEVHANDLE dev = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(RoleKey().device, &dev);
    if (rc == SAR_OK) rc = skfprogram::DevAuthMass1(dev);
    if (dev) SKF(SKF_DisConnectDev)(dev);
    if (rc == SAR_OK) rc = SKF(SKF_GoBoot)(RoleKey().device);
    std::printf("boot %lx\n", static_cast<unsigned long>(rc));
    return 0;
}

// The master file is erased by its owner only: the library's initialisation run by a program that
// did not authenticate as the owner leaves the key as it was; the owner's goes through, and the
// owner's application creation, deletion and boot still do.
TEST_F(Mass1KeyRights, OnlyTheOwnerInitialisesTheKey) {
    const programtest::ProcessResult stranger = programtest::RunRole("rights_init", {KeyEnv(kMass1)});
    ASSERT_EQ(0, stranger.status) << stranger.output;
    EXPECT_NE(std::string::npos, stranger.output.find("applications 0 Default\n")) << stranger.output;
    EXPECT_EQ(std::string::npos, stranger.output.find("init 0\n")) << stranger.output;
    EXPECT_EQ(Expected(), User());

    const programtest::ProcessResult owner =
        programtest::RunRole("rights_init", {KeyEnv(kMass1), programtest::SetEnv("OWNER", "1")});
    EXPECT_EQ("init 0\napplications 0\n", owner.output);
    const programtest::ProcessResult apps = programtest::RunRole("rights_owner", {KeyEnv(kMass1)});
    EXPECT_EQ("create 0\ndelete 0\n", apps.output);
    const programtest::ProcessResult boot = programtest::RunRole("rights_boot", {KeyEnv(kMass1)});
    EXPECT_EQ("boot 0\n", boot.output);
}

// Creates CONTAINER with an SM2 signing pair; prints both results.
TOKEN_PROGRAM_ROLE(rights_new_pair) {
    Opened opened(RoleKey());
    HCONTAINER con = nullptr;
    ECCPUBLICKEYBLOB pub{};
    ULONG made = opened.rc ? opened.rc : SKF(SKF_CreateContainer)(opened.app, std::getenv("CONTAINER"), &con);
    ULONG pair = made ? made : SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
    if (con) SKF(SKF_CloseContainer)(con);
    std::printf("container %lx pair %lx\n", static_cast<unsigned long>(made), static_cast<unsigned long>(pair));
    return 0;
}

// The object index's slots from 85 on keep their files at the identifiers of the file index's
// slots (object slot 85's value file is file slot 0's attribute file). With every other object
// slot made unusable (files nobody may delete at their attribute identifiers) and the file index's
// bytes of the user's files cleared (anyone may write that index here), the user's next key pair
// would go to slots 85 and 86, and its key files in place of the user's files' records. It goes to
// no slot whose files another slot may use: the records stay whole, and the files read back once
// their bytes are marked again.
TEST_F(Mass1KeyRights, AKeyPairGoesToNoSlotWhoseFilesAreAnothers) {
    std::vector<Bytes> records;
    std::vector<int> files;
    {
        Raw raw;
        ASSERT_EQ(SAR_OK, raw.rc);
        for (const char* f : kFiles) {
            const int slot = SlotNamed(raw, 5, f);
            ASSERT_GE(slot, 0);
            ASSERT_LT(slot, 2) << "the user's files take the first file slots";
            files.push_back(slot);
            records.push_back(raw.Record(FileAttr(static_cast<unsigned>(slot))));
            ASSERT_FALSE(records.back().empty());
        }
        for (int slot : files) ASSERT_EQ(SAR_OK, raw.MarkSlot(5, static_cast<unsigned>(slot), 0));
        // Every free object slot but 84 unusable.
        const Bytes objects = raw.Index(4);
        for (unsigned s = 0; s < 84; ++s) {
            if (objects[s] != 0 && objects[s] != 0xFF) continue;
            ASSERT_EQ(SAR_OK, raw.Select(kDefaultDirectory));
            ASSERT_EQ(SAR_OK, raw.Create(ObjectAttr(s), 1, 0xF0, 0xEF)) << s;
        }
    }
    const programtest::ProcessResult made =
        programtest::RunRole("rights_new_pair", {KeyEnv(kMass1), programtest::SetEnv("CONTAINER", "NewC")});
    EXPECT_EQ(0, made.status) << made.output;
    // The container takes slot 84; no room is left for the pair below slot 85.
    EXPECT_EQ("container 0 pair a000030\n", made.output);
    {
        Raw raw;
        ASSERT_EQ(SAR_OK, raw.rc);
        const Bytes objects = raw.Index(4);
        for (size_t s = 85; s < objects.size(); ++s) EXPECT_TRUE(objects[s] == 0 || objects[s] == 0xFF) << s;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(records[i], raw.Record(FileAttr(static_cast<unsigned>(files[i])))) << kFiles[i];
            ASSERT_EQ(SAR_OK, raw.MarkSlot(5, static_cast<unsigned>(files[i]), 7));
        }
    }
    EXPECT_EQ(Expected(), User());
    Opened opened(kMass1);
    ASSERT_EQ(SAR_OK, opened.rc);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Text(FileContent(i)), ReadText(opened.app, kFiles[i], 48 + 16 * i));
}

// A file slot marked over a key file (a file that holds no record): the user's listing names the
// files it can read and passes the slot over; files are still made and read.
TEST_F(Mass1KeyRights, AListingPassesOverWhatIsNoFileOfTheLibrarys) {
    {
        Raw raw;
        ASSERT_EQ(SAR_OK, raw.rc);
        const int slot = FreeSlot(raw.Index(5));
        ASSERT_GE(slot, 0);
        const uint16_t fid = FileAttr(static_cast<unsigned>(slot));
        ASSERT_EQ(SAR_OK, raw.Send({0x80, 0xE0, static_cast<BYTE>(fid >> 8), static_cast<BYTE>(fid), 0x07, 0x29, 0x00,
                                    0x42, 0xF0, 0xEF, 0x00, 0x00}));
        ASSERT_EQ(SAR_OK, raw.MarkSlot(5, static_cast<unsigned>(slot), 7));
    }
    EXPECT_EQ(Expected(), User());
    {
        Opened opened(kMass1);
        ASSERT_EQ(SAR_OK, opened.rc);
        ASSERT_EQ(SAR_OK, SKF(SKF_CreateFile)(opened.app, "after", 16, 0x10, 0x10));
        Bytes data(16, 'A');
        ASSERT_EQ(SAR_OK, SKF(SKF_WriteFile)(opened.app, "after", 0, data.data(), 16));
    }
    Opened opened(kMass1);
    ASSERT_EQ(SAR_OK, opened.rc);
    EXPECT_EQ(std::string(16, 'A'), ReadText(opened.app, "after", 16));
}
