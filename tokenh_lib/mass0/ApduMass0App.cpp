// Mass0 device commands: the vendor SM1/SSF33 block, the label and the application directory.
#include <algorithm>
#include <cstring>
#include <functional>

#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass0/ApduMass0ZQW.h"
#include "tokenh_lib/mass0/Mass0AppDirectory.h"
#include "tokenh_lib/mass0/Mass0Settings.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

constexpr uint16_t kLabelEf = 0x4D01;
constexpr size_t kLabelLength = 32;

}  // namespace

// --- SM1 and SSF33 through the vendor cipher command blocks ---

uint32_t CApduMass0ZQW::VendorCipher(unsigned char keyCode, unsigned char stage, unsigned char algCode,
                                     const unsigned char* key, const unsigned char* in, unsigned char* out) {
    if (!key || !in || !out) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_FAIL;
    const std::string path = m_device->getDevName();
    BYTE cdb[16] = {0xF1, 0xF2, 0x00, 0x00, 0x00, keyCode};
    BYTE keyData[32] = {};
    std::memcpy(keyData, key, 16);
    ULONG n = sizeof(keyData);
    int rc = CDrvIOCTRL::IOCTL(path.c_str(), cdb, 16, 1, keyData, &n);
    SecureWipe(keyData, sizeof(keyData));
    if (rc != 0) return static_cast<uint32_t>(rc);
    cdb[4] = stage;
    cdb[5] = algCode;
    BYTE block[16];
    std::memcpy(block, in, 16);
    n = sizeof(block);
    rc = CDrvIOCTRL::IOCTL(path.c_str(), cdb, 16, 1, block, &n);
    if (rc != 0) {
        SecureWipe(block, sizeof(block));
        return static_cast<uint32_t>(rc);
    }
    cdb[5] = 0x00;
    std::memset(block, 0, sizeof(block));
    n = sizeof(block);
    rc = CDrvIOCTRL::IOCTL(path.c_str(), cdb, 16, 0, block, &n);
    if (rc == 0) std::memcpy(out, block, 16);
    SecureWipe(block, sizeof(block));
    return static_cast<uint32_t>(rc);
}

uint32_t CApduMass0ZQW::Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    return VendorCipher(0x01, 0x01, 0x04, key, in, out);
}
uint32_t CApduMass0ZQW::Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    return VendorCipher(0x02, 0x01, 0x04, key, in, out);
}
uint32_t CApduMass0ZQW::Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    return VendorCipher(0x03, 0x01, 0x05, key, in, out);
}
uint32_t CApduMass0ZQW::Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    return VendorCipher(0x03, 0x03, 0x05, key, in, out);
}

// --- label ---

uint32_t CApduMass0ZQW::WriteLabel(const char* label) {
    if (!label) return SAR_INVALIDPARAMERR;
    unsigned char buffer[kLabelLength] = {};
    std::memcpy(buffer, label, std::min(std::strlen(label), kLabelLength));
    std::string mf;
    if (uint32_t rc = SelectMF(mf)) return rc;
    unsigned int size = 0;
    if (uint32_t rc = SelectEF(kLabelEf, &size)) return rc;
    if (size < kLabelLength) return SAR_FILEERR;
    std::vector<unsigned char> content;
    if (uint32_t rc = BinaryRead(size, content, NORMAL)) return rc;
    if (content.size() < kLabelLength) return SAR_FAIL;
    if (uint32_t rc = SelectEF(kLabelEf, &size)) return rc;
    std::memcpy(content.data(), buffer, kLabelLength);
    return BinaryWrite(content, NORMAL);
}

// --- applications ---

uint32_t CApduMass0ZQW::EnumApp(std::list<std::string>& names) {
    std::string mf;
    if (uint32_t rc = SelectMF(mf)) return rc;
    unsigned int size = 0;
    if (uint32_t rc = SelectEF(kMass0AppDirectory, &size)) return rc;
    std::vector<unsigned char> dir;
    if (uint32_t rc = BinaryRead(size, dir, NORMAL)) return rc;
    for (size_t i = 0; i < kMass0AppEntries; ++i) {
        std::string name;
        if (mass0dir::EntryName(dir, i, name)) names.push_back(name);
    }
    return SAR_OK;
}

uint32_t CApduMass0ZQW::EnumApp(char* names, unsigned int* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    std::list<std::string> list;
    // Only a missing MF or directory means "none": any other failure leaves the names unknown,
    // and a caller that took them for none could create over an existing application.
    uint32_t rc = EnumApp(list);
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
    std::string df;
    rc = SelectDF(kMass0DefaultDf, df);
    if (rc == SAR_OK) {
        list.push_back("Default");
    } else if (rc != SAR_FILE_NOT_EXIST) {
        return rc;
    }
    std::vector<char> out;
    for (const auto& n : list) {
        out.insert(out.end(), n.begin(), n.end());
        out.push_back('\0');
    }
    out.push_back('\0');
    const unsigned int needed = static_cast<unsigned int>(out.size());
    if (!names) {
        *size = needed;
        return SAR_OK;
    }
    if (*size < needed) {
        *size = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(names, out.data(), needed);
    *size = needed;
    return SAR_OK;
}

uint32_t CApduMass0ZQW::VerifyDeviceAdmin() {
    std::string pin = mass0settings::InitAdminPin();
    if (pin.empty()) return SAR_FAIL;  // a setting of the wrong form: no try is spent on it
    // The PIN is the library's setting, not the caller's: no caller gave it, so none may spend
    // the owner's tries on it. It is tried only while the counter stands at its maximum: a wrong
    // setting costs one try, and from then on every call is refused without one, until the owner
    // verifies the PIN himself (which gives the tries back).
    unsigned int remaining = 0, maximum = 0;
    uint32_t rc = PINRetryCount(0, &remaining, &maximum);
    if (rc == SAR_OK && remaining < maximum) rc = SAR_USER_NOT_LOGGED_IN;
    if (rc == SAR_OK) rc = PINVerify(pin.c_str(), 0);
    SecureWipe(&pin[0], pin.size());
    // An MF without the PIN has nothing to verify; the card then judges the write by itself.
    if (rc == SAR_FILE_NOT_EXIST || rc == kNoSuchPin) return SAR_OK;
    return rc;
}

uint32_t CApduMass0ZQW::AsDeviceOwner(const std::function<uint32_t()>& work) {
    std::string mf;
    uint32_t rc = SelectMF(mf);
    if (rc == SAR_OK) rc = VerifyDeviceAdmin();
    if (rc == SAR_OK) rc = work();
    // The owner's state is not left on the card for the next command, whoever sends it:
    // selecting the MF again drops what was verified.
    (void)SelectMF(mf);
    return rc;
}

uint32_t CApduMass0ZQW::CheckOwnerRight() {
    std::string mf;
    uint32_t rc = SelectMF(mf);
    // A card without a file system (factory-fresh, or erased) holds nothing of anyone's.
    if (rc == SAR_FILE_NOT_EXIST || rc == SAR_NOTINITIALIZEERR) return SAR_OK;
    if (rc != SAR_OK) return rc;
    unsigned int length = 0;
    if ((rc = EnumApp(nullptr, &length)) != SAR_OK) return rc;
    if (length <= 1) return SAR_OK;  // the empty name list: no application
    return AsDeviceOwner([] { return uint32_t{SAR_OK}; });
}

uint32_t CApduMass0ZQW::DeleteApp(const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    // Deleting an application is the device owner's: the directory entries and the DFs take it
    // only under the MF's administrator state.
    return AsDeviceOwner([&]() -> uint32_t {
        if (std::strcmp(name, "Default") == 0) return DeleteDF(kMass0DefaultDf);
        unsigned int size = 0;
        if (uint32_t rc = SelectEF(kMass0AppDirectory, &size)) return rc;
        std::vector<unsigned char> dir;
        if (uint32_t rc = BinaryRead(size, dir, NORMAL)) return rc;
        const std::vector<unsigned char> listed = dir;
        int found = -1;
        for (size_t i = 0; i < kMass0AppEntries; ++i) {
            std::string entry;
            if (mass0dir::EntryName(dir, i, entry) && entry == name) {
                mass0dir::FreeEntry(dir, i);
                found = static_cast<int>(i);
            }
        }
        if (uint32_t rc = BinaryWrite(dir, NORMAL)) return rc;
        if (found < 0) return SAR_OK;
        // The entry is freed first, so that no application is listed without its DF; then the DF
        // goes. Its deletion refused, the entry is written back and the refusal answered: the
        // application stays whole. A key pulled between the two leaves a DF no entry names, which
        // the next creation in the entry deletes.
        const uint32_t rc = DeleteDF(static_cast<uint16_t>(kMass0FirstAppDf + found));
        if (rc == SAR_OK || rc == SAR_FILE_NOT_EXIST) return SAR_OK;
        // The MF is still the current DF (selecting it again would end the administrator's
        // log-in).
        if (SelectEF(kMass0AppDirectory, &size) == SAR_OK) (void)BinaryWrite(listed, NORMAL);
        return rc;
    });
}

uint32_t CApduMass0ZQW::ListApplication(size_t entry, const char* name) {
    return AsDeviceOwner([&]() -> uint32_t {
        unsigned int size = 0;
        if (uint32_t rc = SelectEF(kMass0AppDirectory, &size)) return rc;
        std::vector<unsigned char> dir;
        if (uint32_t rc = BinaryRead(size, dir, NORMAL)) return rc;
        std::string there;
        if (mass0dir::EntryName(dir, entry, there)) return SAR_APPLICATION_EXISTS;
        mass0dir::WriteName(dir, entry, name);
        return BinaryWrite(dir, NORMAL);
    });
}

uint32_t CApduMass0ZQW::CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries,
                                  const char* userPin, unsigned int userPinTries, unsigned int) {
    if (!name || !adminPin || !userPin) return SAR_INVALIDPARAMERR;
    // The name field of a directory entry holds 10 characters and the terminator.
    if (std::strlen(name) == 0 || std::strlen(name) > kMass0AppNameMax) return SAR_NAMELENERR;
    // Tries are a nibble of the PIN record; none would leave the PIN blocked from birth.
    if (adminPinTries < 1 || adminPinTries > 15 || userPinTries < 1 || userPinTries > 15) return SAR_INVALIDPARAMERR;
    if (!mass0settings::Reference4PinUsable()) return SAR_FAIL;
    unsigned int length = 0;
    if (uint32_t rc = EnumApp(nullptr, &length)) return rc;
    std::vector<char> list(length);
    if (uint32_t rc = EnumApp(list.data(), &length)) return rc;
    for (size_t at = 0; at < list.size() && list[at];) {
        const std::string existing(&list[at]);
        if (existing == name) return SAR_APPLICATION_EXISTS;
        at += existing.size() + 1;
    }
    uint16_t df = kMass0DefaultDf;
    std::string mf;
    const bool isDefault = std::strcmp(name, "Default") == 0;
    int free = -1;
    // Creating an application is the device owner's, "Default" as well. The MF stays current,
    // and with it the verified state, until the new DF is made.
    if (uint32_t rc = SelectMF(mf)) return rc;
    if (uint32_t rc = VerifyDeviceAdmin()) return rc;
    if (!isDefault) {
        unsigned int size = 0;
        if (uint32_t rc = SelectEF(kMass0AppDirectory, &size)) return rc;
        std::vector<unsigned char> dir;
        if (uint32_t rc = BinaryRead(size, dir, NORMAL)) return rc;
        // A left-over DF behind a free entry (a creation cut short) goes; one the card keeps
        // under the owner's state is not the owner's (made by someone else with a delete right
        // of its own choosing), and its entry is passed over. DF 0x4F01 has no entry to say it
        // is free: the listing above found it absent, and it is never deleted here.
        for (size_t i = 0; (i + 1) * kMass0AppEntrySize <= dir.size() && free < 0; ++i) {
            std::string taken;
            if (mass0dir::EntryName(dir, i, taken)) continue;
            const uint32_t rc = DeleteDF(static_cast<uint16_t>(kMass0FirstAppDf + i));
            if (rc == SAR_OK || rc == SAR_FILE_NOT_EXIST)
                free = static_cast<int>(i);
            else if (rc != SAR_USER_NOT_LOGGED_IN)
                return rc;
        }
        if (free < 0) return SAR_MEMORYERR;
        df = static_cast<uint16_t>(kMass0FirstAppDf + free);
    }
    std::string dfName;
    if (uint32_t rc = CreateDF(df)) return rc;
    if (uint32_t rc = SelectDF(df, dfName)) return rc;
    std::string ref4 = mass0settings::Reference4Pin();
    uint32_t rc = CreateEF(kMass0EfKeyFile, kMass0KeyFile, 0x22, 0x22, 4096);
    if (rc == SAR_OK) rc = PINAdd(4, 0x0B, 0x12, 0x22, 5, ref4.c_str());
    if (rc == SAR_OK) rc = PINAdd(1, userPinTries, userPin);
    if (rc == SAR_OK) rc = PINAdd(0, adminPinTries, adminPin);
    if (rc == SAR_OK) rc = ActiveEF(kMass0KeyFile);
    if (rc == SAR_OK) rc = ActiveDF(df);
    if (rc == SAR_OK) rc = SelectMF(mf);
    if (rc == SAR_OK) rc = SelectDF(df, dfName);
    if (rc == SAR_OK) rc = PINVerify(adminPin, 0);
    if (rc == SAR_OK) rc = PINVerify(userPin, 1);
    if (rc == SAR_OK) rc = SelectMF(mf);
    if (rc == SAR_OK) rc = SelectDF(df, dfName);
    // Each file is activated after its first content, so that the card holds it to its rights.
    if (rc == SAR_OK) rc = CreateEF(kMass0EfTransparent, 0x4E01, 0x0F, 0x12, 64);
    if (rc == SAR_OK) rc = BinaryWrite(mass0dir::CreateAppInfoRecord(), NORMAL);
    if (rc == SAR_OK) rc = ActiveEF(0x4E01);
    if (rc == SAR_OK) rc = CreateEF(kMass0EfTransparent, 0x4E02, 0x0F, 0x11, 576);
    if (rc == SAR_OK) rc = BinaryWrite(std::vector<unsigned char>(576, 0), NORMAL);
    if (rc == SAR_OK) rc = ActiveEF(0x4E02);
    if (rc == SAR_OK) rc = CreateEF(kMass0EfTransparent, 0x5E00, 0x0F, 0x11, 704);
    if (rc == SAR_OK) rc = BinaryWrite(std::vector<unsigned char>(704, 0), NORMAL);
    if (rc == SAR_OK) rc = ActiveEF(0x5E00);
    SecureWipe(&ref4[0], ref4.size());
    // The directory entry last: until it is written the application is not listed, and a DF that
    // a creation cut short left is deleted by the next creation in the entry.
    if (rc == SAR_OK && !isDefault) rc = ListApplication(static_cast<size_t>(free), name);
    return rc;
}
