/*
 * Gives the file-based family a fixed identity and assembles one device of that family. WireMass3
 * allocates a CUKeyMass3 and attaches, through its setters, a transmit object that refuses every
 * exchange, a base APDU transmitter, Mass0 symmetric-key and hash factories, the family-3
 * application factory and the family's behaviour object; all but the APDU transmitter are built
 * with a pointer back to the device. The label, serial number and version come from constants, and
 * GetFolder derives a directory from the device name.
 */
#include "tokenh_lib/mass3/UKeyMass3.h"

#include <algorithm>
#include <cstring>

#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/FamilySelection.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass3/BehavorUKeyMass3.h"
#include "tokenh_lib/mass3/TransmitMass3.h"
#include "util/ErrorCodes.h"

namespace {

const char kLabel[] = "PFX device, no label";
const char kSerial[] = "PFX device, no serail number";
// The prefix a .PFX device name carries before the file's path, as in "PFX:/home/u/key.pfx".
constexpr size_t kPrefixLength = 4;

}  // namespace

uint32_t CUKeyMass3::LoadDeviceInfo(std::vector<unsigned char>& label) {
    // Appends without clearing, so any bytes already in the label stay in front, and no
    // terminating zero is added.
    label.insert(label.end(), kLabel, kLabel + std::strlen(kLabel));
    return SAR_OK;
}

const char* CUKeyMass3::GetSerailNumber() const { return kSerial; }

uint32_t CUKeyMass3::MakeVersion() {
    UKeyVersion v;
    v.fwMajor = 1;
    SetVersion(v);
    return SAR_OK;
}

std::string CUKeyMass3::GetFolder() const {
    std::string name = getDevName();
    // std::min keeps substr in range: a name shorter than 4 characters, such as "PFX", leaves only
    // the backslash.
    return name.substr(std::min(kPrefixLength, name.size())) + "\\";
}

CUKeyBase* WireMass3(const char*) {
    CUKeyMass3* device = new CUKeyMass3();
    device->SetTransmit(new TransmitMass3(device));
    device->SetApduTransmit(new CApduTransmitBase());
    device->SetFactoryKeySymm(new FactoryKeySymmMass0(device));
    device->SetFactoryHash(new FactoryHashMass0(device));
    device->SetFactoryUKey(new FactoryUKey3(device));
    device->SetBehavor(new BehavorUKeyMass3(device));
    return device;
}
