#include "tokenh_lib/device/BehavorGetDeviceInfo.h"

#include "tokenh_lib/apdu/ApduBase.h"
#include "tokenh_lib/device/CommandSetDevice.h"
#include "util/ErrorCodes.h"

namespace {

uint32_t FromCommandSet(CApduBase* commandSet, Struct_DEVINFO* info) {
    if (!commandSet) return SAR_FAIL;
    return commandSet->GetDeviceInfo(info);
}

}  // namespace

uint32_t BehavorGetDeviceInfoMass0::GetDeviceInfo(Struct_DEVINFO* info) { return FromCommandSet(m_commandSet, info); }

uint32_t BehavorGetDeviceInfoOfDevice::GetDeviceInfo(Struct_DEVINFO* info) {
    return FromCommandSet(CommandSetOfDevice(m_device), info);
}
