// The slot list and the session list of the module, built when the library loads and destroyed
// when it unloads. The event thread's controller and the module's locks are built before them
// (linux/BaseObject.cpp, Pkcs11_ThreadControl.cpp) and so outlive them.
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"
#include "util/ForkHandlers.h"

CPkcsSlotList g_p11_slotlist;
CPkcsSessionList g_p11_sessionList;

namespace {

// Destroyed first: a program that unloads the library (or exits) without C_Finalize has its event
// thread stopped before the lists the thread works on go.
struct StopEventThreadAtUnload {
    ~StopEventThreadAtUnload() { g_p11_ThreadControl.StopThread(); }
} g_stopEventThreadAtUnload;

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
