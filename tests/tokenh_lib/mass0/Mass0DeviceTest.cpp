// The Mass0 device and application commands and initialisation against the emulated card.
#include <cstring>
#include <string>

#include "Mass0TestSupport.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass0/Mass0Settings.h"
#include "util/ErrorCodes.h"

namespace {

class Mass0Device_ : public Mass0Fixture {
protected:
    std::string Names() {
        unsigned int n = 0;
        EXPECT_EQ(mass.EnumApp(nullptr, &n), 0u);
        std::string buffer(n, '?');
        EXPECT_EQ(mass.EnumApp(&buffer[0], &n), 0u);
        return buffer;
    }
    // The MF administrator PIN, which writing the application directory does not need while
    // the directory is in its creation state.
    uint32_t Create(const char* name) { return mass.CreateApp(name, "admin123", 10, "user1234", 6, 0); }
};

using Mass0App = Mass0Device_;

TEST_F(Mass0App, EnumAppAfterInitDevListsNothing) {
    InitCard();
    EXPECT_EQ(Names(), std::string("\0", 1));
    unsigned int n = 0;
    EXPECT_EQ(mass.EnumApp(nullptr, &n), 0u);
    EXPECT_EQ(n, 1u);
}

TEST_F(Mass0App, CreateEnumDelete) {
    InitCard();
    ASSERT_EQ(Create("Default"), 0u);
    EXPECT_EQ(Names(), std::string("Default\0\0", 9));
    ASSERT_EQ(Create("APP1"), 0u);
    ASSERT_EQ(Create("SECOND"), 0u);
    EXPECT_EQ(Names(), std::string("APP1\0SECOND\0Default\0\0", 21));
    unsigned int n = 20;
    char small[20];
    EXPECT_EQ(mass.EnumApp(small, &n), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 21u);
    EXPECT_EQ(Create("APP1"), SAR_APPLICATION_EXISTS);
    EXPECT_EQ(Create("Default"), SAR_APPLICATION_EXISTS);
    EXPECT_EQ(Create("ELEVENCHARS"), SAR_NAMELENERR);

    // The new DF carries its PINs, verified; its files are there.
    std::string name;
    ASSERT_EQ(mass.SelectDF(0x4F03, name), 0u);
    EXPECT_EQ(name, "DEVAPI_DF4F03");
    unsigned left = 0, max = 0;
    ASSERT_EQ(mass.PINRetryCount(0, &left, &max), 0u);
    EXPECT_EQ(max, 10u);
    EXPECT_EQ(mass.PINVerify("user1234", 1), 0u);
    for (auto ef : {std::make_pair(0x4E01, 64u), std::make_pair(0x4E02, 576u), std::make_pair(0x5E00, 704u)}) {
        unsigned size = 0;
        EXPECT_EQ(mass.SelectEF(static_cast<uint16_t>(ef.first), &size), 0u);
        EXPECT_EQ(size, ef.second);
    }
    std::vector<unsigned char> info;
    unsigned size = 0;
    ASSERT_EQ(mass.SelectEF(0x4E01, &size), 0u);
    ASSERT_EQ(mass.BinaryRead(64, info, NORMAL), 0u);
    EXPECT_EQ(HexOf(info).substr(0, 20), "40030001008002008020");

    ASSERT_EQ(mass.DeleteApp("APP1"), 0u);
    EXPECT_EQ(Names(), std::string("SECOND\0Default\0\0", 16));
    EXPECT_EQ(mass.SelectDF(0x4F02, name), SAR_FILE_NOT_EXIST);
    Sent();
    ASSERT_EQ(mass.DeleteApp("NOSUCH"), 0u);
    auto sent = Sent();
    EXPECT_EQ(sent.back().substr(0, 4), "00D6");  // the directory went back unchanged
    ASSERT_EQ(mass.DeleteApp("Default"), 0u);
    EXPECT_EQ(Names(), std::string("SECOND\0\0", 8));
}

TEST_F(Mass0App, FullDirectory) {
    InitCard();
    for (const char* n : {"A1", "A2", "A3", "A4"}) ASSERT_EQ(Create(n), 0u);
    auto before = card.mf->efs.at(0x4D00).data;
    const size_t dfs = card.dfs.size();
    EXPECT_EQ(Create("A5"), SAR_MEMORYERR);
    EXPECT_EQ(card.mf->efs.at(0x4D00).data, before);
    EXPECT_EQ(card.dfs.size(), dfs);
}

TEST_F(Mass0App, CreateAppStopsAtTheFirstFailingCommand) {
    InitCard();
    card.AddFault({0x80, 0xD4, mass0emu::Fault::ForceSw, 0x6A84, 0, 1});
    EXPECT_EQ(Create("APP1"), SAR_NO_ROOM);
    // The entry was written before the DF failed; it lists and can be deleted again.
    EXPECT_EQ(Names(), std::string("APP1\0\0", 6));
    EXPECT_EQ(mass.DeleteApp("APP1"), 0u);
}

TEST_F(Mass0App, EnumAppWithoutDirectoryOrMf) {
    card.Format();
    EXPECT_EQ(Names(), std::string("\0", 1));
    ASSERT_EQ(mass.CreateDF(0x4F01), 0u);
    EXPECT_EQ(Names(), std::string("Default\0\0", 9));
}

TEST_F(Mass0App, WriteLabel) {
    InitCard();
    struct Row {
        std::string label, stored;
    } rows[] = {
        {std::string(40, 'L'), std::string(32, 'L')},
        {"hello", std::string("hello") + std::string(27, '\0')},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(mass.WriteLabel(r.label.c_str()), 0u);
        const auto& data = card.mf->efs.at(0x4D01).data;
        EXPECT_EQ(std::string(data.begin(), data.begin() + 32), r.stored);
    }
    card.mf->efs.at(0x4D01).data.resize(16);
    EXPECT_EQ(mass.WriteLabel("x"), SAR_FILEERR);
}

TEST_F(Mass0App, DeviceInfo) {
    Struct_DEVINFO info;
    std::memset(&info, 0xAB, sizeof(info));
    device->labelToLoad.clear();
    device->DisConnect();
    ASSERT_EQ(device->Connect(), 0u);
    ASSERT_EQ(mass.GetDeviceInfo(&info), 0u);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(info.Version.major, 1);
    EXPECT_EQ(std::string(info.Manufacturer, 33), "Vortan" + std::string(26, ' ') + std::string(1, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(info.Manufacturer[33]), 0xAB);
    EXPECT_EQ(std::string(info.Issuer), "Quellix");
    EXPECT_EQ(std::string(info.Label, 8), "no label");
    EXPECT_EQ(std::string(info.SerialNumber), card.serial);
    EXPECT_EQ(info.FirmwareVersion.major, 2);
    EXPECT_EQ(ULONG{info.AlgSymCap}, 0x703u);
    EXPECT_EQ(ULONG{info.AlgAsymCap}, 0x30700u);
    EXPECT_EQ(ULONG{info.AlgHashCap}, 2u);
    EXPECT_EQ(ULONG{info.DevAuthAlgId}, 0x101u);
    EXPECT_EQ(ULONG{info.TotalSpace}, 0x20000u);
    EXPECT_EQ(ULONG{info.FreeSpace}, 0xCC00u);
    EXPECT_EQ(ULONG{info.MaxECCBufferSize}, 32u);
    EXPECT_EQ(ULONG{info.MaxBufferSize}, 0u);
    EXPECT_EQ(info.Reserved[0], 0xAB);
}

TEST_F(Mass0App, RandomAndStubs) {
    std::vector<unsigned char> r;
    ASSERT_EQ(mass.GenRandom(16, r), 0u);
    EXPECT_EQ(r.size(), 16u);
    EXPECT_EQ(Sent().at(0), "0084000010");
    EXPECT_EQ(mass.GenRandom(0, r), SAR_INVALIDPARAMERR);
    EXPECT_EQ(mass.DevAuth(nullptr, 0), 0u);
    EXPECT_EQ(mass.ChangeDevAuthKey(nullptr, 0), 0u);
    std::vector<unsigned char> z;
    EXPECT_EQ(mass.ProProcessing1(nullptr, nullptr, 0, z), SAR_NOTSUPPORTYETERR);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass0App, VendorCipherRoundTrips) {
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char plain[16] = {'b', 'l', 'o', 'c', 'k', ' ', 'o', 'f', ' ', 's', 'i', 'x', 't', 'e', 'e', 'n'};
    struct Row {
        uint32_t (CApduMass0ZQW::*enc)(const unsigned char*, const unsigned char*, unsigned char*);
        uint32_t (CApduMass0ZQW::*dec)(const unsigned char*, const unsigned char*, unsigned char*);
        unsigned char encStage, decStage;
    } rows[] = {{&CApduMass0ZQW::Enc_SM1, &CApduMass0ZQW::Dec_SM1, 1, 1},
                {&CApduMass0ZQW::Enc_SSF33, &CApduMass0ZQW::Dec_SSF33, 1, 3}};
    for (const auto& r : rows) {
        unsigned char c[16], p[16];
        seam->ClearCommands(kNode);
        ASSERT_EQ((mass.*r.enc)(key, plain, c), 0u);
        ASSERT_EQ((mass.*r.dec)(key, c, p), 0u);
        EXPECT_NE(0, std::memcmp(c, plain, 16));
        EXPECT_EQ(0, std::memcmp(p, plain, 16));
        auto cmds = seam->VendorCommands(kNode);
        ASSERT_EQ(cmds.size(), 6u);
        EXPECT_EQ(cmds[1].cdb[4], r.encStage);
        EXPECT_EQ(cmds[2].cdb[4], r.encStage);
        EXPECT_EQ(cmds[4].cdb[4], r.decStage);
        EXPECT_EQ(cmds[5].cdb[4], r.decStage);
        EXPECT_EQ(cmds[0].data.size(), 32u);
    }
    EXPECT_EQ(card.Rejected(), 0);
}

TEST_F(Mass0App, VendorCipherFailureLeavesTheOutput) {
    seam->InjectFault(kNode, {emu::Fault::Kind::Status, 0x02, SG_DXFER_FROM_DEV, 1});
    const unsigned char key[16] = {}, in[16] = {};
    unsigned char out[16];
    std::memset(out, 0x77, 16);
    EXPECT_NE(mass.Enc_SM1(key, in, out), 0u);
    EXPECT_EQ(out[0], 0x77);
}

// --- initialisation ---

TEST_F(Mass0App, InitDevBuildsTheMf) {
    card.AddFault({0x84, 0x01, mass0emu::Fault::ForceSw, 0x6982, 0, 1});
    InitCard();
    const auto& label = card.mf->efs.at(0x4D01).data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.data())), "USBKEY");
    EXPECT_EQ(card.mf->efs.at(0x2D02).data.at(38), 0x7F);
    unsigned left = 0, max = 0;
    std::string name;
    ASSERT_EQ(mass.SelectMF(name), 0u);
    ASSERT_EQ(mass.PINRetryCount(1, &left, &max), 0u);
    EXPECT_EQ(max, 6u);
    ASSERT_EQ(mass.PINRetryCount(0, &left, &max), 0u);
    EXPECT_EQ(max, 15u);
    EXPECT_EQ(mass.PINVerify("90817263", 0), 0u);
}

TEST_F(Mass0App, InitDefaultsComeFromSettings) {
    CSettings::Set(mass0settings::kInitUserPin, "11112222");
    InitCard();
    std::string name;
    ASSERT_EQ(mass.SelectMF(name), 0u);
    EXPECT_EQ(mass.PINVerify("11112222", 1), 0u);
}

TEST_F(Mass0App, InitKeyInfoBuildsFourApplications) {
    ASSERT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"), 0u);
    EXPECT_EQ(Names(), std::string("SM2\0RSA2048\0RSA1024\0Default\0\0", 29));
    const auto& dir = card.mf->efs.at(0x4D00).data;
    EXPECT_EQ(std::string(dir.begin() + 11, dir.begin() + 23), "0123456789AB");
    EXPECT_EQ(HexOf(std::vector<uint8_t>(dir.begin() + 24, dir.begin() + 44)),
              "FF0000001F0200000000000000000000" "10000000");
    for (uint16_t df : {0x4F01, 0x4F02, 0x4F03, 0x4F04}) {
        std::string name;
        ASSERT_EQ(mass.SelectDF(df, name), 0u);
        unsigned left = 0, max = 0;
        ASSERT_EQ(mass.PINRetryCount(1, &left, &max), 0u);
        EXPECT_EQ(left, 6u);
        EXPECT_EQ(max, 6u);
        ASSERT_EQ(mass.PINRetryCount(0, &left, &max), 0u);
        EXPECT_EQ(max, 15u);
        unsigned size = 0;
        ASSERT_EQ(mass.SelectEF(0x4E02, &size), 0u);
        EXPECT_EQ(size, 1152u);
        EXPECT_EQ(mass.SelectEF(0x5E00, &size), df == 0x4F01 ? SAR_FILE_NOT_EXIST : 0u);
    }
    const auto& label = card.mf->efs.at(0x4D01).data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.data())), "USBKEY");
    EXPECT_EQ(card.mf->efs.at(0x2D02).data.at(38), 0x00);
}

TEST_F(Mass0App, InitKeyInfoWithOtherPinsStops) {
    EXPECT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "00000000", "39517264") & 0xFFF0, 0x63C0u);
    EXPECT_EQ(mass.InitKeyInfo("short", "", nullptr, 0, "90817263", "39517264"), SAR_INVALIDPARAMERR);
}

}  // namespace
