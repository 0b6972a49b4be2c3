// File, container and certificate commands of the Mass2 command set against the emulated card.
#include <gtest/gtest.h>

#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "util/ErrorCodes.h"

namespace {

using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// SetUp logs in twice: the user PIN opens reads and containers, and the second login, with type 0,
// opens writes. Tests can therefore act with both rights until they clear them.
class Mass2Files : public mass2test::Mass2Fixture {
protected:
    void SetUp() override {
        Mass2Fixture::SetUp();
        Authenticate();
        app = CreateApp("Office", "87654321", "12345678");
        Login(app, "12345678");     // reads and containers
        Login(app, "87654321", 0);  // writes
    }
    // Read rights 0x10 and write rights 0x01 are the values the rights test treats as user read
    // and administrator write.
    Struct_FILEATTRIBUTE Attribute(const char* name, ULONG size) {
        Struct_FILEATTRIBUTE a;
        std::memset(&a, 0, sizeof(a));
        std::strncpy(a.FileName, name, sizeof(a.FileName));
        a.FileSize = size;
        a.ReadRights = 0x10;
        a.WriteRights = 0x01;
        return a;
    }
    uint16_t app = 0;
};

TEST_F(Mass2Files, FileLifecycle) {
    Struct_FILEATTRIBUTE attr = Attribute("notes", 300);
    ASSERT_EQ(0u, mgr.CreateFile(app, &attr));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    // Lc 0x2C = 44 = a 32-byte name field followed by three 4-byte fields. 0101 sits in P1 and P2
    // here, not in the data.
    EXPECT_EQ(
        "8030010100002C"
        "6E6F746573",
        sent[0].substr(0, 24));
    // Skips the 14-character header and 64 hex characters of the name field, leaving size 0x12C =
    // 300, read 0x10 and write 0x01.
    EXPECT_EQ("0000012C0000001000000001", sent[0].substr(14 + 64));
    EXPECT_EQ(static_cast<uint32_t>(SAR_FILE_ALREADY_EXIST), mgr.CreateFile(app, &attr));
    // Status 6A92 for instruction 0x30 must map to the same "already exists" code that the
    // emulator's duplicate check yields.
    card.faults.statusFor[0x30] = 0x6A92;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FILE_ALREADY_EXIST), mgr.CreateFile(app, &attr));
    card.faults.statusFor.clear();
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.CreateFile(app, nullptr));

    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(0u, mgr.WriteFile(app, 0, "notes", data.data(), 300));
    // The 0xEE prefix shows that ReadFile appends, so 300 bytes read give 301.
    Bytes read{0xEE};
    ASSERT_EQ(0u, mgr.ReadFile(app, 0, 300, "notes", read));
    ASSERT_EQ(301u, read.size());
    EXPECT_EQ(Hex(data), Hex(Bytes(read.begin() + 1, read.end())));
    Sent();
    Bytes part;
    ASSERT_EQ(0u, mgr.ReadFile(app, 5, 3, "notes", part));
    EXPECT_EQ("050607", Hex(part));
    // Lc 0x0D = 13 = 2 + 2 + 2 + 2 + 5: the application, offset 5, length 3, the name length and
    // "notes". The trailing 0003 asks for exactly the three bytes.
    EXPECT_EQ(
        "8038000000000D"
        "0101"
        "0005"
        "0003"
        "0005"
        "6E6F746573"
        "0003",
        Sent()[0]);

    Struct_FILEATTRIBUTE info;
    // The 0x55 fill proves that each checked field was written from the answer.
    std::memset(&info, 0x55, sizeof(info));
    ASSERT_EQ(0u, mgr.GetFileInfo(app, "notes", &info));
    EXPECT_STREQ("notes", info.FileName);
    EXPECT_EQ(300u, +info.FileSize);
    EXPECT_EQ(0x10u, +info.ReadRights);
    EXPECT_EQ(0x01u, +info.WriteRights);
    // The expected length 000C = 12 bytes, three 4-byte fields: size, read rights and write
    // rights.
    EXPECT_EQ(
        "80360101000005"
        "6E6F746573"
        "000C",
        Sent()[0]);

    unsigned int size = 0;
    ASSERT_EQ(0u, mgr.EnumFile(app, nullptr, &size));
    // The list is each name followed by NUL, plus a closing NUL: 5 + 1 + 1 = 7.
    EXPECT_EQ(7u, size);
    EXPECT_EQ("80340101000000", Sent()[0]);

    ASSERT_EQ(0u, mgr.DeleteFile(app, "notes"));
    EXPECT_EQ(static_cast<uint32_t>(SAR_FILE_NOT_EXIST), mgr.DeleteFile(app, "notes"));
    EXPECT_EQ(static_cast<uint32_t>(SAR_FILE_NOT_EXIST), mgr.ReadFile(app, 0, 1, "notes", part));
    EXPECT_EQ(static_cast<uint32_t>(SAR_FILE_NOT_EXIST), mgr.WriteFile(app, 0, "notes", data.data(), 1));
    Sent();
    // An empty name is sent as an empty data part.
    EXPECT_EQ(static_cast<uint32_t>(SAR_FILE_NOT_EXIST), mgr.DeleteFile(app, ""));
    EXPECT_EQ("80320101000000", Sent()[0]);
}

TEST_F(Mass2Files, FileArgumentAndAnswerChecks) {
    Struct_FILEATTRIBUTE attr = Attribute("f", 4);
    ASSERT_EQ(0u, mgr.CreateFile(app, &attr));
    Sent();
    Bytes out, data(5, 1);
    Struct_FILEATTRIBUTE info;
    unsigned int size = 0;
    struct Case {
        const char* what;
        uint32_t rc;
    };
    const std::string name32(32, 'n'), name31(31, 'n');
    // Each call runs as the array is built, in order, and is reduced to 0 when it returned its
    // expected code. The first case sends a 5-byte write to a 4-byte file, and it is the only one
    // that goes to the card.
    Case cases[] = {
        {"write past the end", mgr.WriteFile(app, 0, "f", data.data(), 5) == SAR_WRITEFILEERR ? 0u : 1u},
        {"write null data", mgr.WriteFile(app, 0, "f", nullptr, 5) == SAR_INVALIDPARAMERR ? 0u : 1u},
        {"write empty name", mgr.WriteFile(app, 0, "", data.data(), 1) == SAR_INVALIDPARAMERR ? 0u : 1u},
        {"write over 16 bits", mgr.WriteFile(app, 0, "f", data.data(), 0x10000) == SAR_INDATALENERR ? 0u : 1u},
        {"read null name", mgr.ReadFile(app, 0, 1, nullptr, out) == SAR_INVALIDPARAMERR ? 0u : 1u},
        {"info empty name", mgr.GetFileInfo(app, "", &info) == SAR_INVALIDPARAMERR ? 0u : 1u},
        {"info null record", mgr.GetFileInfo(app, "f", nullptr) == SAR_INVALIDPARAMERR ? 0u : 1u},
        {"info 32-character name", mgr.GetFileInfo(app, name32.c_str(), &info) == SAR_NAMELENERR ? 0u : 1u},
        {"enum null length", mgr.EnumFile(app, nullptr, nullptr) == SAR_INVALIDPARAMERR ? 0u : 1u},
        {"delete null name", mgr.DeleteFile(app, nullptr) == SAR_INVALIDPARAMERR ? 0u : 1u},
    };
    for (const Case& c : cases) EXPECT_EQ(0u, c.rc) << c.what;
    EXPECT_EQ(1u, Sent().size());  // only the write past the end reached the card
    // A 31-character name passes the length check and fails on the card, so 32 characters is the
    // first length refused locally.
    EXPECT_EQ(SAR_FILE_NOT_EXIST, mgr.GetFileInfo(app, name31.c_str(), &info));  // as the other file commands
    // Eleven bytes are one short of the 12-byte answer, so the record must keep its 0x55 fill.
    card.faults.truncateTo[0x36] = 11;
    std::memset(&info, 0x55, sizeof(info));
    EXPECT_EQ(mass2test::kMalformed, mgr.GetFileInfo(app, "f", &info));
    EXPECT_EQ(0x55555555u, +info.FileSize);
    (void)size;
}

TEST_F(Mass2Files, ReadAndWriteFieldsAreNeverCut) {
    Struct_FILEATTRIBUTE attr = Attribute("big", 0x100);
    ASSERT_EQ(0u, mgr.CreateFile(app, &attr));
    Bytes data(0x100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(0u, mgr.WriteFile(app, 0, "big", data.data(), 0x100));
    Sent();
    Bytes out{0xEE};
    // Offsets and lengths beyond 16 bits would go out as their low bits (offset 5, length 3) and
    // read or write other bytes than asked.
    struct Case {
        const char* what;
        uint32_t rc, expect;
    } cases[] = {
        {"read offset", mgr.ReadFile(app, 0x10005, 3, "big", out), SAR_INVALIDPARAMERR},
        {"read length", mgr.ReadFile(app, 0, 0x10003, "big", out), SAR_INDATALENERR},
        {"write offset", mgr.WriteFile(app, 0x10005, "big", data.data(), 3), SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, c.rc) << c.what;
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ("EE", Hex(out));
    EXPECT_EQ(Hex(data), Hex(card.AppById(app)->files["big"].content));

    // A length of 0 is no "read all": nothing is asked and nothing comes back.
    ASSERT_EQ(0u, mgr.ReadFile(app, 0, 0, "big", out));
    EXPECT_EQ("EE", Hex(out));
    EXPECT_TRUE(Sent().empty());

    // A card that answers more than was asked hands back nothing.
    card.faults.answerFor[0x38] = Bytes(4, 0x11);
    EXPECT_EQ(mass2test::kMalformed, mgr.ReadFile(app, 0, 3, "big", out));
    EXPECT_EQ("EE", Hex(out));
    ASSERT_EQ(0u, mgr.ReadFile(app, 0, 4, "big", out));
    EXPECT_EQ("EE11111111", Hex(out));
}

TEST_F(Mass2Files, TheCardHoldsTheRightsOfFilesAndContainers) {
    Struct_FILEATTRIBUTE attr = Attribute("secret", 8);  // read: user, write: administrator
    ASSERT_EQ(0u, mgr.CreateFile(app, &attr));
    Struct_FILEATTRIBUTE sealed = Attribute("sealed", 8);
    // Write rights of zero give no one write access, so even with both logins from SetUp the write
    // is refused.
    sealed.WriteRights = 0x00;  // no one
    ASSERT_EQ(0u, mgr.CreateFile(app, &sealed));
    uint16_t con = 0;
    ASSERT_EQ(0u, mgr.CreateContainer(app, "c", &con));
    const Bytes cert = Unhex("3003020101");
    const Bytes data(8, 0x42);
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), mgr.WriteFile(app, 0, "sealed", data.data(), 8));

    // Drops both logins. Each case below must be refused, and the counts after the loop show the
    // card's files and containers unchanged.
    ASSERT_EQ(0u, mgr.ClearSecureState(app));
    Bytes out;
    uint16_t other = 0;
    struct Case {
        const char* what;
        uint32_t rc;
    } cases[] = {
        {"read", mgr.ReadFile(app, 0, 8, "secret", out)},
        {"write", mgr.WriteFile(app, 0, "secret", data.data(), 8)},
        {"delete file", mgr.DeleteFile(app, "secret")},
        {"create container", mgr.CreateContainer(app, "d", &other)},
        {"delete container", mgr.DeleteContainer(app, "c")},
        {"import certificate", mgr.ImportCertificate(app, con, 1, cert.data(), 5)},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), c.rc) << c.what;
    EXPECT_EQ(2u, card.AppById(app)->files.size());
    EXPECT_EQ(1u, card.AppById(app)->containers.size());
    EXPECT_TRUE(out.empty());

    // The user PIN opens reading and containers, not the administrator's writing.
    Login(app, "12345678");
    EXPECT_EQ(0u, mgr.ReadFile(app, 0, 8, "secret", out));
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), mgr.WriteFile(app, 0, "secret", data.data(), 8));
    EXPECT_EQ(0u, mgr.ImportCertificate(app, con, 1, cert.data(), 5));
    // Creating files follows the application's creation rights (the administrator's here).
    card.AppById(app)->createFileRights = 0x01;
    Struct_FILEATTRIBUTE more = Attribute("more", 4);
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), mgr.CreateFile(app, &more));
}

TEST_F(Mass2Files, ContainersAndCertificates) {
    uint16_t id = 0;
    const std::string name34(34, 'c'), name35(35, 'c');
    // 34 characters is accepted, while 35 and the empty name fail locally. Only this first call
    // reaches the card, as the single sent command shows.
    ASSERT_EQ(0u, mgr.CreateContainer(app, name34.c_str(), &id));
    EXPECT_EQ(1u, id);
    EXPECT_EQ(static_cast<uint32_t>(SAR_NAMELENERR), mgr.CreateContainer(app, name35.c_str(), &id));
    EXPECT_EQ(static_cast<uint32_t>(SAR_NAMELENERR), mgr.CreateContainer(app, "", &id));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.CreateContainer(app, nullptr, &id));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    // Lc 0x24 = 36 = 2 + 34 for the application and the name. The expected length 0002 is the
    // returned container identifier.
    EXPECT_EQ(
        "80400000000024"
        "0101" +
            Hex(Bytes(name34.begin(), name34.end())) + "0002",
        sent[0]);
    // The card's status for a duplicate name comes back raw, not mapped to an error code.
    EXPECT_EQ(0x6A89u, mgr.CreateContainer(app, name34.c_str(), &id));  // passed on as it comes

    ASSERT_EQ(0u, mgr.CreateContainer(app, "sign", &id));
    EXPECT_EQ(2u, id);
    uint16_t opened = 0;
    ASSERT_EQ(0u, mgr.OpenContainer(app, "sign", &opened));
    EXPECT_EQ(2u, opened);
    EXPECT_EQ(kMass2ContainerNotExist, mgr.OpenContainer(app, "none", &opened));
    EXPECT_EQ(kMass2ContainerNotExist, mgr.DeleteContainer(app, "none"));
    // A 1-byte answer cannot carry the 2-byte container identifier.
    card.faults.truncateTo[0x42] = 1;
    EXPECT_EQ(mass2test::kMalformed, mgr.OpenContainer(app, "sign", &opened));
    card.faults.truncateTo.clear();

    const Bytes signCert = Unhex("308201020304"), caCert = Unhex("3003020101");
    ASSERT_EQ(0u, mgr.ImportCertificate(app, id, 1, signCert.data(), static_cast<unsigned>(signCert.size())));
    ASSERT_EQ(0u, mgr.ImportCertificate(app, id, -1, caCert.data(), static_cast<unsigned>(caCert.size())));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ImportCertificate(app, id, 0, nullptr, 3));
    Sent();
    struct Export {
        int type;
        const char* p1;
        std::string expect;
    } exports[] = {{1, "01", Hex(signCert)}, {0, "00", ""}, {-1, "02", Hex(caCert)}, {5, "02", Hex(caCert)}};
    for (const Export& e : exports) {
        Bytes out{0x99};
        ASSERT_EQ(0u, mgr.ExportCertificate(app, id, e.type, out)) << e.type;
        EXPECT_EQ("99" + e.expect, Hex(out)) << e.type;
        EXPECT_EQ(std::string("804E") + e.p1 +
                      "00000004"
                      "0101"
                      "0002"
                      "0000",
                  Sent()[0]);
    }
    // A certificate length beyond the answer is refused and nothing is appended.
    card.faults.answerFor[0x4E] = Unhex("00000010AABB");
    Bytes out;
    EXPECT_EQ(mass2test::kMalformed, mgr.ExportCertificate(app, id, 1, out));
    EXPECT_TRUE(out.empty());
    card.faults.answerFor.clear();

    Struct_cosCONTAINERINFO_status st;
    // containers[1] is "sign", the second container created after the 34-character one. Setting
    // its fields directly shows them passing through GetContainerInfo.
    card.AppById(app)->containers[1].type = 2;
    card.AppById(app)->containers[1].signKeyWord = 0x01020304;
    ASSERT_EQ(0u, mgr.GetContainerInfo(app, "sign", &st));
    EXPECT_EQ(2, st.containerType);
    EXPECT_EQ(0x01020304u, +st.signKeyWord);
    EXPECT_EQ(0u, +st.exchKeyWord);
    // Only the type-1 import counts as a signing certificate. The -1 import leaves exchCertPresent
    // at 0.
    EXPECT_EQ(1, st.signCertPresent);
    EXPECT_EQ(0, st.exchCertPresent);
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.GetContainerInfo(app, "", &st));
    card.faults.truncateTo[0x4A] = 10;
    EXPECT_EQ(mass2test::kMalformed, mgr.GetContainerInfo(app, "sign", &st));
    card.faults.truncateTo.clear();

    unsigned int size = 0;
    ASSERT_EQ(0u, mgr.EnumContainer(app, nullptr, &size));
    // Both names, each followed by NUL, plus a closing NUL: 34 + 1 + 4 + 1 + 1 = 41.
    EXPECT_EQ(34u + 1 + 5 + 1, size);
    ASSERT_EQ(0u, mgr.CloseContainer(app, id));
    ASSERT_EQ(0u, mgr.DeleteContainer(app, "sign"));
    Sent();
    ASSERT_EQ(0u, mgr.EnumContainer(app, nullptr, &size));
    EXPECT_EQ(
        "80460000000002"
        "0101",
        Sent()[0]);  // no expected length
}

}  // namespace
