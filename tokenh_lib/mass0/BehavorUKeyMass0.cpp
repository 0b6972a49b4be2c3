/*
 * Device information comes from the bound command set.
 */
#include "tokenh_lib/mass0/BehavorUKeyMass0.h"

uint32_t BehavorGetDeviceInfoMass0::GetDeviceInfo(Struct_DEVINFO* info) {
    return DeviceInfoFromCommandSet(m_commandSet, info);
}
