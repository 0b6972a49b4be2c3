#pragma once
#include <cstdint>
#include <functional>
#include <new>

#include "linux/BaseObject.h"
#include "linux/CallWaits.h"
#include "tokenh_lib/app/AppKeyLock.h"
#include "util/ErrorCodes.h"
#include "util/TextException.h"
#include "util/UnloadGate.h"

class CObjectContainerBase;
class CPkcsBase;

// The pieces every SKF export and manager shares: the result of an operation that threw, the
// object lock held for one call, and the lookup of a handle with a reference taken.
//
// A manager's call says by its name what it holds while `op` runs: `WithObject` a reference to the
// object only, `WithLocked` its lock as well, `OnKey` and `OnKeyFor` the lock and the
// application's directory on the key. A manager's own wrappers (which fix the class or add a step
// after the operation) keep these names.
namespace skf {

// Runs one operation and turns whatever it throws into a result code: an operation that the
// object model does not offer (its plain-text exception) 0x0A000003, exhausted memory 0x0A00000E,
// anything else 0x0A000001. The operation holds a pass through the library's objects
// (util/UnloadGate.h); one that comes after they went (while the program exits) is not run and
// answers 0x0A000001. Its waits for named locks last 61 seconds in all (linux/CallWaits.h).
template <class F>
uint32_t Guarded(F&& op) noexcept {
    const unloadgate::CPass pass;
    if (!pass) return SAR_FAIL;
    const CCallWaits waits;
    try {
        return static_cast<uint32_t>(op());
    } catch (const CTextException&) {
        return SAR_NOTSUPPORTYETERR;
    } catch (const std::bad_alloc&) {
        return SAR_MEMORYERR;
    } catch (...) {
        return SAR_FAIL;
    }
}

// The handle as the registry knows it (handles are 32-bit numbers carried in a pointer-sized
// value).
inline uintptr_t HandleValue(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }
inline void* HandleOf(const CBaseObject* obj) { return reinterpret_cast<void*>(CBaseObject::GetSafeHandle(obj)); }

// The answer for a handle that names no object of the class an operation needs: a handle that
// names no live object (closed, or never opened) is an invalid handle whatever the operation, as
// the closes answer it; one that names an object of another class gets the operation's
// `wrongClassCode`.
inline uint32_t MissCode(const void* handle, uint32_t wrongClassCode) {
    CObjectRef<CBaseObject> found(CBaseObject::FindAndAddRef(HandleValue(handle)));
    return found ? wrongClassCode : SAR_INVALIDHANDLEERR;
}

// The manager pattern: resolves the handle to an object of class T with a reference held for the
// call (so that a close on another thread cannot free it meanwhile), takes its lock and runs `op`
// on it. MissCode for a handle that names no object of class T (`missCode` for one of another
// class); the lock's failure when it cannot be taken; otherwise op's result unchanged.
template <class T, class F>
uint32_t WithLocked(const void* handle, F&& op, uint32_t missCode = SAR_INVALIDPARAMERR) {
    CObjectRef<T> obj = CObjectRef<T>::FromHandle(HandleValue(handle));
    if (!obj) return MissCode(handle, missCode);
    CObjectLockGuard lock(*obj.get());
    if (lock.result() != 0) return lock.result();
    return op(*obj.get());
}

// The manager pattern for operations that send commands to an application's files, objects or
// keys (T an application or a container): WithLocked, then the application's directory made
// the key's current one (CAppKeyLock says why), then `op`.
template <class T, class F>
uint32_t OnKey(const void* handle, F&& op, uint32_t missCode = SAR_INVALIDPARAMERR) {
    return WithLocked<T>(
        handle,
        [&](T& obj) -> uint32_t {
            if (uint32_t rc = EnterDirectoryOf(obj)) return rc;
            return op(obj);
        },
        missCode);
}

// OnKey for a container operation that uses only `use` of the container (ContainerUse): the
// container checks that member rather than everything it holds.
template <class T, class F>
uint32_t OnKeyFor(const void* handle, const ContainerUse& use, F&& op, uint32_t missCode = SAR_INVALIDPARAMERR) {
    return WithLocked<T>(
        handle,
        [&](T& obj) -> uint32_t {
            if (uint32_t rc = EnterDirectoryOf(obj, use)) return rc;
            return op(obj);
        },
        missCode);
}

// OnKeyFor for a key object the caller holds by its own handle (a PKCS#11 key object): the one
// rule by which a held key is used, on every family. The key is used under the lock of the open
// container that holds it, checked as that very member (ContainerUse::Held: gone, replaced by
// another caller, or of a pair being replaced in place, and the key is refused); a key of an
// application that no open container holds, under the application's lock, with its own check; a
// key of no application (a session key on the device), under its device's lock. `op` gets the
// holding container (null when none) and runs only when the key may be used. `*reached` tells
// whether it ran: when not, the result is the refusal's (SAR_FILE_NOT_EXIST,
// SAR_CONTAINER_NOT_EXISTS or SAR_KEYNOTFOUNTERR for a key that is no longer there to use, or a
// lock's failure).
uint32_t OnHeldKey(CPkcsBase* key, const std::function<uint32_t(CObjectContainerBase* holder)>& op, bool* reached);

// The same without the lock, for operations that run on the host only.
template <class T, class F>
uint32_t WithObject(const void* handle, F&& op, uint32_t missCode = SAR_INVALIDPARAMERR) {
    CObjectRef<T> obj = CObjectRef<T>::FromHandle(HandleValue(handle));
    if (!obj) return MissCode(handle, missCode);
    return op(*obj.get());
}

// Output buffers: a null buffer asks for the size (0 with the size written), a buffer whose
// length is below `needed` gives 0x0A000020 with the size written. Returns 0 when the caller's
// buffer takes the result; *done is set when nothing more is to be done (size query or short
// buffer).
inline uint32_t CheckOutput(const void* out, uint32_t* length, size_t needed, bool* done) {
    *done = true;
    if (needed > UINT32_MAX) return SAR_INDATALENERR;
    const uint32_t n = static_cast<uint32_t>(needed);
    if (!out) {
        *length = n;
        return SAR_OK;
    }
    if (*length < n) {
        *length = n;
        return SAR_BUFFER_TOO_SMALL;
    }
    *done = false;
    return SAR_OK;
}

}  // namespace skf
