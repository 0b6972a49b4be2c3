// The Mass0 rows of the family selection: each builds the device class of its variant and wires
// its frame transport, APDU exchanger, factories, application factory and device behaviour.
#include "linux/libDeviceProtocol/PCIEGetPath.h"
#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"
#include "tokenh_lib/device/FamilySelection.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass0/BehavorUKeyMass0.h"
#include "tokenh_lib/mass0/TransmitMass0ZQW.h"
#include "tokenh_lib/mass0/TransmitMass0ZQWSlot.h"
#include "tokenh_lib/mass0/UKeyMass0.h"

namespace {

// The parts every Mass0 variant shares. The behaviour is bound to the device's own command set,
// which the device object creates and owns.
void WireCommon(CUKeyMass0ZQWBase* device) {
    device->SetApduTransmit(new CApduTransmitBase());
    device->SetFactoryKeySymm(new FactoryKeySymmMass0(device));
    device->SetFactoryHash(new FactoryHashMass0(device));
    device->SetBehavor(new BehavorUKeyMass0(device->GetApduMass0()));
}

}  // namespace

CUKeyBase* WireMass0Usb(const char*) {
    auto* device = new CUKeyMass0ZQWZQW();
    device->SetTransmit(new TransmitMass0ZQW(device));
    WireCommon(device);
    device->SetFactoryUKey(new FactoryUKey0ZQW(device));
    return device;
}

CUKeyBase* WireMass0Slot(const char*) {
    auto* device = new CUKeyMass0ZQWSlot("SLOT");
    // The PCIe card's node is looked up once, now; without one every exchange fails.
    char path[1024] = {};
    const char* found = CPCIEGetPath::GetPath(path, sizeof(path));
    if (found && found[0]) {
        device->SetTransmit(new TransmitMass0ZQWSlot(device));
    } else {
        device->SetTransmit(new TransmitMass0ZQWJMCI(device));
    }
    WireCommon(device);
    device->SetFactoryUKey(new FactoryUKey0ZQWSlot(device));
    return device;
}

CUKeyBase* WireMass0SPCIE(const char*) {
    auto* device = new CUKeyMass0ZQWSlot("SPCIE");
    device->SetTransmit(new TransmitMass0ZQWSPCIE(device));
    WireCommon(device);
    device->SetFactoryUKey(new FactoryUKey0ZQWSlot(device));
    return device;
}
