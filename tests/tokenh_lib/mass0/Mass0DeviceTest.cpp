// The Mass0 device and application commands and initialisation against the emulated card.
#include <cstring>
#include <functional>
#include <string>

#include "Mass0TestSupport.h"
#include "emu/mass1/Mass1CardPkCrypto.h"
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
    uint32_t Create(const char* name) { return mass.CreateApp(name, "admin123", 10, "user1234", 6, 0); }

    // One file as the card holds it.
    struct File {
        uint16_t df, ef;  // df 0x3F00: the MF
        uint8_t type, read, write;
        size_t size;
    };
    // Every EF on the card is listed, activated, with the listed type, rights and size; the MF and
    // every DF are activated.
    void ExpectFiles(const std::vector<File>& files) {
        size_t seen = 0;
        ASSERT_TRUE(card.mf);
        EXPECT_TRUE(card.mf->active);
        for (const File& f : files) {
            mass0emu::Df* df = f.df == 0x3F00 ? card.mf.get() : nullptr;
            if (!df && card.dfs.count(f.df)) df = &card.dfs.at(f.df);
            ASSERT_NE(df, nullptr) << std::hex << f.df;
            EXPECT_TRUE(df->active) << std::hex << f.df;
            auto it = df->efs.find(f.ef);
            ASSERT_NE(it, df->efs.end()) << std::hex << f.df << "/" << f.ef;
            const mass0emu::Ef& ef = it->second;
            EXPECT_TRUE(ef.active) << std::hex << f.df << "/" << f.ef;
            EXPECT_EQ(ef.type, f.type) << std::hex << f.df << "/" << f.ef;
            EXPECT_EQ(ef.readRight, f.read) << std::hex << f.df << "/" << f.ef;
            EXPECT_EQ(ef.writeRight, f.write) << std::hex << f.df << "/" << f.ef;
            EXPECT_EQ(ef.data.size(), f.size) << std::hex << f.df << "/" << f.ef;
        }
        seen += card.mf->efs.size();
        for (const auto& df : card.dfs) seen += df.second.efs.size();
        EXPECT_EQ(seen, files.size());
    }
    // The files of the MF as initialisation leaves them.
    static std::vector<File> MfFiles(uint8_t directoryRead) {
        return {{0x3F00, 0x001C, 5, 0x12, 0x12, 4096},
                {0x3F00, 0x4D01, 0, 0x0F, 0x0F, 32},
                {0x3F00, 0x2D02, 0, 0x0F, 0x0F, 64},
                {0x3F00, 0x4D00, 0, directoryRead, 0x22, 176}};
    }
    static void AddAppFiles(std::vector<File>& files, uint16_t df, size_t objectIndex, bool fileIndex) {
        files.push_back({df, 0x001C, 5, 0x22, 0x22, 4096});
        files.push_back({df, 0x4E01, 0, 0x0F, 0x12, 64});
        files.push_back({df, 0x4E02, 0, 0x0F, 0x11, objectIndex});
        if (fileIndex) files.push_back({df, 0x5E00, 0, 0x0F, 0x11, 704});
    }
    uint32_t Enter(uint16_t df) {
        std::string name;
        return df == 0x3F00 ? mass.SelectMF(name) : mass.SelectDF(df, name);
    }
    // Whether a write of one byte at offset 0 of an EF of the current DF is taken.
    uint32_t WriteOne(uint16_t ef) {
        unsigned size = 0;
        const unsigned char zero = 0;
        uint32_t rc = mass.SelectEF(ef, &size);
        return rc ? rc : mass.BinaryWriteBlock(0, &zero, 1, NORMAL);
    }
    // The owner verifies the MF's administrator PIN himself, which gives its tries back.
    void GiveTheOwnersTriesBack() {
        ASSERT_EQ(Enter(0x3F00), 0u);
        ASSERT_EQ(mass.PINVerify("90817263", 0), 0u);
        ASSERT_EQ(Enter(0x3F00), 0u);
    }
    // The tries left of the MF's administrator PIN.
    unsigned OwnersTriesLeft() {
        unsigned remaining = 0, maximum = 0;
        EXPECT_EQ(Enter(0x3F00), 0u);
        EXPECT_EQ(mass.PINRetryCount(0, &remaining, &maximum), 0u);
        EXPECT_EQ(maximum, 15u);
        return remaining;
    }
    // True when nothing was erased or deleted since the last Sent().
    bool NothingErased() {
        for (const auto& apdu : Sent()) {
            if (apdu.substr(0, 4) == "8401" || apdu.substr(0, 4) == "80E4") return false;
        }
        return true;
    }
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
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2].substr(0, 4), "00D6");  // the directory went back unchanged
    EXPECT_EQ(sent.back(), "00A40000023F00");               // and the owner's state was dropped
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
    // The entry is written last: a creation that failed lists nothing, and the name is made again
    // (over the DF the failed one left).
    EXPECT_EQ(Names(), std::string("\0", 1));
    EXPECT_EQ(Create("APP1"), 0u);
    EXPECT_EQ(Names(), std::string("APP1\0\0", 6));
}

TEST_F(Mass0App, EnumAppPassesCardFailuresOn) {
    InitCard();
    ASSERT_EQ(Create("Default"), 0u);
    ASSERT_EQ(Create("APP1"), 0u);
    struct Row {
        uint8_t ins;
        uint16_t sw;
        int skip;  // matching commands that pass first
        uint32_t rc;
    } rows[] = {
        {0xA4, 0x6F00, 0, SAR_FAIL},                // the MF
        {0xB0, 0x6982, 0, SAR_USER_NOT_LOGGED_IN},  // the directory
        {0xA4, 0x6581, 2, SAR_MEMORYERR},           // DF 0x4F01
    };
    for (const auto& r : rows) {
        card.ClearFaults();
        card.AddFault({0x00, r.ins, mass0emu::Fault::ForceSw, r.sw, 0, 1, r.skip});
        unsigned int n = 0;
        EXPECT_EQ(mass.EnumApp(nullptr, &n), r.rc) << std::hex << r.sw;
    }
}

TEST_F(Mass0App, CreateAppNeverDeletesAnApplicationItCannotSeeIsFree) {
    InitCard();
    ASSERT_EQ(Create("Default"), 0u);
    ASSERT_EQ(Create("APP1"), 0u);
    const auto directory = card.mf->efs.at(0x4D00).data;
    Sent();
    for (const char* name : {"Default", "APP2"}) {
        // Every select fails as the first did in the field: four SELECTs answered 6F00.
        card.AddFault({0x00, 0xA4, mass0emu::Fault::ForceSw, 0x6F00, 0, 4});
        EXPECT_EQ(Create(name), SAR_FAIL) << name;
        card.ClearFaults();
        EXPECT_TRUE(NothingErased()) << name;
        ASSERT_EQ(card.dfs.count(0x4F01), 1u);
        const mass0emu::Record* user = card.dfs.at(0x4F01).FindPin(1);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(std::string(user->value.begin(), user->value.end()), "user1234");
        EXPECT_EQ(card.dfs.at(0x4F01).efs.size(), 4u);
        EXPECT_EQ(card.mf->efs.at(0x4D00).data, directory);
    }
}

TEST_F(Mass0App, RetryCountsOutsideOneToFifteenAreRefusedBeforeAnythingIsSent) {
    InitCard();
    Sent();
    const unsigned rows[][2] = {{0, 6}, {6, 0}, {16, 6}, {6, 16}};
    for (const auto& r : rows) {
        EXPECT_EQ(mass.CreateApp("APP1", "admin123", r[0], "user1234", r[1], 0), SAR_INVALIDPARAMERR);
        EXPECT_TRUE(Sent().empty());
    }
    ASSERT_EQ(mass.CreateApp("APP1", "admin123", 1, "user1234", 15, 0), 0u);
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
    std::vector<unsigned char> z;
    EXPECT_EQ(mass.ProProcessing1(nullptr, nullptr, 0, z), SAR_NOTSUPPORTYETERR);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass0App, VendorCipherBlocks) {
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char plain[16] = {'b', 'l', 'o', 'c', 'k', ' ', 'o', 'f', ' ', 's', 'i', 'x', 't', 'e', 'e', 'n'};
    using Op = uint32_t (CApduMass0ZQW::*)(const unsigned char*, const unsigned char*, unsigned char*);
    using Cipher = bool (*)(const mass0emu::Bytes&, const mass0emu::Bytes&, bool, mass0emu::Bytes&);
    // Stage and code bytes of the key, block and result command blocks, and the card's cipher
    // that the result must match.
    struct Row {
        const char* what;
        Op op;
        bool encrypt;
        unsigned char keyCode, stage, algCode;
        Cipher cipher;
    } rows[] = {
        {"Enc_SM1", &CApduMass0ZQW::Enc_SM1, true, 0x01, 0x01, 0x04, mass1emu::PlaceholderSm1Ecb},
        {"Dec_SM1", &CApduMass0ZQW::Dec_SM1, false, 0x02, 0x01, 0x04, mass1emu::PlaceholderSm1Ecb},
        {"Enc_SSF33", &CApduMass0ZQW::Enc_SSF33, true, 0x03, 0x01, 0x05, mass1emu::PlaceholderSsf33Ecb},
        {"Dec_SSF33", &CApduMass0ZQW::Dec_SSF33, false, 0x03, 0x03, 0x05, mass1emu::PlaceholderSsf33Ecb},
    };
    for (const auto& r : rows) {
        seam->ClearCommands(kNode);
        unsigned char out[16];
        ASSERT_EQ((mass.*r.op)(key, plain, out), 0u) << r.what;
        mass0emu::Bytes expected;
        ASSERT_TRUE(r.cipher(mass0emu::Bytes(key, key + 16), mass0emu::Bytes(plain, plain + 16), r.encrypt, expected));
        EXPECT_EQ(mass0emu::Bytes(out, out + 16), expected) << r.what;
        auto cmds = seam->VendorCommands(kNode);
        ASSERT_EQ(cmds.size(), 3u) << r.what;
        const unsigned char stages[3][2] = {{0x00, r.keyCode}, {r.stage, r.algCode}, {r.stage, 0x00}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(HexOf(cmds[i].cdb),
                      "F1F20000" + HexOf(mass0emu::Bytes(stages[i], stages[i] + 2)) + std::string(20, '0'))
                << r.what << " block " << i;
        }
        EXPECT_EQ(HexOf(cmds[0].data), HexOf(mass0emu::Bytes(key, key + 16)) + std::string(32, '0'));
        EXPECT_EQ(HexOf(cmds[1].data), HexOf(mass0emu::Bytes(plain, plain + 16)));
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
              "FF0000001F0200000000000000000000"
              "10000000");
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

TEST_F(Mass0App, InitKeyInfoRefusesBeforeItErasesAnything) {
    ASSERT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"), 0u);
    const size_t dfs = card.dfs.size();
    Sent();
    struct Row {
        const char *admin, *user;
        uint32_t rc;
    } rows[] = {
        {"00000000", "39517264", SAR_PIN_INCORRECT},  // not the PINs initialisation writes
        {"90817263", "00000000", SAR_PIN_INCORRECT},
        {"908172630", "39517264", SAR_PIN_INCORRECT},
        // One character changed at the first, a middle and the last position.
        {"X0817263", "39517264", SAR_PIN_INCORRECT},
        {"9081X263", "39517264", SAR_PIN_INCORRECT},
        {"9081726X", "39517264", SAR_PIN_INCORRECT},
        {"90817263", "X9517264", SAR_PIN_INCORRECT},
        {"90817263", "3951X264", SAR_PIN_INCORRECT},
        {"90817263", "3951726X", SAR_PIN_INCORRECT},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, r.admin, r.user), r.rc) << r.admin;
        EXPECT_TRUE(Sent().empty()) << r.admin;
        EXPECT_EQ(card.dfs.size(), dfs);
    }
    EXPECT_EQ(mass.InitKeyInfo("short", "", nullptr, 0, "90817263", "39517264"), SAR_INVALIDPARAMERR);
    EXPECT_TRUE(Sent().empty());

    // A card whose administrator PIN is not the one given stays as it is: the caller must hold it.
    card.mf.reset();
    card.dfs.clear();
    CSettings::Set(mass0settings::kInitAdminPin, "55554444");
    InitCard();
    CSettings::Reset();
    Sent();
    EXPECT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"), 0x63CEu);
    EXPECT_TRUE(NothingErased());
    EXPECT_EQ(card.mf->efs.size(), 4u);
}

TEST_F(Mass0App, InitKeyInfoRunsOnACardWithoutFileSystem) {
    for (bool withMf : {false, true}) {
        card.mf.reset();
        card.dfs.clear();
        if (withMf) card.Format();  // an MF without key file, as a failed run leaves it
        ASSERT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"), 0u) << withMf;
        EXPECT_EQ(card.dfs.size(), 4u);
    }
}

// --- the rights of the files the host creates ---

TEST_F(Mass0App, FilesInitDevCreatesAreActiveWithTheirRights) {
    InitCard();
    ExpectFiles(MfFiles(0x0F));
}

TEST_F(Mass0App, FilesInitKeyInfoCreatesAreActiveWithTheirRights) {
    ASSERT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"), 0u);
    std::vector<File> files = MfFiles(0x00);
    AddAppFiles(files, 0x4F01, 1152, false);
    for (uint16_t df : {0x4F02, 0x4F03, 0x4F04}) AddAppFiles(files, df, 1152, true);
    ExpectFiles(files);
}

TEST_F(Mass0App, FilesCreateAppCreatesAreActiveWithTheirRights) {
    InitCard();
    ASSERT_EQ(Create("APP1"), 0u);
    ASSERT_EQ(Create("Default"), 0u);
    std::vector<File> files = MfFiles(0x0F);
    AddAppFiles(files, 0x4F02, 576, true);
    AddAppFiles(files, 0x4F01, 576, true);
    ExpectFiles(files);
}

TEST_F(Mass0App, TheCardHoldsEveryFileToItsRights) {
    ASSERT_EQ(mass.InitKeyInfo("KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"), 0u);
    struct Row {
        uint16_t df, ef;
        int pin;  // -1: anyone; 0 the administrator PIN, 1 the user PIN of that DF or of the MF
        const char* value;
    } rows[] = {
        {0x3F00, 0x4D00, 0, "90817263"}, {0x3F00, 0x4D01, -1, nullptr},   {0x3F00, 0x2D02, -1, nullptr},
        {0x4F02, 0x4E01, 1, "39517264"}, {0x4F02, 0x4E02, 1, "39517264"}, {0x4F02, 0x5E00, 1, "39517264"},
        {0x4F01, 0x4E01, 1, "39517264"}, {0x4F01, 0x4E02, 1, "39517264"},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(mass.ClearSecureState(0x4F01), 0u);
        ASSERT_EQ(Enter(r.df), 0u);
        if (r.pin >= 0) {
            EXPECT_EQ(WriteOne(r.ef), SAR_USER_NOT_LOGGED_IN) << std::hex << r.df << "/" << r.ef;
            if (r.pin == 0) {  // the user PIN is not enough
                EXPECT_EQ(mass.PINVerify("39517264", 1), 0u);
                EXPECT_EQ(WriteOne(r.ef), SAR_USER_NOT_LOGGED_IN) << std::hex << r.df << "/" << r.ef;
            }
            ASSERT_EQ(mass.PINVerify(r.value, r.pin), 0u);
        }
        EXPECT_EQ(WriteOne(r.ef), 0u) << std::hex << r.df << "/" << r.ef;
    }
}

TEST_F(Mass0App, CreateAndDeleteAppAuthenticateAsTheDeviceAdministrator) {
    InitCard();
    ASSERT_EQ(Create("APP1"), 0u);
    ASSERT_EQ(Create("Default"), 0u);
    const auto directory = card.mf->efs.at(0x4D00).data;
    // Applications, "Default" as well, are made and deleted only under the MF's administrator
    // PIN, which comes from the same setting initialisation wrote it from. Only the first refusal
    // costs a try.
    CSettings::Set(mass0settings::kInitAdminPin, "55554444");
    Sent();
    EXPECT_EQ(Create("APP2"), 0x63CEu);
    EXPECT_EQ(mass.DeleteApp("APP1"), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(mass.DeleteApp("Default"), SAR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(NothingErased());
    EXPECT_EQ(card.mf->efs.at(0x4D00).data, directory);
    EXPECT_EQ(Names(), std::string("APP1\0Default\0\0", 14));
    CSettings::Reset();
    GiveTheOwnersTriesBack();
    ASSERT_EQ(mass.DeleteApp("Default"), 0u);
    CSettings::Set(mass0settings::kInitAdminPin, "55554444");
    EXPECT_EQ(Create("Default"), 0x63CEu);
    EXPECT_EQ(card.dfs.count(0x4F01), 0u);
    CSettings::Reset();
    GiveTheOwnersTriesBack();
    ASSERT_EQ(Create("APP2"), 0u);
    EXPECT_EQ(card.securityState, 0) << "the owner's state does not outlive the creation";
    ASSERT_EQ(mass.DeleteApp("APP1"), 0u);
    EXPECT_EQ(card.securityState, 0) << "nor the deletion";
    EXPECT_EQ(Names(), std::string("APP2\0\0", 6));
}

// An application's DF goes only under the MF's administrator PIN: not for anyone, not under the
// MF's user PIN, and not from within the DF under its own PINs. A DF cut short before it was
// activated goes for anyone.
TEST_F(Mass0App, AnApplicationsDirectoryGoesOnlyUnderTheMfAdministratorPin) {
    InitCard();
    ASSERT_EQ(Create("Default"), 0u);
    ASSERT_EQ(Create("APP1"), 0u);
    for (uint16_t df : {0x4F01, 0x4F02}) {
        EXPECT_EQ(card.dfs.at(df).deleteRight, 0x22) << std::hex << df;
        ASSERT_EQ(Enter(0x3F00), 0u);
        EXPECT_EQ(mass.DeleteDF(df), SAR_USER_NOT_LOGGED_IN) << std::hex << df;
        ASSERT_EQ(mass.PINVerify("39517264", 1), 0u);
        EXPECT_EQ(mass.DeleteDF(df), SAR_USER_NOT_LOGGED_IN) << std::hex << df;
        ASSERT_EQ(Enter(df), 0u);
        ASSERT_EQ(mass.PINVerify("admin123", 0), 0u);
        EXPECT_EQ(mass.DeleteDF(df), SAR_USER_NOT_LOGGED_IN) << std::hex << df;
        std::vector<unsigned char> reference4 = {0x00, 0x20, 0x00, 0x04, 0x08, '2', '4', '6', '8', '0', '1', '3', '5'};
        ASSERT_EQ(mass.Transmit_Apdu(reference4), 0u);
        EXPECT_EQ(mass.DeleteDF(df), SAR_USER_NOT_LOGGED_IN) << std::hex << df;
        EXPECT_EQ(card.dfs.count(df), 1u);
    }
    ASSERT_EQ(Enter(0x3F00), 0u);
    ASSERT_EQ(mass.PINVerify("90817263", 0), 0u);
    EXPECT_EQ(mass.DeleteDF(0x4F02), 0u);
    ASSERT_EQ(mass.CreateDF(0x4F03), 0u);
    ASSERT_EQ(Enter(0x3F00), 0u);
    EXPECT_EQ(mass.DeleteDF(0x4F03), 0u);
}

// Directories someone else made without a PIN behind free directory entries, activated with a
// delete right nobody meets: a new application passes their entries over and takes the next one
// (a left-over DF that may go, goes); with every entry's DF kept, creation answers no room. The
// planted DFs stay as they were.
TEST_F(Mass0App, ANewApplicationPassesOverDirectoriesItMayNotDelete) {
    InitCard();
    const auto plant = [&](uint16_t df, bool activate) {
        ASSERT_EQ(Enter(0x3F00), 0u);
        std::vector<unsigned char> create = {
            0x80, 0xE0, 0x01, 0x00, 0x06, static_cast<unsigned char>(df >> 8), static_cast<unsigned char>(df),
            0x0F, 0xFF, 'E',  'V'};
        ASSERT_EQ(mass.Transmit_Apdu(create), 0u);
        if (activate) ASSERT_EQ(mass.ActiveDF(df), 0u);
    };
    plant(0x4F02, true);
    plant(0x4F03, false);  // never activated: anyone deletes it
    plant(0x4F04, true);
    ASSERT_EQ(Create("APP1"), 0u);
    EXPECT_EQ(card.dfs.at(0x4F03).name, "DEVAPI_DF4F03");
    ASSERT_EQ(Create("APP2"), 0u);
    EXPECT_EQ(card.dfs.at(0x4F05).name, "DEVAPI_DF4F05");
    EXPECT_EQ(Create("APP3"), SAR_MEMORYERR);
    EXPECT_EQ(Names(), std::string("APP1\0APP2\0\0", 11));
    for (uint16_t df : {0x4F02, 0x4F04}) {
        EXPECT_EQ(card.dfs.at(df).name, "EV") << std::hex << df;
        EXPECT_EQ(card.dfs.at(df).deleteRight, 0xFF) << std::hex << df;
    }
    EXPECT_EQ(card.securityState, 0);
}

// Initialisation erases a key that holds an application only for the holder of the MF's
// administrator PIN; a key that holds none, or no file system, for anyone.
TEST_F(Mass0App, InitDevErasesAKeyHoldingAnApplicationOnlyForItsOwner) {
    InitCard();
    CSettings::Set(mass0settings::kInitAdminPin, "55554444");
    ASSERT_EQ(mass.InitDev(nullptr), 0u) << "no application: nothing of anyone's is lost";
    CSettings::Reset();
    card.mf.reset();
    InitCard();
    ASSERT_EQ(Create("Default"), 0u);
    // One character changed at the first, a middle and the last position.
    for (const char* other : {"X0817263", "9081X263", "9081726X"}) {
        CSettings::Set(mass0settings::kInitAdminPin, other);
        Sent();
        EXPECT_EQ(mass.InitDev(nullptr) & 0xFFF0u, 0x63C0u) << other;
        EXPECT_TRUE(NothingErased()) << other;
        EXPECT_EQ(card.dfs.count(0x4F01), 1u) << other;
        CSettings::Reset();
        GiveTheOwnersTriesBack();
    }
    // The owner's check leaves no right behind on the card.
    ASSERT_EQ(mass.CheckOwnerRight(), 0u);
    EXPECT_EQ(card.securityState, 0);
    ASSERT_EQ(mass.InitDev(nullptr), 0u);
    EXPECT_EQ(card.dfs.size(), 0u);
}

// The library verifies the MF's administrator PIN of its setting for whoever calls: no caller
// gave it, so however often the owner's operations are called with a setting that is not the
// key's, one try of the owner's PIN is spent and no more (the counter is read first, and a PIN
// whose counter is below its maximum is not tried). The owner's own verification gives the try
// back, and the setting works again.
TEST_F(Mass0App, TheLibrarysOwnerPinCostsTheOwnerOneTryAtMost) {
    InitCard();
    ASSERT_EQ(Create("Default"), 0u);
    CSettings::Set(mass0settings::kInitAdminPin, "55554444");
    Sent();
    const std::function<uint32_t()> calls[] = {
        [&] { return Create("APP1"); },
        [&] { return mass.DeleteApp("Default"); },
        [&] { return mass.CheckOwnerRight(); },
        [&] { return mass.InitDev(nullptr); },
    };
    for (int round = 0; round < 4; ++round)
        for (const auto& call : calls) EXPECT_NE(call(), 0u) << round;
    size_t verifies = 0;
    for (const std::string& apdu : Sent()) verifies += apdu.rfind("00200002", 0) == 0 ? 1 : 0;
    EXPECT_EQ(verifies, 1u);
    EXPECT_EQ(OwnersTriesLeft(), 14u);
    EXPECT_TRUE(NothingErased());
    EXPECT_EQ(card.dfs.count(0x4F01), 1u);
    // Even the right setting is not tried until the owner has given the try back.
    CSettings::Reset();
    EXPECT_EQ(mass.DeleteApp("Default"), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(OwnersTriesLeft(), 14u);
    GiveTheOwnersTriesBack();
    EXPECT_EQ(OwnersTriesLeft(), 15u);
    EXPECT_EQ(mass.DeleteApp("Default"), 0u);
    EXPECT_EQ(card.dfs.count(0x4F01), 0u);
    EXPECT_EQ(card.securityState, 0);
}

}  // namespace
