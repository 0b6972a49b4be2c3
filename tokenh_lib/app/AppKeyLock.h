#pragma once
#include <cstdint>

#include "linux/BaseObject.h"

class CApplicationBase;
struct ContainerUse;

// One operation on what an application keeps on its key, held from its first command to its
// last: the application's lock (the device lock, then the application lock; both are named locks
// that hold the other threads and the other processes off the key), and the application's
// directory made the key's current one before the first command, whatever the last holder left
// selected. Every operation that reads or changes an application's files, objects or keys runs
// inside one (the SKF managers through skf::OnKey). A nested one, in the same thread and hold,
// sends nothing more.
class CAppKeyLock {
public:
    // A null application (objects that live in memory only) holds nothing and succeeds.
    explicit CAppKeyLock(CApplicationBase* app);
    CAppKeyLock(const CAppKeyLock&) = delete;
    CAppKeyLock& operator=(const CAppKeyLock&) = delete;

    // 0 when the operation may run; else the lock's or the select's code (nothing is held).
    uint32_t result() const { return m_rc; }

private:
    CObjectLockGuard m_lock;
    uint32_t m_rc;
};

// The application an object belongs to (an application itself, or a container, key,
// certificate or file of one); null for objects of no application.
CApplicationBase* ApplicationOf(CBaseObject* object);

// For an object whose lock the caller holds already (an application, or a container, which holds
// its application's), before its operation's first command: the application's directory entered,
// and a container checks that the key still holds what the operation uses of it
// (CObjectContainerBase::EnterForUse; by default the whole container). A use that names a held
// member (ContainerUse::Held) is checked as that very object: by the container that holds it
// (CheckMember), or, on the application, by the key's own check (SAR_FILE_NOT_EXIST once the key
// no longer holds it) and SAR_KEYNOTFOUNTERR for a key of a pair being replaced in place. 0 for
// objects of no application.
uint32_t EnterDirectoryOf(CBaseObject& object);
uint32_t EnterDirectoryOf(CBaseObject& object, const ContainerUse& use);
