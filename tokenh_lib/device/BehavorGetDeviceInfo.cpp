/*
 * Reads device information through the command set a device holds. A null device, or one holding
 * no command set, gives SAR_FAIL.
 */
#include "tokenh_lib/device/BehavorGetDeviceInfo.h"

#include "tokenh_lib/apdu/ApduBase.h"
#include "tokenh_lib/device/CommandSetDevice.h"
#include "util/ErrorCodes.h"

uint32_t DeviceInfoFromCommandSet(CApduBase* commandSet, Struct_DEVINFO* info) {
    if (!commandSet) return SAR_FAIL;
    return commandSet->GetDeviceInfo(info);
}

uint32_t BehavorGetDeviceInfoOfDevice::GetDeviceInfo(Struct_DEVINFO* info) {
    return DeviceInfoFromCommandSet(CommandSetOfDevice(m_device), info);
}
