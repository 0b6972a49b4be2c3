// Where the PCIe key is: configuration file first, then INQUIRY of the disk nodes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "linux/libDeviceProtocol/DevicePathConfig.h"
#include "linux/libDeviceProtocol/PCIEGetPath.h"

namespace {

// Fixture giving each test its own temporary directory. The emulated seam is pointed at a config
// file path inside that directory before the test body runs. The file is created only by
// WriteConfig, so tests that never call it exercise the case with no config file.
class PciePath : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX suffix in place, which is why the template is a writable char
    // array and not a string literal. If mkdtemp fails, the ASSERT ends SetUp and the test body is
    // skipped.
    void SetUp() override {
        char dir[] = "/tmp/pcie_path_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        m_file = m_dir + "/pcie";
        seam->SetPcieConfigPath(m_file);
    }
    // The file is removed first because rmdir only removes an empty directory. When no config was
    // written, remove simply fails and the result is ignored.
    void TearDown() override {
        std::remove(m_file.c_str());
        rmdir(m_dir.c_str());
    }
    // Binary mode writes carriage returns and blanks to the file exactly as given, which the
    // CarriageReturnKept and BlanksKept cases depend on.
    void WriteConfig(const std::string& content) {
        FILE* f = std::fopen(m_file.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    emu::ScopedEmuSeam seam;
    std::string m_dir, m_file;
};

// One config-file scenario: name becomes the test suffix, content is the file text, size is the
// capacity passed to GetPath, and expected is the string read back.
struct ConfigCase {
    const char* name;
    std::string content;
    int size;
    std::string expected;
};
class PcieConfigFile : public PciePath, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(PcieConfigFile, FirstLineIsThePathUnchanged) {
    const ConfigCase& c = GetParam();
    WriteConfig(c.content);
    // /dev/sdb would match as a PCIe card. The empty command log checked at the end shows that the
    // file takes priority over INQUIRY.
    seam->AddNode("/dev/sdb", emu::InquiryPcieCard());  // not consulted while the file exists
    // The eight '#' guard bytes past size reveal any write beyond the capacity. For example, size
    // 7 gives a 15-byte buffer, and buffer[7] must still be '#'.
    std::string buffer(static_cast<size_t>(c.size) + 8, '#');
    ASSERT_EQ(buffer.data(), CPCIEGetPath::GetPath(&buffer[0], c.size));
    EXPECT_EQ(c.expected, std::string(buffer.c_str()));
    EXPECT_EQ('#', buffer[static_cast<size_t>(c.size)]) << "nothing written past size";
    EXPECT_TRUE(seam->Commands("/dev/sdb").empty());
}

// Only the line feed is removed; a carriage return and blanks are kept. With capacity 7, six
// characters fit plus the NUL, so "/dev/sdc_long_name" becomes "/dev/s". SizeOne leaves room only
// for the NUL.
INSTANTIATE_TEST_SUITE_P(Files, PcieConfigFile,
                         ::testing::Values(ConfigCase{"LineFeed", "/dev/sdc\n", 1024, "/dev/sdc"},
                                           ConfigCase{"NoLineFeed", "/dev/sdc", 256, "/dev/sdc"},
                                           ConfigCase{"CarriageReturnKept", "/dev/sdc\r\n", 256, "/dev/sdc\r"},
                                           ConfigCase{"BlanksKept", " /dev/sdc \n", 256, " /dev/sdc "},
                                           ConfigCase{"SecondLineIgnored", "/dev/sdc\n/dev/sdd\n", 256, "/dev/sdc"},
                                           ConfigCase{"Empty", "", 256, ""},
                                           ConfigCase{"TruncatedToSizeMinusOne", "/dev/sdc_long_name\n", 7, "/dev/s"},
                                           ConfigCase{"SizeOne", "/dev/sdc\n", 1, ""}),
                         [](const ::testing::TestParamInfo<ConfigCase>& i) { return std::string(i.param.name); });

// With no config file, the first sd node in listing order whose INQUIRY matches is chosen. sg1 is
// not a disk node and sda is a memory stick, so sdd wins over sdc, which comes later in the
// listing.
TEST_F(PciePath, WithoutFileTheFirstMatchingDiskInDirectoryOrder) {
    seam->AddNode("/dev/sg1", emu::InquiryPcieCard());  // SCSI-generic, not a disk node
    seam->AddNode("/dev/sda", emu::InquiryMemoryStick());
    seam->AddNode("/dev/sdd", emu::InquiryPcieCard());
    seam->AddNode("/dev/sdc", emu::InquiryPcieCard("2.01"));
    char buffer[256] = {};
    ASSERT_EQ(buffer, CPCIEGetPath::GetPath(buffer, sizeof(buffer)));
    EXPECT_STREQ("/dev/sdd", buffer);
    char small[128];
    // CheckPCIE_GetPath takes no capacity argument and returns the same path as GetPath into a
    // 128-byte array.
    ASSERT_EQ(small, CheckPCIE_GetPath(small));
    EXPECT_STREQ("/dev/sdd", small);
    char tiny[6];
    // Capacity 6 holds five characters plus the NUL, so "/dev/sdd" is cut to "/dev/".
    ASSERT_EQ(tiny, CPCIEGetPath::GetPath(tiny, sizeof(tiny)));
    EXPECT_STREQ("/dev/", tiny);
}

TEST_F(PciePath, NoFileAndNoCardIsAnEmptyPath) {
    seam->AddNode("/dev/sda", emu::InquiryMemoryStick());
    char buffer[64];
    // Prefilling with 'x' shows that GetPath writes the terminating NUL itself when nothing
    // matches, rather than leaving the buffer untouched.
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(buffer, CPCIEGetPath::GetPath(buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
}

// With the directory listing failing, GetPath, CheckPCIE_GetPath and GetPath with zero capacity
// all return nullptr.
TEST_F(PciePath, UnreadableDevIsNull) {
    seam->FailDirectoryListing(EACCES);
    char buffer[64];
    EXPECT_EQ(nullptr, CPCIEGetPath::GetPath(buffer, sizeof(buffer)));
    EXPECT_EQ(nullptr, CheckPCIE_GetPath(buffer));
    EXPECT_EQ(nullptr, CPCIEGetPath::GetPath(buffer, 0));
}

// PCIE1_GetPath returns nullptr until a pcie1 entry exists. After that it writes "/dev/pcie1",
// which is 10 characters plus the NUL, so a 10-byte buffer is one byte short. SPCIE1_GetPath
// returns a fixed name whatever the buffer, even null with size zero.
TEST_F(PciePath, Pcie1AndSlotNames) {
    char buffer[32] = {};
    EXPECT_EQ(nullptr, PCIE1_GetPath(buffer, sizeof(buffer)));
    seam->AddDirEntry("pcie1");
    ASSERT_EQ(buffer, PCIE1_GetPath(buffer, sizeof(buffer)));
    EXPECT_STREQ("/dev/pcie1", buffer);
    char small[10];
    EXPECT_EQ(nullptr, PCIE1_GetPath(small, sizeof(small))) << "does not fit";
    EXPECT_STREQ("spcie", SPCIE1_GetPath(buffer, sizeof(buffer)));
    EXPECT_STREQ("spcie", SPCIE1_GetPath(nullptr, 0));
}

// A fresh config starts with an empty name, and each SetName replaces the previous value.
TEST(DevicePathConfig, EmptyAtLoadAndReplacedBySet) {
    CDevicePathConfig config;
    EXPECT_EQ("", config.GetName());
    config.SetName("/dev/sg7");
    config.SetName("Mass3.PFX");
    EXPECT_EQ("Mass3.PFX", config.GetName());
    // The process-wide instance is usable from several threads at once.
    std::string before = g_deviceConfig.GetName();
    std::thread writer([] {
        for (int i = 0; i < 1000; ++i) g_deviceConfig.SetName(i % 2 ? "/dev/sg1" : "/dev/sg22");
    });
    for (int i = 0; i < 1000; ++i) {
        std::string n = g_deviceConfig.GetName();
        // Every read must be one whole value: the starting name or one of the two names written,
        // never a mixture of them.
        ASSERT_TRUE(n == before || n == "/dev/sg1" || n == "/dev/sg22") << n;
    }
    writer.join();
    g_deviceConfig.SetName(before);
}

}  // namespace
