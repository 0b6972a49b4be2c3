#include "tokenh_lib/mass1/ApduMass1.h"

#include <algorithm>
#include <string>
#include <vector>

#include "algrithm/des.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1Device.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "tokenh_lib/mass1/Mass1Cipher.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "tokenh_lib/mass1/UKeyMass1.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

CUKeyBase* CApduMass1::GetUKey() { return m_device; }

uint32_t CApduMass1::InitDev(const char* serialNumber) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    // The card erases its master file for anyone its delete right lets: a key that holds an
    // application is erased only for its owner.
    if (uint32_t rc = CheckOwnerRight()) return rc;
    UKeyVersion v = m_device->GetVersion();
    Struct_VERSION hw{v.hwMajor, v.hwMinor}, fw{v.fwMajor, v.fwMinor};
    return CApduMgrMass1Device::InitDev(m_device, hw, fw, serialNumber, nullptr);
}

uint32_t CApduMass1::GenRandom(int length, std::vector<unsigned char>& out) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    if (length > 128) return SAR_BUFFER_TOO_SMALL;
    if (length <= 0) return SAR_OK;
    unsigned char buf[128] = {0};
    uint32_t rc = m_device->GetApduApp().GenRandom(m_device, buf, static_cast<ULONG>(length));
    if (rc == SAR_OK) out.insert(out.end(), buf, buf + length);
    SecureWipe(buf, sizeof(buf));
    return rc;
}

uint32_t CApduMass1::WriteLabel(const char* label) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    return m_device->GetApduApp().WriteLabel(m_device, label);
}

uint32_t CApduMass1::GetDeviceInfo(Struct_DEVINFO* info) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1Device::GetDeviceInfo(m_device, info);
}

uint32_t CApduMass1::DevAuth(const unsigned char* data, unsigned int length) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    const uint32_t rc = m_device->GetApduApp().DevAuth(m_device, data, length);
    // The master file's key file of a key laid out by an earlier version has room that anyone
    // could fill with a key of his own; the owner's first authentication here fills it (once it
    // is full, for the life of this device object, nothing more is sent).
    if (rc == SAR_OK && !m_masterKeyFileFull)
        m_masterKeyFileFull = CApduMgrMass1Device::FillKeyFileRoom(m_device) == SAR_OK;
    return rc;
}

uint32_t CApduMass1::ChangeDevAuthKey(const unsigned char* key, unsigned int length) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    if (!m_device->HoldsOwnerLogIn()) return SAR_USER_NOT_LOGGED_IN;
    return m_device->GetApduApp().ChangeDevAuthKey(m_device, key, length);
}

uint32_t CApduMass1::CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                               unsigned int userPinTries, unsigned int createFileRights) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    if (!m_device->HoldsOwnerLogIn()) return SAR_USER_NOT_LOGGED_IN;
    if (uint32_t rc = m_device->GetApduApp().CheckOwnerState(m_device)) return rc;
    return CApduMgrMass1Device::CreateApp(m_device, name, adminPin, adminPinTries, userPin, userPinTries,
                                          createFileRights, CApduMgrMass1Device::AppDfSize(name));
}

uint32_t CApduMass1::EnumApp(char* names, unsigned int* size) {
    if (!m_device || !size) return SAR_INVALIDPARAMERR;
    ULONG len = *size;
    uint32_t rc = m_device->GetApduApp().EnumApp(m_device, names, &len);
    *size = len;
    return rc;
}

uint32_t CApduMass1::DeleteApp(const char* name) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    // The card takes the owner's state of any process: the caller's own is asked for.
    if (!m_device->HoldsOwnerLogIn()) return SAR_USER_NOT_LOGGED_IN;
    return m_device->GetApduApp().DeleteApp(m_device, name);
}

uint32_t CApduMass1::CheckOwnerRight() {
    if (!m_device) return SAR_INVALIDPARAMERR;
    return m_device->GetApduApp().CheckOwnerRight(m_device, m_device->HoldsOwnerLogIn());
}

uint32_t CApduMass1::EndOwnerState() {
    if (!m_device) return SAR_INVALIDPARAMERR;
    uint32_t rc = CApduMgrMass1::SelectFile(m_device, kMass1MfId);
    // A key without a master file holds no state of its.
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    if (rc == SAR_OK) rc = CApduMgrMass1PIN().ClearStatus(m_device);
    // Whatever a PIN gave in a directory below ended with the select.
    m_device->SecurityStateEnded();
    return rc;
}

uint32_t CApduMass1::LaidOutDevAuthValue(const std::vector<unsigned char>& random, std::vector<unsigned char>& value) {
    if (random.size() != 8) return SAR_INVALIDPARAMERR;
    std::string keyHex = Mass1Settings::DevAuthKeyHex();
    std::vector<unsigned char> key;
    const bool usable = Mass1Unhex(keyHex, key) && key.size() == 16;
    Mass1WipeText(keyHex);
    if (!usable) {
        SecureWipe(key.data(), key.size());
        return SAR_FAIL;
    }
    unsigned char block[8];
    std::copy(random.begin(), random.end(), block);
    DES_C_DDES(key.data(), block, true);
    value.assign(block, block + sizeof(block));
    SecureWipe(block, sizeof(block));
    SecureWipe(key.data(), key.size());
    return SAR_OK;
}
