// The room of a ready key, as a program meets it: a key prepared with its one application is
// filled until it answers that it has no room (0x0A000030), by a process of its own, and another
// process finds everything that went in. And an RSA pair stored by an earlier version of the
// library (attribute records without an identity at their head) is still replaced on a Mass1 key
// that has been filled. The key of each test is plugged by the test itself (SharedKeySupport.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;
using rawkey::Raw;

namespace {

// What a fill puts on the key, one piece after another: a container with an SM2 signing pair, a
// container with an RSA signing pair of 2048 bits, or a file of 1024 bytes (readable and writable
// by anyone).
enum class Piece { Sm2Container, Rsa2048Container, File1K };

Piece PieceNamed(const char* name) {
    const std::string n = name ? name : "";
    if (n == "rsa2048") return Piece::Rsa2048Container;
    if (n == "file1k") return Piece::File1K;
    return Piece::Sm2Container;
}

constexpr ULONG kFileSize = 1024;
// Past any key's room: a fill that gets here has found no limit.
constexpr int kMostPieces = 400;

std::string NameOf(int i) { return "R" + std::to_string(i); }

ULONG AddPiece(HAPPLICATION app, Piece piece, const std::string& name) {
    if (piece == Piece::File1K) {
        ULONG rc = SKF(SKF_CreateFile)(app, name.c_str(), kFileSize, 0xFF, 0xFF);
        const Bytes content(kFileSize, static_cast<unsigned char>('a' + name.size() % 26));
        if (rc == SAR_OK) rc = SKF(SKF_WriteFile)(app, name.c_str(), 0, const_cast<BYTE*>(content.data()), kFileSize);
        return rc;
    }
    HCONTAINER con = nullptr;
    ULONG rc = SKF(SKF_CreateContainer)(app, name.c_str(), &con);
    if (rc == SAR_OK && piece == Piece::Sm2Container) {
        ECCPUBLICKEYBLOB pub{};
        rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
    } else if (rc == SAR_OK) {
        RSAPUBLICKEYBLOB pub{};
        rc = SKF(SKF_GenRSAKeyPair)(con, 2048, &pub);
    }
    if (con) SKF(SKF_CloseContainer)(con);
    return rc;
}

// The key given by SHARED_KEY prepared with "Default" only, then filled with the pieces ROOM_PIECE
// names until the key has no room: prints the number that went in whole and the answer that
// stopped the fill.
TOKEN_PROGRAM_ROLE(room_fill) {
    const KeyCase& key = RoleKey();
    // ROOM_KEEP: the key is filled as it stands.
    const std::string failed = std::getenv("ROOM_KEEP") ? "" : skfprogram::PrepareKey(key.family, key.device, kApp);
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    const Piece piece = PieceNamed(std::getenv("ROOM_PIECE"));
    Opened opened(key);
    if (opened.rc != SAR_OK) return 1;
    int count = 0;
    ULONG rc = SAR_OK;
    for (; count < kMostPieces; ++count) {
        if ((rc = AddPiece(opened.app, piece, NameOf(count))) != SAR_OK) break;
    }
    std::printf("%d %lx\n", count, static_cast<unsigned long>(rc));
    return 0;
}

// Every piece the fill put in whole (ROOM_COUNT of them), found by a process of its own: each
// container with its public key, each file with its content.
TOKEN_PROGRAM_ROLE(room_check) {
    const Piece piece = PieceNamed(std::getenv("ROOM_PIECE"));
    const int count = std::atoi(std::getenv("ROOM_COUNT") ? std::getenv("ROOM_COUNT") : "0");
    Opened opened(RoleKey());
    if (opened.rc != SAR_OK) return 1;
    int found = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = NameOf(i);
        if (piece == Piece::File1K) {
            const Bytes content(kFileSize, static_cast<unsigned char>('a' + name.size() % 26));
            found += ReadText(opened.app, name.c_str(), kFileSize) == Text(content);
            continue;
        }
        HCONTAINER con = nullptr;
        if (SKF(SKF_OpenContainer)(opened.app, name.c_str(), &con) != SAR_OK) continue;
        BYTE blob[1024];
        ULONG n = sizeof(blob);
        found += SKF(SKF_ExportPublicKey)(con, TRUE, blob, &n) == SAR_OK && n > 0;
        SKF(SKF_CloseContainer)(con);
    }
    std::printf("%d\n", found);
    return 0;
}

struct Fill {
    int count = -1;
    unsigned long stop = 0;
};

Fill FillKey(const KeyCase& key, const char* piece, bool keep = false) {
    programtest::Environment env{KeyEnv(key), programtest::SetEnv("ROOM_PIECE", piece)};
    if (keep) env.push_back(programtest::SetEnv("ROOM_KEEP", "1"));
    const programtest::ProcessResult r = programtest::RunRole("room_fill", env, 240000);
    Fill fill;
    EXPECT_EQ(0, r.status) << r.output;
    if (std::sscanf(r.output.c_str(), "%d %lx", &fill.count, &fill.stop) != 2) ADD_FAILURE() << r.output;
    return fill;
}

struct RoomCase {
    const KeyCase* key;
    const char* piece;
    int room;  // the room the library's README states for it
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.key->name << " " << c.piece; }

class KeyRoom : public ::testing::TestWithParam<RoomCase> {
protected:
    void SetUp() override { programtest::Plug(GetParam().key->plug); }
};

}  // namespace

// A ready key holds at least the room its README states, ends with "no room" (0x0A000030), and a
// new process finds every piece whole.
TEST_P(KeyRoom, AReadyKeyHoldsItsStatedRoom) {
    const RoomCase& c = GetParam();
    const Fill fill = FillKey(*c.key, c.piece);
    EXPECT_EQ(static_cast<unsigned long>(SAR_NO_ROOM), fill.stop);
    EXPECT_GE(fill.count, c.room);
    const programtest::ProcessResult r =
        programtest::RunRole("room_check", {KeyEnv(*c.key), programtest::SetEnv("ROOM_PIECE", c.piece),
                                            programtest::SetEnv("ROOM_COUNT", std::to_string(fill.count))});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::to_string(fill.count) + "\n", r.output);
}

// The rooms tokenh_lib/README.md states for a ready Mass1 key.
INSTANTIATE_TEST_SUITE_P(Mass1, KeyRoom,
                         ::testing::Values(RoomCase{&kMass1, "sm2", 28}, RoomCase{&kMass1, "rsa2048", 11},
                                           RoomCase{&kMass1, "file1k", 16}));
// The files of 1 KiB tokenh_lib/README.md states for a ready Mass0 key.
INSTANTIATE_TEST_SUITE_P(Mass0, KeyRoom, ::testing::Values(RoomCase{&kMass0, "file1k", 15}));

// A whole rewrite of a Mass2 file of 4 KiB needs its size and 39 bytes free (the stage it is
// written through first: its 39-byte head, then the bytes), as tokenh_lib/README.md states: with
// 38 the write is refused for want of room and the file keeps its content; with 39 it is written.
TEST(Mass2Rewrite, NeedsTheFileSizeAnd39BytesFree) {
    programtest::Plug(kMass2.plug);
    const programtest::ProcessResult r = programtest::RunRole("room_rewrite", {KeyEnv(kMass2)});
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ("a000030 1 0 1\n", r.output);
}

namespace {

constexpr ULONG kRewritten = 4096;

// The key's free bytes as its device information gives them; 0 when it cannot be read.
ULONG FreeSpace(DEVHANDLE dev) {
    DEVINFO info{};
    return SKF(SKF_GetDevInfo)(dev, &info) == SAR_OK ? info.FreeSpace : 0;
}

// A file of `name` that takes all but `keep` of the key's free bytes; 0 or the failure.
ULONG LeaveFree(const Opened& opened, const char* name, ULONG keep) {
    const ULONG free = FreeSpace(opened.dev);
    if (free <= keep) return SAR_FAIL;
    return SKF(SKF_CreateFile)(opened.app, name, free - keep, 0xFF, 0xFF);
}

}  // namespace

// A ready Mass2 key with a file of kRewritten bytes, written whole, then written whole again with
// 38 and with 39 bytes free beyond its size (the rest taken by a filler file): prints each answer
// and whether the file then reads what it should (the first content, then the last).
TOKEN_PROGRAM_ROLE(room_rewrite) {
    const std::string failed = skfprogram::PrepareKey(kMass2.family, kMass2.device, kApp);
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    Opened opened(kMass2);
    const Bytes first(kRewritten, 'a'), second(kRewritten, 'b'), third(kRewritten, 'c');
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateFile)(opened.app, "F", kRewritten, 0xFF, 0xFF);
    if (rc == SAR_OK) rc = SKF(SKF_WriteFile)(opened.app, "F", 0, const_cast<BYTE*>(first.data()), kRewritten);
    if (rc == SAR_OK) rc = LeaveFree(opened, "P", kRewritten + 38);
    if (rc != SAR_OK) {
        std::printf("setup %lx\n", static_cast<unsigned long>(rc));
        return 1;
    }
    const ULONG short1 = SKF(SKF_WriteFile)(opened.app, "F", 0, const_cast<BYTE*>(second.data()), kRewritten);
    const bool kept = ReadText(opened.app, "F", kRewritten) == Text(first);
    rc = SKF(SKF_DeleteFile)(opened.app, "P");
    if (rc == SAR_OK) rc = LeaveFree(opened, "P", kRewritten + 39);
    if (rc != SAR_OK) {
        std::printf("setup %lx\n", static_cast<unsigned long>(rc));
        return 1;
    }
    const ULONG enough = SKF(SKF_WriteFile)(opened.app, "F", 0, const_cast<BYTE*>(third.data()), kRewritten);
    std::printf("%lx %d %lx %d\n", static_cast<unsigned long>(short1), kept, static_cast<unsigned long>(enough),
                ReadText(opened.app, "F", kRewritten) == Text(third));
    return 0;
}

namespace {

constexpr char kOld[] = "OLD";
const Bytes kDigest(20, 0x5A);

// The RSA signing pair of kOld signed with and checked against `pub`: 0 or the first failure.
ULONG SignsFor(DEVHANDLE dev, HCONTAINER con, RSAPUBLICKEYBLOB* pub) {
    BYTE signature[512];
    ULONG n = sizeof(signature);
    ULONG rc =
        SKF(SKF_RSASignData)(con, const_cast<BYTE*>(kDigest.data()), static_cast<ULONG>(kDigest.size()), signature, &n);
    if (rc == SAR_OK && pub)
        rc = SKF(SKF_RSAVerify)(dev, pub, const_cast<BYTE*>(kDigest.data()), static_cast<ULONG>(kDigest.size()),
                                signature, n);
    return rc;
}

}  // namespace

// A ready Mass1 key with the container kOld and an RSA signing pair of 1024 bits, whose records
// are then laid out as an earlier version stored them: the container's and both keys' attribute
// records without the identity at their head (in files of their size), and no journal places.
TOKEN_PROGRAM_ROLE(room_rsa_earlier) {
    const std::string failed = skfprogram::PrepareKey(kMass1.family, kMass1.device, kApp);
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    Opened opened(kMass1);
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB pub{};
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, kOld, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &pub);
    if (con) SKF(SKF_CloseContainer)(con);
    if (rc != SAR_OK) {
        std::printf("pair %lx\n", static_cast<unsigned long>(rc));
        return 1;
    }
    Raw raw(false);
    if (raw.rc != SAR_OK) return 1;
    const int container = rawkey::SlotNamed(raw, 4, kOld);
    if (container < 0) return 1;
    rawkey::Attributes record = rawkey::Parse(raw.Record(rawkey::ObjectAttr(static_cast<unsigned>(container))));
    std::vector<std::pair<unsigned, BYTE>> slots{{static_cast<unsigned>(container), 0xF0}};
    for (uint32_t type : {rawkey::kSignPrivateSlot, rawkey::kSignPublicSlot}) {
        const Bytes* slot = rawkey::Find(record, type);
        if (!slot || slot->size() < 4) return 1;
        slots.push_back({rawkey::Le32(*slot, 0), type == rawkey::kSignPrivateSlot ? BYTE{0x22} : BYTE{0xF0}});
    }
    for (const auto& s : slots) {
        rawkey::Attributes attributes = rawkey::Parse(raw.Record(rawkey::ObjectAttr(s.first)));
        if (attributes.empty() || attributes.front().first != 0x00000004UL /* CKA_UNIQUE_ID */) return 1;
        attributes.erase(attributes.begin());
        const Bytes earlier = Raw::WithLength(rawkey::Encode(attributes));
        if (raw.Delete(rawkey::ObjectAttr(s.first)) != SAR_OK ||
            raw.Plant(rawkey::ObjectAttr(s.first), earlier, s.second, 0x22) != SAR_OK)
            return 1;
        (void)raw.Delete(rawkey::ObjectJournal(s.first));
    }
    std::printf("ok\n");
    return 0;
}

// The pair of kOld used: a signature.
TOKEN_PROGRAM_ROLE(room_rsa_use) {
    Opened opened(kMass1);
    HCONTAINER con = nullptr;
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(opened.app, kOld, &con);
    if (rc == SAR_OK) rc = SignsFor(opened.dev, con, nullptr);
    if (con) SKF(SKF_CloseContainer)(con);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return 0;
}

// The pair of kOld replaced by a new one, which signs.
TOKEN_PROGRAM_ROLE(room_rsa_replace) {
    Opened opened(kMass1);
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB pub{};
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(opened.app, kOld, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &pub);
    if (rc == SAR_OK) rc = SignsFor(opened.dev, con, &pub);
    if (con) SKF(SKF_CloseContainer)(con);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return 0;
}

// An RSA pair an earlier version stored, used once by this version, then the key filled with
// containers until it has no room: the pair is still replaced (in the room of the old one), and
// the new pair signs, in a process of its own.
TEST(Mass1EarlierPair, IsReplacedOnAFullKeyOnceUsed) {
    programtest::Plug(kMass1.plug);
    programtest::ProcessResult r = programtest::RunRole("room_rsa_earlier");
    ASSERT_EQ(0, r.status) << r.output;
    r = programtest::RunRole("room_rsa_use");
    ASSERT_EQ("0\n", r.output);
    const Fill fill = FillKey(kMass1, "sm2", true);
    EXPECT_EQ(static_cast<unsigned long>(SAR_NO_ROOM), fill.stop);
    EXPECT_GT(fill.count, 0);
    r = programtest::RunRole("room_rsa_replace");
    EXPECT_EQ("0\n", r.output);
}
