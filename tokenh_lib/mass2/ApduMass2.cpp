/*
 * Implements the Mass2 device-level operations. Each checks its arguments, and where needed the
 * calling process's owner login, before handing the work to a fresh CApduMgrMass2 bound to the
 * device. Card answers are checked for length before they are copied into the caller's blobs, and
 * buffers holding secrets are wiped afterwards. The owner's right is tested by asking the card to
 * delete an application of a name none of its applications has: a not-exists answer means the card
 * took the request. EndOwnerState sends a device authentication the card must refuse, then probes
 * again.
 */
#include "tokenh_lib/mass2/ApduMass2.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "algrithm/RSAKeyGen.h"
#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/Mass2KeyForms.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

namespace {

constexpr size_t kNameField = 32;
constexpr size_t kPinField = 16;

// A command manager bound to the device for one operation.
CApduMgrMass2 Manager(CUKeyMass2* device) {
    CApduMgrMass2 mgr;
    mgr.m_device = device;
    return mgr;
}

}  // namespace

CUKeyBase* CApduMass2::GetUKey() { return m_device; }

uint32_t CApduMass2::InitDev(const char* serialNumber) {
    if (!m_device) return SAR_FAIL;
    // A serial number the card's record cannot hold is refused before the key is asked anything.
    if (!serialNumber) return SAR_INVALIDPARAMERR;
    // A length equal to the field size passes, so the serial number may fill the whole field.
    if (std::strlen(serialNumber) > sizeof(Struct_cosDEVINFO::serialNumber)) return SAR_INDATALENERR;
    // The card refuses the command without device authentication; the owner is asked all the same.
    if (uint32_t rc = CheckOwnerRight()) return rc;
    return Manager(m_device).InitDev(serialNumber);
}

uint32_t CApduMass2::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                 Struct_ECCCIPHERBLOB* cipher) {
    // The sign is checked before the cast to unsigned, where -1 would become a huge count.
    if (!cipher || length < 0) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_FAIL;
    std::vector<unsigned char> image;
    uint32_t rc = Manager(m_device).ExtECCEncrypt(publicKey, data, static_cast<unsigned int>(length), image);
    if (rc != SAR_OK) return rc;
    // An SM2 ciphertext is as long as its plaintext; the caller's blob has room for no more.
    if (image.size() != mass2cmd::kCipherHeader + static_cast<size_t>(length)) return mass2cmd::kBadAnswer;
    std::memcpy(cipher, image.data(), image.size());
    return SAR_OK;
}

uint32_t CApduMass2::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                 unsigned char* out) {
    if (!cipher || !out) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_FAIL;
    // CipherLen is read once, before the call, and is the only size used: the blob is sent as
    // header plus CipherLen bytes and the answer is held to it.
    const size_t cipherLength = cipher->CipherLen;
    std::vector<unsigned char> plain;
    uint32_t rc = Manager(m_device).ExtECCDecrypt(privateKey, cipher, mass2cmd::kCipherHeader + cipherLength, plain);
    // SM2 plaintext is as long as its ciphertext, and the caller reports CipherLen bytes: a shorter
    // answer would leave the rest of `out` as it was.
    if (rc == SAR_OK && plain.size() != cipherLength) rc = mass2cmd::kBadAnswer;
    if (rc == SAR_OK && !plain.empty()) std::memcpy(out, plain.data(), plain.size());
    // The plaintext copy is wiped on every path, copied or not.
    SecureWipe(plain.data(), plain.size());
    return rc;
}

uint32_t CApduMass2::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                              Struct_ECCSIGNATUREBLOB* signature) {
    if (length < 0) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_FAIL;
    return Manager(m_device).ExtECCSign(privateKey, data, static_cast<unsigned int>(length), signature);
}

uint32_t CApduMass2::SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                Struct_ECCSIGNATUREBLOB* signature) {
    if (length < 0) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_FAIL;
    return Manager(m_device).ECCVerify(publicKey, data, static_cast<unsigned int>(length), signature);
}

uint32_t CApduMass2::RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                    Struct_RSAPRIVATEKEYBLOB* privateKey) {
    if (!publicKey || !privateKey) return SAR_INVALIDPARAMERR;
    // Nothing touches the card, so no device is needed here.
    return CRSAKeyGen::Generate(bits, publicKey, privateKey);
}

uint32_t CApduMass2::GenRandom(int length, std::vector<unsigned char>& out) {
    if (!m_device) return SAR_FAIL;
    // A zero or negative count appends nothing and succeeds.
    if (length <= 0) return SAR_OK;
    const int largest = m_device->GetCosDevInfo().maxDataLength;
    // With M = 250, (250 - 16) / 16 = 14, so a piece is 224 bytes. A request for 500 is then sent
    // as 224, 224 and 52. With M = 20, or with M = 0 (which gives -16), no piece is positive.
    const int piece = (largest - 16) / 16 * 16;
    CApduMgrMass2 mgr = Manager(m_device);
    int left = length;
    // Without a usable piece the loop would never end: the count then goes in one request.
    if (piece > 0) {
        while (left >= piece) {
            uint32_t rc = mgr.GenRandom(piece, out);
            if (rc != SAR_OK) return rc;
            left -= piece;
        }
    }
    // left is the remainder below one piece or, without a usable piece, the whole count.
    return left > 0 ? mgr.GenRandom(left, out) : SAR_OK;
}

uint32_t CApduMass2::WriteLabel(const char* label) {
    if (!label) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_FAIL;
    size_t n = std::strlen(label);
    // The label goes without its terminating NUL.
    if (!mass2cmd::FitsData(n)) return SAR_INDATALENERR;
    return Manager(m_device).SetLabel(label, static_cast<int>(n));
}

uint32_t CApduMass2::GetDeviceInfo(Struct_DEVINFO* info) {
    if (!info) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_FAIL;
    Struct_cosDEVINFO card;
    std::memset(&card, 0, sizeof(card));
    uint32_t rc = Manager(m_device).GetDevInfo(&card);
    // A failed read returns before the caller's record is touched.
    if (rc != SAR_OK) return rc;
    Struct_DEVINFO d;
    std::memset(&d, 0, sizeof(d));
    d.Version.major = card.version[0];
    d.Version.minor = card.version[1];
    std::memcpy(d.Manufacturer, card.manufacturer, sizeof(d.Manufacturer));
    std::memcpy(d.Issuer, card.issuer, sizeof(d.Issuer));
    SetDevInfoLabel(d, reinterpret_cast<const unsigned char*>(card.label), sizeof(card.label));
    std::memcpy(d.SerialNumber, card.serialNumber, sizeof(d.SerialNumber));
    d.HWVersion.major = card.hwVersion[0];
    d.HWVersion.minor = card.hwVersion[1];
    d.FirmwareVersion.major = card.fwVersion[0];
    d.FirmwareVersion.minor = card.fwVersion[1];
    d.AlgSymCap = card.algSymCap;
    d.AlgAsymCap = card.algAsymCap;
    d.AlgHashCap = card.algHashCap;
    d.DevAuthAlgId = card.devAuthAlgId;
    d.TotalSpace = card.totalSpace;
    d.FreeSpace = card.freeSpace;
    // The card reports one largest data length, and both buffer limits take it.
    d.MaxECCBufferSize = card.maxDataLength;
    d.MaxBufferSize = card.maxDataLength;
    std::memcpy(d.Reserved, card.reserved, sizeof(card.reserved));  // 54 bytes; the last 10 stay zero
    *info = d;
    return SAR_OK;
}

uint32_t CApduMass2::DevAuth(const unsigned char* data, unsigned int length) {
    // The length is checked before the device, so an oversized value is refused even without one.
    if (!mass2cmd::FitsData(length)) return SAR_INDATALENERR;
    if (!m_device) return SAR_FAIL;
    return Manager(m_device).DevAuth(0, data, static_cast<int>(length));
}

uint32_t CApduMass2::ChangeDevAuthKey(const unsigned char* key, unsigned int length) {
    if (!mass2cmd::FitsData(length)) return SAR_INDATALENERR;
    if (!m_device) return SAR_FAIL;
    // The calling process must hold the owner login itself; otherwise nothing is sent.
    if (!m_device->HoldsOwnerLogIn()) return SAR_USER_NOT_LOGGED_IN;
    return Manager(m_device).ChangeDevAuthKey(0, key, static_cast<int>(length));
}

uint32_t CApduMass2::CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                               unsigned int userPinTries, unsigned int createFileRights) {
    if (!name) return SAR_APPLICATION_NAME_INVALID;
    const size_t nameLength = std::strlen(name);
    // A 32-character name passes, while an empty one or one of 33 characters is refused.
    if (nameLength == 0 || nameLength > kNameField) return SAR_APPLICATION_NAME_INVALID;
    if (!adminPin || !userPin) return SAR_INVALIDPARAMERR;
    const size_t adminLength = std::strlen(adminPin), userLength = std::strlen(userPin);
    // A PIN field holds 16 bytes; a longer PIN would be cut to another one.
    if (adminLength > kPinField || userLength > kPinField) return SAR_PIN_LEN_RANGE;
    if (!m_device) return SAR_FAIL;
    if (!m_device->HoldsOwnerLogIn()) return SAR_USER_NOT_LOGGED_IN;
    Struct_cosAPPLICATIONINFO record;
    // Zeroing first leaves NUL bytes after the name and PINs in their fields.
    std::memset(&record, 0, sizeof(record));
    std::memcpy(record.name, name, nameLength);
    std::memcpy(record.adminPin, adminPin, adminLength);
    record.adminPinRetryCount = adminPinTries;
    std::memcpy(record.userPin, userPin, userLength);
    record.userPinRetryCount = userPinTries;
    record.createFileRights = createFileRights;
    record.param1 = 1;
    record.param2 = 3;
    record.param3 = 5;
    uint32_t rc = Manager(m_device).CreateApplication(&record);
    // The record holds both PINs in clear, so it is wiped whatever the card answered.
    SecureWipe(&record, sizeof(record));
    return rc;
}

uint32_t CApduMass2::EnumApp(char* names, unsigned int* size) {
    if (!m_device) return SAR_FAIL;
    return Manager(m_device).EnumApplication(names, size);
}

uint32_t CApduMass2::DeleteApp(const char* name) {
    if (!m_device) return SAR_FAIL;
    if (!m_device->HoldsOwnerLogIn()) return SAR_USER_NOT_LOGGED_IN;
    return Manager(m_device).DeleteApplication(name);
}

uint32_t CApduMass2::CheckOwnerRight() { return ProbeOwner(true); }

uint32_t CApduMass2::ProbeOwner(bool onlyWithApplications) {
    if (!m_device) return SAR_FAIL;
    CApduMgrMass2 mgr = Manager(m_device);
    unsigned int length = 0;
    // The first call, with no buffer, learns the list's size; the second fills it.
    if (uint32_t rc = mgr.EnumApplication(nullptr, &length)) return rc;
    // The extra NUL makes sure the parse below stops even if the card's list lacks a final
    // terminator.
    std::vector<char> list(length + 1, '\0');
    if (uint32_t rc = mgr.EnumApplication(list.data(), &length)) return rc;
    std::vector<std::string> names;
    // The list is names separated by NULs and ended by an empty name: "A\0BC\0\0" gives "A" and
    // "BC".
    for (size_t at = 0; at < length && list[at];) {
        names.emplace_back(&list[at]);
        at += names.back().size() + 1;
    }
    // A key with no applications needs no owner for this check, so nothing is probed.
    if (names.empty() && onlyWithApplications) return SAR_OK;
    // The owner's right is the caller's own authentication, not another program's state.
    if (onlyWithApplications && !m_device->HoldsOwnerLogIn()) return SAR_USER_NOT_LOGGED_IN;
    // A name that none of the key's applications has.
    std::string probe = "owner?";
    while (std::find(names.begin(), names.end(), probe) != names.end()) probe += '?';
    const uint32_t rc = mgr.DeleteApplication(probe.c_str());
    // Not-exists is the one answer that means the delete was allowed; every other code is passed
    // on as the card gave it.
    return rc == SAR_APPLICATION_NOT_EXISTS ? SAR_OK : rc;
}

uint32_t CApduMass2::EndOwnerState() {
    // With false, ProbeOwner skips both shortcuts and asks the card itself whether the state
    // stands.
    uint32_t rc = ProbeOwner(false);
    // The state is already absent, so nothing is sent and no try is spent.
    if (rc == SAR_USER_NOT_LOGGED_IN) return SAR_OK;
    if (rc != SAR_OK) return rc;
    // An authentication value the key refuses: random bytes, after the card's random that the
    // command answers.
    CApduMgrMass2 mgr = Manager(m_device);
    std::vector<unsigned char> random;
    unsigned char refused[16] = {};
    rc = mgr.GenRandom(8, random);
    if (rc == SAR_OK && !SecureRandomFill(refused, sizeof(refused))) rc = SAR_GENRANDERR;
    // The refusal is expected, so its answer is ignored; only the probe afterwards decides the
    // result.
    if (rc == SAR_OK) (void)mgr.DevAuth(0, refused, sizeof(refused));
    SecureWipe(refused, sizeof(refused));
    // A failed random fetch or fill returns before the second probe, and no authentication was
    // sent.
    if (rc != SAR_OK) return rc;
    rc = ProbeOwner(false);
    // A card that keeps the state through a refused authentication leaves no way to end it.
    if (rc == SAR_OK) return kOwnerStateStands;
    return rc == SAR_USER_NOT_LOGGED_IN ? SAR_OK : rc;
}
