// Initialisation of a Mass0 card: the file system is erased and built again.
#include <cstring>

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass0/ApduMass0ZQW.h"
#include "tokenh_lib/mass0/Mass0AppDirectory.h"
#include "tokenh_lib/mass0/Mass0Settings.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

constexpr uint16_t kLabelEf = 0x4D01;
constexpr uint16_t kInfoEf = 0x2D02;

// Label file content of exactly 32 bytes (6 + 6 + 4 + 12 + 4), so one BinaryWrite fills the
// 32-byte file kLabelEf; AppInfoRecord embeds it too.
std::vector<unsigned char> LabelRecord() {
    std::vector<unsigned char> r = {'U', 'S', 'B', 'K', 'E', 'Y'};
    r.insert(r.end(), 6, 0x00);
    const unsigned char a[] = {0x0F, 0x00, 0x00, 0x00};
    r.insert(r.end(), a, a + 4);
    r.insert(r.end(), 12, 0x00);
    const unsigned char b[] = {0x13, 0x00, 0x00, 0x00};
    r.insert(r.end(), b, b + 4);
    return r;
}

// Information file content of 39 bytes (6 + 26 + 6 + 1), written from offset 0 of the 64-byte file
// kInfoEf; only the final byte varies: InitDev passes 0x7F and InitKeyInfo 0x00.
std::vector<unsigned char> InfoRecord(unsigned char last) {
    std::vector<unsigned char> r = {'U', 'S', 'B', 'K', 'E', 'Y'};
    r.insert(r.end(), 26, 0x00);
    const unsigned char t[] = {0x01, 0x01, 0x00, 0x00, 0x01, 0x01};
    r.insert(r.end(), t, t + sizeof(t));
    r.push_back(last);
    return r;
}

// Content of each DF's 64-byte file 0x4E01: a 10-byte head, the 32-byte label record, a 6-byte
// tail and 16 zeros (10 + 32 + 6 + 16 = 64), so DfFiles fills it in one write.
std::vector<unsigned char> AppInfoRecord() {
    std::vector<unsigned char> r = {0x40, 0x03, 0x00, 0x01, 0x00, 0x80, 0x02, 0x00, 0x80, 0x40};
    const std::vector<unsigned char> label = LabelRecord();
    r.insert(r.end(), label.begin(), label.end());
    const unsigned char tail[] = {0x0D, 0x04, 0x00, 0x00, 0x10, 0x04};
    r.insert(r.end(), tail, tail + sizeof(tail));
    r.insert(r.end(), 16, 0x00);
    return r;
}

void WipeText(std::string& s) {
    if (!s.empty()) SecureWipe(&s[0], s.size());
}

// `given` must be NUL-terminated; a length mismatch returns false before any byte is compared, so
// ConstantTimeEqual only sees two buffers of n bytes.
bool SamePin(const char* given, const std::string& expected) {
    const size_t n = std::strlen(given);
    return n == expected.size() && ConstantTimeEqual(given, expected.data(), n);
}

// Fixed characters of the identifier text that follow each entry's name.
const char kEntryIdentifier[] = "VTKEYID";

// One entry of kMass0AppEntrySize zero bytes: the name from byte 0 with a zero after it,
// identifier characters up to byte 10, keyInfo characters 2 to 13 at bytes 11 to 22, eight fixed
// bytes at 24 to 31 and 0x10 at byte 40.
std::vector<unsigned char> DirectoryEntry(const char* name, const char* keyInfo) {
    std::vector<unsigned char> e(kMass0AppEntrySize, 0x00);
    const size_t n = std::strlen(name);
    std::memcpy(e.data(), name, n);
    // The identifier fills only the room the name leaves: "SM2" (n 3) puts all seven characters
    // "VTKEYID" at bytes 4 to 10, while "RSA2048" (n 7) gets only "VTK" at bytes 8 to 10.
    for (size_t i = n + 1, k = 0; i < 11; ++i, ++k) e[i] = static_cast<unsigned char>(kEntryIdentifier[k]);
    std::memcpy(e.data() + 11, keyInfo + 2, 12);
    const unsigned char numbers[] = {0xFF, 0x00, 0x00, 0x00, 0x1F, 0x02, 0x00, 0x00};
    std::memcpy(e.data() + 24, numbers, sizeof(numbers));
    e[40] = 0x10;
    return e;
}

}  // namespace

// One step of a sequence: the first failing one decides the result.
#define MASS0_STEP(expr)                             \
    do {                                             \
        if (uint32_t stepRc = (expr)) return stepRc; \
    } while (0)

// Erases the card and rebuilds the MF with its key file, three PIN records, the label and
// information files and an all-zero application directory; no DF is created and the argument is
// not used.
uint32_t CApduMass0ZQW::InitDev(const char*) {
    CUKeyBase* device = GetUKey();
    if (!device) return SAR_FAIL;
    // A key that gives no serial number yields an empty text, which DeleteMF refuses with
    // SAR_INVALIDPARAMERR before sending anything.
    const std::string serial = device->GetSerailNumber() ? device->GetSerailNumber() : "";
    std::string ref4 = mass0settings::Reference4Pin();
    std::string user = mass0settings::InitUserPin();
    std::string admin = mass0settings::InitAdminPin();
    std::string mf;
    unsigned int size = 0;
    // All steps run inside this lambda so that an early return from MASS0_STEP still reaches the
    // wipes of the three PIN copies below.
    uint32_t rc = [&]() -> uint32_t {
        if (ref4.empty() || user.empty() || admin.empty()) return SAR_FAIL;  // a PIN setting of the wrong form
        // The card erases for anyone who reads its serial number: a key that holds an application
        // is erased only for its owner.
        MASS0_STEP(CheckOwnerRight());
        MASS0_STEP(DeleteMF(serial.c_str(), static_cast<unsigned int>(serial.size())));
        MASS0_STEP(CreateMF());
        MASS0_STEP(CreateEF(kMass0EfKeyFile, kMass0KeyFile, 0x12, 0x12, 4096));
        MASS0_STEP(PINAdd(4, 0x8B, 0x12, 0x22, 5, ref4.c_str()));
        MASS0_STEP(PINAdd(1, 6, user.c_str()));
        MASS0_STEP(PINAdd(0, 15, admin.c_str()));
        MASS0_STEP(ActiveEF(kMass0KeyFile));
        MASS0_STEP(CreateEF(kMass0EfTransparent, kLabelEf, 0x0F, 0x0F, 32));
        MASS0_STEP(ActiveMF(kMass0MF));
        MASS0_STEP(SelectMF(mf));
        SelectEF(kLabelEf, &size);
        // Each file is activated after its first content, so that the card holds it to its
        // rights from then on.
        MASS0_STEP(BinaryWrite(LabelRecord(), NORMAL));
        MASS0_STEP(ActiveEF(kLabelEf));
        MASS0_STEP(CreateEF(kMass0EfTransparent, kInfoEf, 0x0F, 0x0F, 64));
        MASS0_STEP(BinaryWrite(InfoRecord(0x7F), NORMAL));
        MASS0_STEP(ActiveEF(kInfoEf));
        // The 176-byte directory starts all zero; InitKeyInfo writes its entries at multiples of
        // kMass0AppEntrySize into a file of the same size.
        MASS0_STEP(CreateEF(kMass0EfTransparent, kMass0AppDirectory, 0x0F, 0x22, 176));
        MASS0_STEP(BinaryWrite(std::vector<unsigned char>(176, 0x00), NORMAL));
        return ActiveEF(kMass0AppDirectory);
    }();
    WipeText(ref4);
    WipeText(user);
    WipeText(admin);
    return rc;
}

namespace {

// The key file of an application DF with its three PIN records, as initialisation writes it.
uint32_t DfKeys(CApduMass0ZQW& c, uint16_t df, const std::string& ref4, const std::string& user,
                const std::string& admin) {
    // Builds the key file inside the DF the caller has just selected, with the same three PIN
    // values as the MF, then activates the key file and the DF itself.
    MASS0_STEP(c.CreateEF(kMass0EfKeyFile, kMass0KeyFile, 0x22, 0x22, 4096));
    MASS0_STEP(c.PINAdd(4, 0x0B, 0x12, 0x22, 5, ref4.c_str()));
    MASS0_STEP(c.PINAdd(1, 6, user.c_str()));
    MASS0_STEP(c.PINAdd(0, 15, admin.c_str()));
    MASS0_STEP(c.ActiveEF(kMass0KeyFile));
    return c.ActiveDF(df);
}

// Reselects the DF, verifies the administrator and then the user PIN there, and creates 0x4E01
// holding AppInfoRecord and 0x4E02 holding 1152 zeros. The given PINs pass because MayInitialise
// checked them equal to the configured ones DfKeys wrote.
uint32_t DfFiles(CApduMass0ZQW& c, uint16_t df, const char* adminPin, const char* userPin) {
    std::string name;
    MASS0_STEP(c.SelectDF(df, name));
    MASS0_STEP(c.PINVerify(adminPin, 0));
    MASS0_STEP(c.PINVerify(userPin, 1));
    MASS0_STEP(c.CreateEF(kMass0EfTransparent, 0x4E01, 0x0F, 0x12, 64));
    MASS0_STEP(c.BinaryWrite(AppInfoRecord(), NORMAL));
    MASS0_STEP(c.ActiveEF(0x4E01));
    MASS0_STEP(c.CreateEF(kMass0EfTransparent, 0x4E02, 0x0F, 0x11, 1152));
    MASS0_STEP(c.BinaryWrite(std::vector<unsigned char>(1152, 0x00), NORMAL));
    return c.ActiveEF(0x4E02);
}

}  // namespace

// Returns SAR_OK when the run may erase the card; an MF whose administrator PIN rejects adminPin
// returns that PINVerify error, and InitKeyInfo stops before DeleteMF.
uint32_t CApduMass0ZQW::MayInitialise(const char* adminPin, const std::string& admin, const char* userPin,
                                      const std::string& user) {
    // The run writes the configured PINs and then verifies the given ones against them: other
    // PINs would stop it only after the card had been erased.
    if (!SamePin(adminPin, admin) || !SamePin(userPin, user)) return SAR_PIN_INCORRECT;
    // A card that has an administrator PIN in its MF is erased only by whoever holds it. A card
    // without MF, or whose MF holds no such PIN (a run that failed early), has nothing to guard.
    std::string mf;
    uint32_t rc = SelectMF(mf);
    if (rc == SAR_FILE_NOT_EXIST || rc == SAR_NOTINITIALIZEERR) return SAR_OK;
    if (rc != SAR_OK) return rc;
    rc = PINVerify(adminPin, 0);
    if (rc == SAR_FILE_NOT_EXIST || rc == kNoSuchPin) return SAR_OK;
    return rc;
}

// Rebuilds the card with a default DF and three application DFs named SM2, RSA2048 and RSA1024,
// each listed in the MF's directory; the second to fourth arguments are not used.
uint32_t CApduMass0ZQW::InitKeyInfo(const char* keyInfo, const char*, const unsigned char*, unsigned int,
                                    const char* adminPin, const char* userPin) {
    // Characters 2 to 13 of the key-information text go into the directory entries.
    if (!keyInfo || std::strlen(keyInfo) < 14 || !adminPin || !userPin) return SAR_INVALIDPARAMERR;
    CUKeyBase* device = GetUKey();
    if (!device) return SAR_FAIL;
    const std::string serial = device->GetSerailNumber() ? device->GetSerailNumber() : "";
    std::string ref4 = mass0settings::Reference4Pin();
    std::string user = mass0settings::InitUserPin();
    std::string admin = mass0settings::InitAdminPin();
    // The MF key record must be exactly 16 bytes; any other size, or an empty PIN setting, gives
    // SAR_FAIL before the card is touched.
    std::vector<unsigned char> key = mass0settings::MfKeyRecord();
    const bool wrongForm = key.size() != 16 || ref4.empty() || user.empty() || admin.empty();
    if (uint32_t rc = wrongForm ? SAR_FAIL : MayInitialise(adminPin, admin, userPin, user)) {
        SecureWipe(key.data(), key.size());
        WipeText(ref4);
        WipeText(user);
        WipeText(admin);
        return rc;
    }
    std::string mf, name;
    unsigned int size = 0;
    const std::vector<unsigned char> label = LabelRecord();
    uint32_t rc = [&]() -> uint32_t {
        MASS0_STEP(DeleteMF(serial.c_str(), static_cast<unsigned int>(serial.size())));
        SelectMF(mf);
        MASS0_STEP(CreateMF());
        MASS0_STEP(CreateEF(kMass0EfKeyFile, kMass0KeyFile, 0x12, 0x12, 4096));
        MASS0_STEP(PINAdd(4, 0x8B, 0x12, 0x22, 5, ref4.c_str()));
        MASS0_STEP(PINAdd(1, 6, user.c_str()));
        MASS0_STEP(PINAdd(0, 15, admin.c_str()));
        MASS0_STEP(ActiveEF(kMass0KeyFile));
        MASS0_STEP(CreateEF(kMass0EfTransparent, kLabelEf, 0x0F, 0x0F, 32));
        MASS0_STEP(ActiveEF(kLabelEf));
        MASS0_STEP(CreateDF(kMass0DefaultDf));
        MASS0_STEP(SelectDF(kMass0DefaultDf, name));
        MASS0_STEP(DfKeys(*this, kMass0DefaultDf, ref4, user, admin));
        MASS0_STEP(ActiveMF(kMass0MF));
        MASS0_STEP(SelectMF(mf));
        MASS0_STEP(SelectEF(kLabelEf, &size));
        MASS0_STEP(BinaryWrite(label, NORMAL));
        MASS0_STEP(DfFiles(*this, kMass0DefaultDf, adminPin, userPin));
        MASS0_STEP(SelectMF(mf));
        // The MF was activated above, so the administrator PIN is verified in it before the
        // 16-byte key record is added.
        MASS0_STEP(PINVerify(adminPin, 0));
        MASS0_STEP(PINAdd(1, 0x08, 0x32, 0x22, 15, key));
        MASS0_STEP(CreateEF(kMass0EfTransparent, kInfoEf, 0x0F, 0x0F, 64));
        MASS0_STEP(ActiveEF(kInfoEf));
        MASS0_STEP(SelectEF(kInfoEf, &size));
        MASS0_STEP(BinaryWrite(InfoRecord(0x00), NORMAL));
        MASS0_STEP(CreateEF(kMass0EfTransparent, kMass0AppDirectory, 0x00, 0x22, 176));
        MASS0_STEP(SelectEF(kMass0AppDirectory, &size));
        MASS0_STEP(BinaryWrite(std::vector<unsigned char>(176, 0x00), NORMAL));
        const char* names[3] = {"SM2", "RSA2048", "RSA1024"};
        for (unsigned int n = 0; n < 3; ++n) {
            const uint16_t df = static_cast<uint16_t>(kMass0FirstAppDf + n);
            std::vector<unsigned char> dir;
            MASS0_STEP(SelectMF(mf));
            MASS0_STEP(SelectEF(kMass0AppDirectory, &size));
            MASS0_STEP(BinaryRead(size, dir, NORMAL));
            MASS0_STEP(SelectEF(kMass0AppDirectory, &size));
            const std::vector<unsigned char> entry = DirectoryEntry(names[n], keyInfo);
            MASS0_STEP(BinaryWriteBlock(n * kMass0AppEntrySize, entry.data(), static_cast<unsigned int>(entry.size()),
                                        NORMAL));
            MASS0_STEP(SelectEF(kMass0AppDirectory, &size));
            dir.clear();
            MASS0_STEP(BinaryRead(size, dir, NORMAL));
            // The new DF is created with the MF selected, not the directory file just read.
            MASS0_STEP(SelectMF(mf));
            MASS0_STEP(CreateDF(df));
            MASS0_STEP(SelectDF(df, name));
            MASS0_STEP(DfKeys(*this, df, ref4, user, admin));
            MASS0_STEP(SelectMF(mf));
            MASS0_STEP(SelectEF(kLabelEf, &size));
            MASS0_STEP(BinaryWrite(label, NORMAL));
            MASS0_STEP(DfFiles(*this, df, adminPin, userPin));
            // Only the application DFs get the 704-byte zero-filled file 0x5E00, created after the
            // user PIN is verified again in the DF that DfFiles left selected.
            MASS0_STEP(PINVerify(userPin, 1));
            MASS0_STEP(CreateEF(kMass0EfTransparent, 0x5E00, 0x0F, 0x11, 704));
            MASS0_STEP(SelectEF(0x5E00, &size));
            MASS0_STEP(BinaryWrite(std::vector<unsigned char>(704, 0x00), NORMAL));
            MASS0_STEP(ActiveEF(0x5E00));
        }
        // The directory takes its entries in its creation state; from now on it needs the
        // administrator PIN of the MF for writing.
        MASS0_STEP(SelectMF(mf));
        MASS0_STEP(ActiveEF(kMass0AppDirectory));
        uint32_t last = SAR_OK;
        // Visits each identifier from kMass0DefaultDf up to the last application DF and verifies
        // both PINs in it; the first failure ends the run with its code, and if all pass the
        // result is SAR_OK.
        for (uint16_t df = kMass0DefaultDf; df <= kMass0FirstAppDf + 2; ++df) {
            MASS0_STEP(SelectDF(df, name));
            MASS0_STEP(PINVerify(adminPin, 0));
            last = PINVerify(userPin, 1);
            if (last) return last;
        }
        return last;
    }();
    SecureWipe(key.data(), key.size());
    WipeText(ref4);
    WipeText(user);
    WipeText(admin);
    return rc;
}
