/*
 * Builds and serves a Mass1 key. WireMass1 creates the device and installs its transmitter, APDU
 * exchanger, key, hash and application factories and behavior, each bound to the new device. At
 * connect, LoadDeviceInfo reads the token information through the application command group. It
 * appends the trimmed label to the caller's buffer and keeps the trimmed serial number under a
 * mutex, which GetSerailNumber copies out. MakeVersion parses the node's revision string into the
 * version bytes.
 */
#include "tokenh_lib/mass1/UKeyMass1.h"

#include <cstdlib>
#include <cstring>

#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"
#include "tokenh_lib/device/FamilySelection.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass1/BehavorUKeyMass1.h"
#include "tokenh_lib/mass1/TransmitMass1.h"
#include "util/ErrorCodes.h"

namespace {

// Trailing blanks, tabs, line feeds, vertical tabs, form feeds and carriage returns go; NULs stay.
size_t TrimmedLength(const char* field, size_t n) {
    while (n > 0 && std::strchr(" \t\n\v\f\r", field[n - 1]) && field[n - 1] != '\0') --n;
    return n;
}

// The decimal number at the start of `s`, 0 when none (and the position after it).
unsigned DecimalAt(const char*& s) {
    unsigned v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + static_cast<unsigned>(*s++ - '0');
    return v;
}

}  // namespace

CUKeyMass1::CUKeyMass1() : m_apdu(new CApduMass1(this)) {}

CUKeyMass1::~CUKeyMass1() = default;

uint32_t CUKeyMass1::LoadDeviceInfo(std::vector<unsigned char>& label) {
    _YVK_TOKEN_INFO info;
    uint32_t rc = m_app.GetTokenInfo(this, &info);
    if (rc != SAR_OK) return rc;
    label.insert(label.end(), info.label, info.label + TrimmedLength(info.label, sizeof(info.label)));
    std::lock_guard<std::mutex> g(m_serialMutex);
    m_serial.assign(info.serialNumber, TrimmedLength(info.serialNumber, sizeof(info.serialNumber)));
    return SAR_OK;
}

const char* CUKeyMass1::GetSerailNumber() const {
    std::lock_guard<std::mutex> g(m_serialMutex);
    // The copy lives in the object, so the returned pointer outlives the lock; the next call
    // overwrites it.
    m_serialOut = m_serial;
    return m_serialOut.c_str();
}

uint32_t CUKeyMass1::MakeVersion() {
    char revision[8] = {0};
    if (checkdev01(getDevName().c_str(), revision) != 1) return SAR_FAIL;
    // checkdev01 must answer 1, and the last byte is forced to NUL so the parse below cannot run
    // past the buffer.
    revision[sizeof(revision) - 1] = '\0';
    const char* p = revision;
    UKeyVersion v;
    v.hwMajor = 0;
    // For a revision of "2.15", hwMinor becomes 2, p stops on the '.', and fwMinor becomes 15.
    v.hwMinor = static_cast<uint8_t>(DecimalAt(p));
    // A revision without a '.' has no firmware number.
    if (*p == '.') {
        ++p;
        v.fwMinor = static_cast<uint8_t>(DecimalAt(p));
    }
    v.fwMajor = 0;
    SetVersion(v);
    return SAR_OK;
}

CUKeyBase* WireMass1(const char*) {
    CUKeyMass1* device = new CUKeyMass1();
    device->SetTransmit(new TransmitMass1(device));
    device->SetApduTransmit(new CApduTransmitBase());
    device->SetFactoryKeySymm(new FactoryKeySymmMass0(device));
    device->SetFactoryHash(new FactoryHashMass0(device));
    device->SetFactoryUKey(new FactoryUKey1(device));
    device->SetBehavor(new BehavorUKeyMass1(device));
    return device;
}
