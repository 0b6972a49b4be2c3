// Identification of keys by INQUIRY and the /dev name lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "linux/libDeviceProtocol/SgInquiry.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "util/ErrorCodes.h"

namespace {

using emu::Fault;
using Bytes = std::vector<uint8_t>;

// Builds a string of exactly size bytes, so the NULs embedded in the lists are kept in the
// comparisons.
std::string ListText(const std::vector<char>& list, size_t size) { return std::string(list.data(), size); }

// Each answer against each classifier: 1 = match.
struct ClassifyCase {
    const char* name;
    Bytes inquiry;
    // Expected results of checkdev, checkdevMass0, checkdevMass1, checkdevMass2, and checkdevPCIE
    // with the 32-byte PCIe template. The any column shows checkdev accepting the three mass
    // families but not the PCIe card or the memory stick.
    int any, mass0, mass1, mass2, pcie;
};

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

// Each case builds a fresh seam with a single node at /dev/sg3, and every classifier is asked
// about the same INQUIRY answer.
TEST_P(Classify, EachTemplateMatchesOnlyItsFamily) {
    const ClassifyCase& c = GetParam();
    emu::ScopedEmuSeam seam;
    seam->AddNode("/dev/sg3", c.inquiry);
    EXPECT_EQ(c.any, checkdev("/dev/sg3"));
    EXPECT_EQ(c.mass0, checkdevMass0("/dev/sg3"));
    EXPECT_EQ(c.mass1, checkdevMass1("/dev/sg3"));
    EXPECT_EQ(c.mass2, checkdevMass2("/dev/sg3"));
    // Only the first 32 bytes of the answer are compared here, so the trailing four bytes play no
    // part.
    EXPECT_EQ(c.pcie, checkdevPCIE("/dev/sg3", sgid::kTemplatePcie, 32));
    char revision[4];
    // checkdev01 succeeds for any node that answers, whatever its family, and copies the four
    // answer bytes at offset 32 into revision.
    EXPECT_EQ(1, checkdev01("/dev/sg3", revision));
    EXPECT_EQ(0, std::memcmp(revision, c.inquiry.data() + 32, 4));
}

// The revision variants still match their own family, so the family checks ignore those bytes. The
// last two cases each change a single field of a known answer and fall into no family at all.
INSTANTIATE_TEST_SUITE_P(Answers, Classify,
                         ::testing::Values(ClassifyCase{"Mass0", emu::InquiryMass0(), 1, 1, 0, 0, 0},
                                           ClassifyCase{"Mass0NewRevision", emu::InquiryMass0("3.07"), 1, 1, 0, 0, 0},
                                           ClassifyCase{"Mass1", emu::InquiryMass1(), 1, 0, 1, 0, 0},
                                           ClassifyCase{"Mass1Revision210", emu::InquiryMass1("2.10"), 1, 0, 1, 0, 0},
                                           ClassifyCase{"Mass2", emu::InquiryMass2(), 1, 0, 0, 1, 0},
                                           ClassifyCase{"PcieCard", emu::InquiryPcieCard(), 0, 0, 0, 0, 1},
                                           ClassifyCase{"MemoryStick", emu::InquiryMemoryStick(), 0, 0, 0, 0, 0},
                                           // One byte off in the product identification.
                                           ClassifyCase{"Mass1Lowercase",
                                                        emu::InquiryAnswer({0, 0, 2, 2, 0x1F, 0, 0, 0}, "VORTAN  ",
                                                                           "ZQW_SK_UKEY     ", "1.00"),
                                                        0, 0, 0, 0, 0},
                                           // Mass0 identity with the Mass1 header bytes.
                                           ClassifyCase{
                                               "Mass0WrongHeader",
                                               emu::InquiryAnswer({0, 0, 2, 2, 0x1F, 0, 0, 0}, "VORTAN  ",
                                                                  std::string("ZQW shuikong  \0\0", 16), "1.00"),
                                               0, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<ClassifyCase>& i) { return std::string(i.param.name); });

// None of these nodes yields an INQUIRY answer: sg4 refuses to open with EACCES, sg5 is a plain
// entry, and sg6 does not exist. Every classifier returns 0, and checkdev01 leaves revision
// untouched.
TEST(Classify, NodeWhoseInquiryFailsBelongsToNoFamily) {
    emu::ScopedEmuSeam seam;
    seam->AddNode("/dev/sg3", emu::InquiryMass1());
    seam->AddDirEntry("sg4", EACCES);  // permission denied
    seam->AddDirEntry("sg5");          // not a SCSI-generic node
    char revision[4] = {'x', 'x', 'x', 'x'};
    for (const char* path : {"/dev/sg4", "/dev/sg5", "/dev/sg6"}) {
        EXPECT_EQ(0, checkdev(path)) << path;
        EXPECT_EQ(0, checkdevMass1(path)) << path;
        EXPECT_EQ(0, checkdev01(path, revision)) << path;
    }
    EXPECT_EQ(0, std::memcmp(revision, "xxxx", 4));
    // With a count of one, each fault spoils only the next command. The first call returns 0 and
    // the repeat matches again, showing that no result is cached between calls.
    for (auto kind : {Fault::Kind::IoctlFails, Fault::Kind::Status, Fault::Kind::HostStatus, Fault::Kind::OpenFails}) {
        seam->InjectFault("/dev/sg3", Fault{kind, 0, 0, 1});
        EXPECT_EQ(0, checkdevMass1("/dev/sg3"));
        EXPECT_EQ(1, checkdevMass1("/dev/sg3"));
    }
    // An empty answer leaves the zeroed buffer, which is no template.
    seam->InjectFault("/dev/sg3", Fault{Fault::Kind::EmptyAnswer, 0, 0, 1});
    EXPECT_EQ(0, checkdev("/dev/sg3"));
}

// checkdevPCIE compares the answer with the caller's template over the given length. At 32 bytes
// the revision lies outside the comparison; at 36 it is inside and 9.99 differs. The Mass0
// template agrees with this answer over 16 bytes but not at the 17th. A 64-byte template is longer
// than the 36-byte answer. A negative length or a null template never matches.
TEST(Classify, CallerTemplateIsComparedOverItsLengthOnly) {
    emu::ScopedEmuSeam seam;
    seam->AddNode("/dev/sdb", emu::InquiryPcieCard("9.99"));
    EXPECT_EQ(1, checkdevPCIE("/dev/sdb", sgid::kTemplatePcie, 32));
    EXPECT_EQ(0, checkdevPCIE("/dev/sdb", sgid::kTemplatePcie, 36)) << "revision differs";
    EXPECT_EQ(1, checkdevPCIE("/dev/sdb", sgid::kTemplateMass0, 16)) << "same header and vendor";
    EXPECT_EQ(0, checkdevPCIE("/dev/sdb", sgid::kTemplateMass0, 17));
    const unsigned char longer[64] = {};
    EXPECT_EQ(0, checkdevPCIE("/dev/sdb", longer, 64)) << "a template longer than the answer matches nothing";
    EXPECT_EQ(0, checkdevPCIE("/dev/sdb", sgid::kTemplatePcie, -1));
    EXPECT_EQ(0, checkdevPCIE("/dev/sdb", nullptr, 32));
}

// The fixture lists a non-sg entry and the sda disk node, an unsupported memory stick, an
// unreadable sg1, and three supported keys.
class SgEnum : public ::testing::Test {
protected:
    void SetUp() override {
        // Listing order, not name order: sg5 before sg2.
        seam->AddDirEntry("null");
        seam->AddNode("/dev/sda", emu::InquiryMass1());  // the disk node of a key: not "sg"
        seam->AddNode("/dev/sg5", emu::InquiryMass2());
        seam->AddNode("/dev/sg0", emu::InquiryMemoryStick());
        seam->AddNode("/dev/sg2", emu::InquiryMass0());
        seam->AddDirEntry("sg1", EACCES);
        seam->AddNode("/dev/sg3", emu::InquiryMass1("2.10"));
    }
    emu::ScopedEmuSeam seam;
    // Each supported sg path with its NUL, followed by a final NUL: 9 + 9 + 9 + 1 = 28 bytes, in
    // listing order.
    const std::string expected = std::string("/dev/sg5\0/dev/sg2\0/dev/sg3\0\0", 28);
};

// A null buffer is a size query. The second call fills the list and reports the same 28 bytes, and
// the sd node is never sent a command.
TEST_F(SgEnum, SizeQueryThenListOfSupportedNodesInDirectoryOrder) {
    unsigned int size = 0;
    ASSERT_EQ(SAR_OK, sg_enum(nullptr, &size));
    EXPECT_EQ(28u, size);
    std::vector<char> list(size, 'x');
    ASSERT_EQ(SAR_OK, sg_enum(list.data(), &size));
    EXPECT_EQ(28u, size);
    EXPECT_EQ(expected, ListText(list, size));
    EXPECT_TRUE(seam->Commands("/dev/sda").empty()) << "only sg entries are asked";
}

// On SAR_BUFFER_TOO_SMALL, size is always set to the full 28 needed. With 27 bytes, all three
// paths fit but the final NUL does not.
TEST_F(SgEnum, ShortBufferGivesBufferTooSmallWithTheNeededSize) {
    std::vector<char> list(40, 'x');
    unsigned int size = 27;  // one byte short
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, sg_enum(list.data(), &size));
    EXPECT_EQ(28u, size);
    EXPECT_EQ(expected.substr(0, 27), ListText(list, 27)) << "the paths that fitted are written";
    EXPECT_EQ('x', list[27]) << "no final NUL and nothing past the given size";

    // With 12 bytes, the first path takes 9 and the second would need 18 in total. Only
    // "/dev/sg5\0" is written, since a path that does not fit whole is not started.
    size = 12;
    std::fill(list.begin(), list.end(), 'x');
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, sg_enum(list.data(), &size));
    EXPECT_EQ(28u, size);
    EXPECT_EQ(std::string("/dev/sg5\0", 9), ListText(list, 9));
    for (size_t i = 9; i < list.size(); ++i) ASSERT_EQ('x', list[i]) << i;

    // A zero capacity with a non-null buffer still reports the needed size and writes nothing.
    size = 0;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, sg_enum(list.data(), &size));
    EXPECT_EQ(28u, size);
}

// With no supported node, the list is only the terminating NUL, so the size is 1 and only byte 0
// of a larger buffer is written.
TEST(SgEnumEmpty, NoMatchingNodeIsTheSingleNul) {
    emu::ScopedEmuSeam seam;
    seam->AddNode("/dev/sg0", emu::InquiryMemoryStick());
    unsigned int size = 0;
    ASSERT_EQ(SAR_OK, sg_enum(nullptr, &size));
    EXPECT_EQ(1u, size);
    char list[4] = {'x', 'x', 'x', 'x'};
    size = sizeof(list);
    ASSERT_EQ(SAR_OK, sg_enum(list, &size));
    EXPECT_EQ(1u, size);
    EXPECT_EQ('\0', list[0]);
    EXPECT_EQ('x', list[1]);
    size = 0;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, sg_enum(list, &size));
    EXPECT_EQ(1u, size);
}

// A failed listing returns its errno value as the result. Passing a null size gives
// SAR_INVALIDPARAMERR even while the listing fails, so the parameter check comes first.
TEST(SgEnumEmpty, UnreadableDevGivesTheErrorNumber) {
    emu::ScopedEmuSeam seam;
    seam->FailDirectoryListing(EACCES);
    unsigned int size = 99;
    EXPECT_EQ(static_cast<unsigned int>(EACCES), sg_enum(nullptr, &size));
    uint64_t size64 = 0;
    EXPECT_EQ(static_cast<unsigned int>(EACCES), sg_enum_pcie(nullptr, sgid::kTemplatePcie, 32, &size64));
    EXPECT_EQ(static_cast<unsigned int>(SAR_INVALIDPARAMERR), sg_enum(nullptr, nullptr));
}

// The 132-character entry is left out of the list. The size 10 is "/dev/sg1" (8 bytes) plus its
// NUL plus the final NUL.
TEST(SgEnumEmpty, OverlongEntryNamesAreSkipped) {
    emu::ScopedEmuSeam seam;
    std::string longName = "sg" + std::string(130, '7');
    seam->AddNode("/dev/" + longName, emu::InquiryMass1());
    seam->AddNode("/dev/sg1", emu::InquiryMass1());
    unsigned int size = 0;
    ASSERT_EQ(SAR_OK, sg_enum(nullptr, &size));
    EXPECT_EQ(10u, size);
}

// Only sd nodes whose answer matches the caller's template are listed, with the size carried in a
// 64-bit count. sdc and sdb (the revision lies beyond 32 bytes) give 9 + 9 + 1 = 19, while sg1 and
// the memory stick sda are excluded.
TEST(SgEnumPcie, ListsMatchingDiskNodesWithA64BitSize) {
    emu::ScopedEmuSeam seam;
    seam->AddNode("/dev/sg1", emu::InquiryPcieCard());  // not "sd"
    seam->AddNode("/dev/sdc", emu::InquiryPcieCard());
    seam->AddNode("/dev/sda", emu::InquiryMemoryStick());
    seam->AddNode("/dev/sdb", emu::InquiryPcieCard("2.00"));
    uint64_t size = 0;
    ASSERT_EQ(SAR_OK, sg_enum_pcie(nullptr, sgid::kTemplatePcie, 32, &size));
    EXPECT_EQ(19u, size);
    std::vector<char> list(size);
    ASSERT_EQ(SAR_OK, sg_enum_pcie(list.data(), sgid::kTemplatePcie, 32, &size));
    EXPECT_EQ(std::string("/dev/sdc\0/dev/sdb\0\0", 19), ListText(list, 19));
    // Capacity 5 is too small even for the first path, and the full 19 is reported back.
    size = 5;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, sg_enum_pcie(list.data(), sgid::kTemplatePcie, 32, &size));
    EXPECT_EQ(19u, size);
}

}  // namespace
