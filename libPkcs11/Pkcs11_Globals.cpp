// The slot list and the session list of the module, built when the library loads and destroyed
// when it unloads. The event thread's controller and the module's locks are built before them
// (linux/BaseObject.cpp, Pkcs11_ThreadControl.cpp) and so outlive them.
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"

CPkcsSlotList g_p11_slotlist;
CPkcsSessionList g_p11_sessionList;

namespace {

// Destroyed first: a program that unloads the library (or exits) without C_Finalize has its event
// thread stopped before the lists the thread works on go.
struct StopEventThreadAtUnload {
    ~StopEventThreadAtUnload() { g_p11_ThreadControl.StopThread(); }
} g_stopEventThreadAtUnload;

}  // namespace
