// Session-key and encryption exports of the SKF interface, and SKF_CloseHandle, which ends every
// kind of handle.
#include "include/skf.h"
#include "linux/BaseObject.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

ULONG SKF_CloseHandle(HANDLE hHandle) {
    SKF_LOG(SkfLogLine("SKF_CloseHandle").ptr(", hHandle = ", hHandle));
    // An unknown handle is not an error: there is nothing left to release.
    (void)skf::Guarded([&] { return CBaseObject::CloseHandle(skf::HandleValue(hHandle)); });
    SKF_LOG(SkfLogLine("SKF_CloseHandle").label(", exit"));
    return SAR_OK;
}
