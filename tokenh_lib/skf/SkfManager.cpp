/*
 * Decides under which lock a held key's operation runs, and reports whether it ran.
 */
#include "tokenh_lib/skf/SkfManager.h"

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/object/PkcsBase.h"

namespace skf {

uint32_t OnHeldKey(CPkcsBase* key, const std::function<uint32_t(CObjectContainerBase* holder)>& op, bool* reached) {
    // ran records whether the chosen lock and checks let op through.
    bool ran = false;
    const auto run = [&](CObjectContainerBase* holder) -> uint32_t {
        ran = true;
        return op(holder);
    };
    uint32_t rc;
    // An application's key is used under its open holding container, or else under the application
    // itself.
    if (CApplicationBase* app = ApplicationOf(key)) {
        const ContainerUse use = ContainerUse::Held(key);
        if (CObjectRef<CObjectContainerBase> holder = CObjectContainerBase::HolderOf(key)) {
            rc = OnKeyFor<CObjectContainerBase>(HandleOf(holder.get()), use,
                                                [&](CObjectContainerBase& c) { return run(&c); });
        } else {
            rc = OnKeyFor<CApplicationBase>(HandleOf(app), use, [&](CApplicationBase&) { return run(nullptr); });
        }
    } else if (const CUKeyBase* device = key->GetUKey()) {
        // A device gone or of the wrong class answers SAR_INVALIDHANDLEERR.
        rc = WithLocked<CUKeyBase>(
            HandleOf(device), [&](CUKeyBase&) { return run(nullptr); }, SAR_INVALIDHANDLEERR);
    } else {
        // A key of neither an application nor a device runs without any lock.
        rc = run(nullptr);
    }
    if (reached) *reached = ran;
    return rc;
}

}  // namespace skf
