// What a key holds for one caller between its calls, as programs side by side meet it, each a
// process of its own:
// - a device authentication answers the key's last challenge: owners that authenticate at once
//   without SKF_LockDev, or beside a program that asks the key for random bytes in a loop, are
//   answered 0 or ERR_CARD_STATE_TAKEN (nothing sent), never a refusal that spends one of the
//   device key's tries, and the device key keeps its tries; an owner that holds the key around
//   the pair (SKF_LockDev) always wins;
// - a Mass2 card runs one digest at a time: two programs' digests, each in several exports, give
//   the digest of their own data or ERR_CARD_STATE_TAKEN, never a digest of other data.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tokenh_lib/program/KeyCases.h"

using keycases::KeyCase;
using skfprogram::Bytes;
using skfprogram::Family;

namespace {

const KeyCase& RoleKey() {
    const char* name = std::getenv("CARD_STATE_KEY");
    for (const KeyCase* k : {&keycases::kMass1, &keycases::kMass2})
        if (name && std::string(name) == k->name) return *k;
    programtest::Fail("CARD_STATE_KEY names no key");
}
programtest::EnvChange KeyEnv(const KeyCase& key) { return programtest::SetEnv("CARD_STATE_KEY", key.name); }

unsigned long EnvNumber(const char* name, unsigned long otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : otherwise;
}

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The file whose appearance in the state directory lets waiting roles go on.
std::string GoFile(const char* name) { return programtest::StateDirectory() + "/" + name; }
bool Appeared(const char* name) { return std::ifstream(GoFile(name)).good(); }
bool WaitFor(const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Appeared(name)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
void Go(const char* name) { std::ofstream(GoFile(name)) << "go\n"; }

// The device key of each ready key (Mass1: the library's default, triple DES over the 8 random
// bytes; Mass2: the card's factory key, SM4 over the random zero-filled to a block).
Bytes DevAuthValue(Family family, const Bytes& random) {
    if (family == Family::Mass1) {
        const Bytes key = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26,
                           0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
        return skfprogram::EncryptEcb(EVP_des_ede_ecb(), key, random);
    }
    Bytes key(16), block(16, 0);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    std::copy(random.begin(), random.end(), block.begin());
    return skfprogram::EncryptEcb(EVP_sm4_ecb(), key, block);
}

// "name=hex" lines into counts of each answer.
std::map<std::string, std::map<unsigned long, int>> Answers(const std::string& output) {
    std::map<std::string, std::map<unsigned long, int>> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) ++out[line.substr(0, eq)][std::strtoul(line.c_str() + eq + 1, nullptr, 16)];
    }
    return out;
}

}  // namespace

TOKEN_PROGRAM_ROLE(cs_prepare) {
    const KeyCase& key = RoleKey();
    const std::string failed = skfprogram::PrepareKey(key.family, key.device, "Default");
    Print(failed.empty() ? "prepared" : failed);
    return failed.empty() ? 0 : 1;
}

// ROUNDS device authentications (GenRandom, then DevAuth), each answer printed as "auth=<hex>";
// with LOCKED=1 each pair under SKF_LockDev. Starts when the file "go" appears.
TOKEN_PROGRAM_ROLE(cs_owner) {
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return 2;
    const bool locked = EnvNumber("LOCKED", 0) != 0;
    Print("ready");
    if (!WaitFor("go")) return 3;
    for (unsigned long round = EnvNumber("ROUNDS", 20); round; --round) {
        if (locked && SKF(SKF_LockDev)(dev, 60) != SAR_OK) return 4;
        Bytes random(8);
        ULONG rc = SKF(SKF_GenRandom)(dev, random.data(), 8);
        if (rc == SAR_OK) {
            const Bytes value = DevAuthValue(key.family, random);
            rc = SKF(SKF_DevAuth)(dev, value.data(), static_cast<ULONG>(value.size()));
        }
        if (locked) SKF(SKF_UnlockDev)(dev);
        char line[32];
        std::snprintf(line, sizeof(line), "auth=%lx", static_cast<unsigned long>(rc));
        Print(line);
    }
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// SKF_GenRandom in a loop until the file "stop" appears; prints "ready" once it runs.
TOKEN_PROGRAM_ROLE(cs_random) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(RoleKey().device, &dev) != SAR_OK) return 2;
    Bytes random(8);
    bool told = false;
    while (!Appeared("stop")) {
        if (SKF(SKF_GenRandom)(dev, random.data(), 8) != SAR_OK) return 3;
        if (!told) Print("ready");
        told = true;
    }
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// The tries the device key has left, read with raw commands through SKF_Transmit: a wrong
// authentication of Mass1 answers 63Cx (x left after it); Mass2 answers 6982 until the last try,
// then 6983 (the key is then blocked: this role ends a test). Prints "tries=<n>".
TOKEN_PROGRAM_ROLE(cs_tries) {
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return 2;
    auto send = [&](const Bytes& apdu) -> unsigned {
        BYTE out[300];
        ULONG n = sizeof(out);
        if (SKF(SKF_Transmit)(dev, apdu.data(), static_cast<ULONG>(apdu.size()), out, &n) != SAR_OK || n < 2)
            return 0xFFFF;
        return static_cast<unsigned>(out[n - 2] << 8 | out[n - 1]);
    };
    unsigned tries = 0;
    if (key.family == Family::Mass1) {
        if (send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}) != 0x9000) return 4;
        if (send({0x00, 0x84, 0x00, 0x00, 0x08}) != 0x9000) return 5;
        Bytes wrong{0x00, 0x82, 0x00, 0x01, 0x08};
        wrong.resize(wrong.size() + 8, 0x00);
        const unsigned sw = send(wrong);
        if ((sw & 0xFFF0) == 0x63C0) tries = (sw & 0x0F) + 1;
    } else {
        Bytes wrong{0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x10};
        wrong.resize(wrong.size() + 16, 0x00);
        for (unsigned sw = 0x6982; sw == 0x6982 && tries < 64; ++tries) {
            if (send({0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}) != 0x9000) return 5;
            sw = send(wrong);
            if (sw != 0x6982 && sw != 0x6983) {
                Print("unexpected=" + std::to_string(sw));
                return 6;
            }
        }
    }
    Print("tries=" + std::to_string(tries));
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// ROUNDS digests of data of its own (SHA-256): SKF_DigestInit, two SKF_DigestUpdate and
// SKF_DigestFinal, or SKF_DigestInit and one SKF_Digest, in turn; each result printed as
// "ok=0", "wrong=0" (a digest of other data) or "failed=<hex>".
TOKEN_PROGRAM_ROLE(cs_digest) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(keycases::kMass2.device, &dev) != SAR_OK) return 2;
    Print("ready");
    if (!WaitFor("go")) return 3;
    const unsigned char seed = static_cast<unsigned char>(EnvNumber("SEED", 1));
    for (unsigned long round = 0; round < EnvNumber("ROUNDS", 60); ++round) {
        Bytes data(200);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(seed * 31 + round * 7 + i);
        Bytes expect(32);
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), expect.data(), &n, EVP_sha256(), nullptr);
        HANDLE hash = nullptr;
        Bytes got(32);
        ULONG length = 32;
        ULONG rc = SKF(SKF_DigestInit)(dev, SGD_SHA256, nullptr, nullptr, 0, &hash);
        if (rc == SAR_OK && round % 2 == 0) {
            rc = SKF(SKF_DigestUpdate)(hash, data.data(), 128);
            if (rc == SAR_OK) rc = SKF(SKF_DigestUpdate)(hash, data.data() + 128, 72);
            if (rc == SAR_OK) rc = SKF(SKF_DigestFinal)(hash, got.data(), &length);
        } else if (rc == SAR_OK) {
            rc = SKF(SKF_Digest)(hash, data.data(), static_cast<ULONG>(data.size()), got.data(), &length);
        }
        if (hash) SKF(SKF_CloseHandle)(hash);
        char line[32];
        if (rc != SAR_OK)
            std::snprintf(line, sizeof(line), "failed=%lx", static_cast<unsigned long>(rc));
        else
            std::snprintf(line, sizeof(line), "%s=0", got == expect ? "ok" : "wrong");
        Print(line);
    }
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// A digest started, then a child forked that feeds the parent's hash data of its own: the child
// is refused, and the parent's digest is that of its own data. Prints "child=<hex>" and "parent=ok"
// or "parent=<hex>" (or "parent=wrong").
TOKEN_PROGRAM_ROLE(cs_fork_digest) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(keycases::kMass2.device, &dev) != SAR_OK) return 2;
    const Bytes data(100, 0x5A), other(100, 0xA5);
    HANDLE hash = nullptr;
    if (SKF(SKF_DigestInit)(dev, SGD_SHA256, nullptr, nullptr, 0, &hash) != SAR_OK) return 3;
    if (SKF(SKF_DigestUpdate)(hash, data.data(), 50) != SAR_OK) return 4;
    const pid_t child = ::fork();
    if (child == 0) {
        const ULONG rc = SKF(SKF_DigestUpdate)(hash, other.data(), static_cast<ULONG>(other.size()));
        char line[32];
        std::snprintf(line, sizeof(line), "child=%lx", static_cast<unsigned long>(rc));
        Print(line);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Bytes got(32), expect(32);
    ULONG length = 32;
    ULONG rc = SKF(SKF_DigestUpdate)(hash, data.data() + 50, 50);
    if (rc == SAR_OK) rc = SKF(SKF_DigestFinal)(hash, got.data(), &length);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), expect.data(), &n, EVP_sha256(), nullptr);
    char line[32];
    if (rc != SAR_OK)
        std::snprintf(line, sizeof(line), "parent=%lx", static_cast<unsigned long>(rc));
    else
        std::snprintf(line, sizeof(line), "parent=%s", got == expect ? "ok" : "wrong");
    Print(line);
    SKF(SKF_CloseHandle)(hash);
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

namespace {

std::string Node(const KeyCase& key) { return std::string(key.plug).substr(std::string(key.plug).find(':') + 1); }

class OwnersAtOnce : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult prepared = programtest::RunRole("cs_prepare", {KeyEnv(GetParam())});
        ASSERT_EQ(0, prepared.status) << prepared.output;
        // Plugged in again: no device authentication is left on the key.
        programtest::Unplug(Node(GetParam()));
        programtest::Plug(GetParam().plug);
    }

    std::unique_ptr<programtest::Process> StartOwner(unsigned rounds, bool locked = false) {
        std::unique_ptr<programtest::Process> owner = programtest::StartRole(
            "cs_owner", {KeyEnv(GetParam()), programtest::SetEnv("ROUNDS", std::to_string(rounds)),
                         programtest::SetEnv("LOCKED", locked ? "1" : "0")});
        std::string line;
        EXPECT_TRUE(owner->ReadLine(line, 60000) && line == "ready") << line;
        return owner;
    }

    // Every authentication answered 0 or ERR_CARD_STATE_TAKEN; the number that succeeded.
    static int ExpectNoTrySpent(const programtest::ProcessResult& owner, unsigned rounds) {
        EXPECT_EQ(0, owner.status) << owner.output;
        auto answers = Answers(owner.output)["auth"];
        EXPECT_EQ(int(rounds), answers[SAR_OK] + answers[ERR_CARD_STATE_TAKEN]) << owner.output;
        return answers[SAR_OK];
    }

    // The device key's tries once every owner's program has ended. A Mass2 key loses one to the
    // end of the owner's state (its card has no other way to end it), which the owner's next
    // authentication gives back; a Mass1 key none.
    void ExpectTheDeviceKeyKeepsItsTries() {
        const programtest::ProcessResult read = programtest::RunRole("cs_tries", {KeyEnv(GetParam())});
        ASSERT_EQ(0, read.status) << read.output;
        const unsigned tries =
            static_cast<unsigned>(std::strtoul(read.output.c_str() + read.output.find('=') + 1, nullptr, 10));
        if (GetParam().family == Family::Mass2)
            EXPECT_GE(tries, kMass2Tries - 1) << read.output;
        else
            EXPECT_EQ(kMass1Tries, tries) << read.output;
    }

    // The device key's tries as the key is laid out (Mass1: the library's layout; Mass2: the
    // emulated card's).
    static constexpr unsigned kMass1Tries = 15;
    static constexpr unsigned kMass2Tries = 8;
};

}  // namespace

// Three owner programs authenticate at once, 20 times each, with no SKF_LockDev.
TEST_P(OwnersAtOnce, ThreeOwnersSpendNoTryOfTheDeviceKey) {
    constexpr unsigned kRounds = 20;
    std::vector<std::unique_ptr<programtest::Process>> owners;
    for (int i = 0; i < 3; ++i) owners.push_back(StartOwner(kRounds));
    Go("go");
    int succeeded = 0;
    for (auto& owner : owners) succeeded += ExpectNoTrySpent(owner->Wait(120000), kRounds);
    std::printf("%d of %u authentications succeeded\n", succeeded, 3 * kRounds);
    ExpectTheDeviceKeyKeepsItsTries();
}

// A program with no right asks for random bytes in a loop while the owner authenticates: the
// owner's attempts cost no try, and with SKF_LockDev around the pair every one succeeds.
TEST_P(OwnersAtOnce, AGenRandomLoopCostsTheOwnerNoTryAndSkfLockDevWins) {
    std::unique_ptr<programtest::Process> random = programtest::StartRole("cs_random", {KeyEnv(GetParam())});
    std::string line;
    ASSERT_TRUE(random->ReadLine(line, 60000) && line == "ready") << line;
    std::unique_ptr<programtest::Process> owner = StartOwner(10);
    Go("go");
    ExpectNoTrySpent(owner->Wait(120000), 10);
    owner = StartOwner(5, true);
    EXPECT_EQ(5, ExpectNoTrySpent(owner->Wait(120000), 5));
    Go("stop");
    EXPECT_EQ(0, random->Wait(60000).status);
    ExpectTheDeviceKeyKeepsItsTries();
}

INSTANTIATE_TEST_SUITE_P(Families, OwnersAtOnce, ::testing::Values(keycases::kMass1, keycases::kMass2),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Two programs run digests of their own data on one Mass2 key, each over several exports.
TEST(Mass2Digests, TwoProgramsNeverGetADigestOfOtherData) {
    programtest::Plug(keycases::kMass2.plug);
    constexpr unsigned kRounds = 60;
    std::vector<std::unique_ptr<programtest::Process>> programs;
    for (int seed = 1; seed <= 2; ++seed) {
        programs.push_back(
            programtest::StartRole("cs_digest", {programtest::SetEnv("SEED", std::to_string(seed)),
                                                 programtest::SetEnv("ROUNDS", std::to_string(kRounds))}));
        std::string line;
        ASSERT_TRUE(programs.back()->ReadLine(line, 60000) && line == "ready") << line;
    }
    Go("go");
    for (auto& p : programs) {
        const programtest::ProcessResult r = p->Wait(120000);
        ASSERT_EQ(0, r.status) << r.output;
        auto answers = Answers(r.output);
        EXPECT_EQ(0, answers["wrong"][0]) << r.output;
        EXPECT_EQ(int(kRounds), answers["ok"][0] + answers["failed"][ERR_CARD_STATE_TAKEN]) << r.output;
    }
}

// (The child may also be told that the hash handle is not its own: a parent's handle in a child.)
TEST(Mass2Digests, AForkedChildNeverMixesItsDataIntoItsParentsDigest) {
    programtest::Plug(keycases::kMass2.plug);
    const programtest::ProcessResult r = programtest::RunRole("cs_fork_digest");
    ASSERT_EQ(0, r.status) << r.output;
    const auto children = Answers(r.output)["child"];
    ASSERT_EQ(1u, children.size()) << r.output;
    const unsigned long child = children.begin()->first;
    EXPECT_TRUE(child == ERR_CARD_STATE_TAKEN || child == SAR_INVALIDHANDLEERR) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("parent=ok")) << r.output;
}
