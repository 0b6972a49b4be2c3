#include "libPkcs11/Pkcs11_ModuleLock.h"

#include "linux/LoadOrder.h"
#include "util/ForkHandlers.h"
#include "util/UnloadDestroyed.h"

namespace {

__attribute__((init_priority(loadorder::kP11ModuleLock))) UnloadDestroyed<CCriticalSectionObject> s_moduleLock;

// The module lock is held across device commands, so a fork does not wait for it: the child,
// where no thread holds it, makes it afresh.
void FreeInChild() { g_p11_cs.ResetInForkedChild(); }
[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(forkhandlers::kP11ModuleLock, {nullptr, nullptr, &FreeInChild}), true);

}  // namespace

CCriticalSectionObject& g_p11_cs = s_moduleLock.object;
