#include "linux/libDeviceProtocol/DevicePathConfig.h"

CDevicePathConfig g_deviceConfig;
