#pragma once
#include <atomic>

#include "include/pkcs11.h"
#include "linux/CallWaits.h"
#include "util/UnloadGate.h"

// State and constants of the PKCS#11 module as a whole.

// Set by C_Initialize, cleared by C_Finalize. Read without the module lock by the functions
// that take none (C_GetInfo, C_WaitForSlotEvent).
extern std::atomic<bool> g_bInitialized;

// The fork generation (util/ForkHandlers.h) of the process whose C_Initialize set g_bInitialized.
// A child forked after it finds the flag set and the module as its parent left it (usable without
// the event thread); its own C_Initialize, which PKCS#11 asks of it, starts the module afresh.
extern std::atomic<unsigned> g_p11InitGeneration;
// For that C_Initialize: the module forgets its parent's sessions, tokens and keys, without
// closing them (Pkcs11_Globals.cpp).
void P11ForgetParentsModule();

// The module's slots have the fixed ids 0x100 to 0x105.
constexpr CK_SLOT_ID kP11FirstSlotId = 0x100;
constexpr CK_ULONG kP11SlotCount = 6;
inline bool P11SlotIdValid(CK_SLOT_ID id) { return id - kP11FirstSlotId < kP11SlotCount; }

// The library information C_GetInfo hands out: version 2.1, blank-padded manufacturer and
// description texts, flags 0, library version 1.0.
const CK_INFO& P11LibraryInfo();

// The function list C_GetFunctionList hands out: version 2.0, the 68 functions in the
// standard order.
CK_FUNCTION_LIST_PTR P11FunctionList();

// A PKCS#11 function's pass through the library's objects (util/UnloadGate.h), held for the whole
// call. A call that comes after those objects went (while the program exits, from a thread or an
// exit handler that runs after the library's own) is turned away: the pass throws CP11Unloaded,
// and the function answers CKR_CRYPTOKI_NOT_INITIALIZED (P11ExceptionResult). The call's waits for
// named locks last 61 seconds in all (linux/CallWaits.h).
struct CP11Unloaded {};
class CP11Pass {
public:
    CP11Pass() {
        if (!m_pass) throw CP11Unloaded();
    }

private:
    unloadgate::CPass m_pass;
    CCallWaits m_waits;
};

// The result code of the exception being handled, for the catch (...) of an exported function:
// an operation a class does not offer gives CKR_FUNCTION_NOT_SUPPORTED, a lack
// of memory CKR_HOST_MEMORY, a call after the library's objects went (CP11Unloaded)
// CKR_CRYPTOKI_NOT_INITIALIZED, anything else CKR_FUNCTION_FAILED.
CK_RV P11ExceptionResult();
