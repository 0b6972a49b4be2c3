// The slot list and the session list of the module, built when the library loads and destroyed
// when it unloads with no call inside it (util/UnloadDestroyed.h): a program that exits while its
// threads call PKCS#11 functions never has them destroyed under those threads. The event thread's
// controller and the module's locks are built before them (linux/BaseObject.cpp,
// Pkcs11_ThreadControl.cpp) and so outlive them; the event thread is stopped before any of them
// goes (Pkcs11_ThreadControl.cpp).
#include "libPkcs11/Pkcs11_Module.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"
#include "util/ForkHandlers.h"
#include "util/UnloadDestroyed.h"

namespace {

UnloadDestroyed<CPkcsSlotList> s_slotList;
UnloadDestroyed<CPkcsSessionList> s_sessionList;

}  // namespace

CPkcsSlotList& g_p11_slotlist = s_slotList.object;
CPkcsSessionList& g_p11_sessionList = s_sessionList.object;

namespace {

// The module's locks may be held across device commands (the module lock itself is made afresh in
// the child beside the registry, linux/BaseObject.cpp): a fork does not wait for them, and a child
// forked while a thread of its parent held one finds it free.
void FreeInChild() {
    g_p11_ThreadControl.ResetInForkedChild();
    g_p11_sessionList.ResetInForkedChild();
    g_p11_slotlist.ResetInForkedChild();
}
[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(forkhandlers::kRegistry, {nullptr, nullptr, &FreeInChild}), true);

}  // namespace

void P11ForgetParentsModule() {
    g_p11_sessionList.ForgetEverySession();
    g_p11_slotlist.ForgetEveryToken();
    g_p11_ThreadControl.Thread().ForgetEveryDevice();
}
