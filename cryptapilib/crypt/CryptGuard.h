#pragma once
#include <new>

#include "include/cryptapi.h"
#include "linux/CallWaits.h"
#include "linux/CallerReferences.h"
#include "util/ErrorCodes.h"
#include "util/TextException.h"
#include "util/UnloadGate.h"

// Runs the work of a Crypt export and turns any exception into a result code, so that none
// crosses the interface: an operation a class does not offer (CTextException) is the
// not-supported code, exhausted memory the SKF memory code, anything else the unknown-error code.
// The SKF handles the work opens and closes are the Crypt interface's own (CCallerScope): a
// program that closes its handles of the same objects too often never takes them. The work holds
// a pass through the library's objects (util/UnloadGate.h); work that comes after they went
// (while the program exits) is not run and answers the SKF failure code. Its waits for named
// locks last 61 seconds in all (linux/CallWaits.h).
template <class Work>
int CryptGuarded(Work&& work) noexcept {
    const unloadgate::CPass pass;
    if (!pass) return static_cast<int>(SAR_FAIL);
    const CCallWaits waits;
    const CCallerScope crypt(HandleCaller::CryptInterface);
    try {
        return static_cast<int>(work());
    } catch (const CTextException&) {
        return static_cast<int>(SAR_NOTSUPPORTYETERR);
    } catch (const std::bad_alloc&) {
        return static_cast<int>(SAR_MEMORYERR);
    } catch (...) {
        return static_cast<int>(SAR_UNKNOWNERR);
    }
}

// The Crypt code for an output buffer that is too small, for the exports whose SKF call writes
// the output and stores the needed size (the SKF call answers its own code for it).
inline int CryptSizedResult(int rc) noexcept {
    return rc == static_cast<int>(SAR_BUFFER_TOO_SMALL) ? CRYPT_ERR_BUFFER_TOO_SMALL : rc;
}
