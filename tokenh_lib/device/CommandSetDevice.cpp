/*
 * Finds a device's command set by checking whether the device object also implements
 * ICommandSetDevice.
 */
#include "tokenh_lib/device/CommandSetDevice.h"

#include "tokenh_lib/device/UKeyBase.h"

CApduBase* CommandSetOfDevice(CUKeyBase* device) {
    const ICommandSetDevice* holder = dynamic_cast<const ICommandSetDevice*>(device);
    return holder ? holder->GetApdu() : nullptr;
}
