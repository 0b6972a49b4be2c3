/*
 * Holds the state of a connected Mass2 key and the wiring that makes one. MakeVersion_ reads the
 * card information record and keeps it. LoadDeviceInfo then takes the label and serial number from
 * it, trimmed. The record, serial and device-authentication key are shared behind one mutex.
 */
#include "tokenh_lib/mass2/UKeyMass2.h"

#include <cstring>

#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"
#include "tokenh_lib/device/FamilySelection.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/ApduTransmitMass2.h"
#include "tokenh_lib/mass2/BehavorUKeyMass2.h"
#include "tokenh_lib/mass2/DeviceFactoriesMass2.h"
#include "tokenh_lib/mass2/TransmitMass2.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Trailing blanks, tabs, line feeds, vertical tabs, form feeds, carriage returns and NULs go.
size_t TrimmedLength(const char* field, size_t n) {
    while (n > 0 && (field[n - 1] == '\0' || std::strchr(" \t\n\v\f\r", field[n - 1]))) --n;
    return n;
}

}  // namespace

// Zeroing the record makes GetCosDevInfo answer all zero before the first successful read.
CUKeyMass2::CUKeyMass2() : m_apdu(new CApduMass2(this)) { std::memset(&m_cosInfo, 0, sizeof(m_cosInfo)); }

// The authentication key is wiped before its storage is freed.
CUKeyMass2::~CUKeyMass2() { SecureWipe(m_devAuthKey.data(), m_devAuthKey.size()); }

uint32_t CUKeyMass2::MakeVersion_() {
    Struct_cosDEVINFO record;
    std::memset(&record, 0, sizeof(record));
    CApduMgrMass2 mgr;
    mgr.m_device = this;
    // The card is read without holding the state mutex. On failure, the record kept before stays
    // unchanged.
    uint32_t rc = mgr.GetDevInfo(&record);
    if (rc != SAR_OK) return rc;
    {
        std::lock_guard<std::mutex> g(m_stateMutex);
        m_cosInfo = record;
    }
    UKeyVersion v;
    v.hwMajor = record.hwVersion[0];
    v.hwMinor = record.hwVersion[1];
    v.fwMajor = record.fwVersion[0];
    v.fwMinor = record.fwVersion[1];
    SetVersion(v);
    return SAR_OK;
}

uint32_t CUKeyMass2::LoadDeviceInfo(std::vector<unsigned char>& label) {
    uint32_t rc = MakeVersion_();
    if (rc != SAR_OK) return rc;
    std::lock_guard<std::mutex> g(m_stateMutex);
    const char* l = m_cosInfo.label;
    // For example, a label field of "Token" followed by blanks and NULs becomes the five bytes
    // "Token".
    label.insert(label.end(), l, l + TrimmedLength(l, sizeof(m_cosInfo.label)));
    m_serial.assign(m_cosInfo.serialNumber, TrimmedLength(m_cosInfo.serialNumber, sizeof(m_cosInfo.serialNumber)));
    return SAR_OK;
}

const char* CUKeyMass2::GetSerailNumber() const {
    std::lock_guard<std::mutex> g(m_stateMutex);
    // The copy lives in a member, so the returned pointer stays valid after the lock is released,
    // until the next call.
    m_serialOut = m_serial;
    return m_serialOut.c_str();
}

Struct_cosDEVINFO CUKeyMass2::GetCosDevInfo() const {
    std::lock_guard<std::mutex> g(m_stateMutex);
    return m_cosInfo;
}

void CUKeyMass2::SetDevAuthKey(const unsigned char* key, unsigned int length) {
    std::lock_guard<std::mutex> g(m_stateMutex);
    // The old key bytes are wiped before they are dropped; a null key or zero length leaves the
    // key empty.
    SecureWipe(m_devAuthKey.data(), m_devAuthKey.size());
    m_devAuthKey.clear();
    if (key && length) m_devAuthKey.assign(key, key + length);
}

void CUKeyMass2::GetDevAuthKey(std::vector<unsigned char>& out) const {
    std::lock_guard<std::mutex> g(m_stateMutex);
    out.insert(out.end(), m_devAuthKey.begin(), m_devAuthKey.end());
}

// The name argument is not used. Each behaviour and factory is given the new device, and the
// caller owns the result.
CUKeyBase* WireMass2(const char*) {
    CUKeyMass2* device = new CUKeyMass2();
    device->SetTransmit(new TransmitMass2(device));
    device->SetApduTransmit(new CApduTransmitMass2());
    device->SetFactoryKeySymm(new FactoryKeySymmMass2(device));
    device->SetFactoryHash(new FactoryHashMass2(device));
    device->SetFactoryUKey(new FactoryUKey2(device));
    device->SetBehavor(new BehavorUKeyMass2(device));
    return device;
}
