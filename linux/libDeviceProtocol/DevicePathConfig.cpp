/*
 * Holds the process's one device-name setting and registers fork handlers that take its mutex
 * before a fork and release it afterwards, so no fork lands mid-update.
 */
#include "linux/libDeviceProtocol/DevicePathConfig.h"

#include "util/ForkHandlers.h"
#include "util/UnloadDestroyed.h"

namespace {

UnloadDestroyed<CDevicePathConfig> s_deviceConfig;

void LockForFork() { g_deviceConfig.LockForFork(); }
void UnlockAfterFork() { g_deviceConfig.UnlockAfterFork(); }
[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(forkhandlers::kDevicePath, {&LockForFork, &UnlockAfterFork, &UnlockAfterFork}), true);

}  // namespace

CDevicePathConfig& g_deviceConfig = s_deviceConfig.object;
