#include "linux/libDeviceProtocol/DevicePathConfig.h"

#include "util/ForkHandlers.h"

CDevicePathConfig g_deviceConfig;

namespace {

void LockForFork() { g_deviceConfig.LockForFork(); }
void UnlockAfterFork() { g_deviceConfig.UnlockAfterFork(); }
[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(forkhandlers::kDevicePath, {&LockForFork, &UnlockAfterFork, &UnlockAfterFork}), true);

}  // namespace
