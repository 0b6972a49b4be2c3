#pragma once
#include <atomic>
#include <climits>
#include <cstdint>
#include <list>
#include <type_traits>
#include <vector>

#include "linux/CallerReferences.h"
#include "linux/KeyCriticalSection.h"

template <class T>
class CObjectRef;

// The count of lock() (and of the named locks under it) that sets no limit of its own: a named
// lock is then waited for as long as any wait for one may last (kLongestLockWait in
// linux/Pkcs_UserMutex.h), an in-process lock without limit.
constexpr unsigned long kLockWaitForever = ULONG_MAX;

// Root of every object handed out through an interface. Each object draws a 32-bit handle from
// one process-wide counter, sits in one process-wide list guarded by one recursive mutex, and
// carries an atomic reference count. Handles, never pointers, cross the interfaces.
class CBaseObject {
public:
    CBaseObject();
    // A clone: a new handle, the source's name and its current reference count.
    CBaseObject(const CBaseObject& source);
    // Copies the name only; handle and reference count stay.
    CBaseObject& operator=(const CBaseObject& source);
    virtual ~CBaseObject() = 0;

    virtual uint32_t lock(unsigned long count);
    virtual uint32_t unlock();
    virtual uint32_t GetObjectType() const;
    virtual void FinalDestruct();
    virtual void PrintDebugInfo() const;
    virtual const char* GetObjectName() const;

    int64_t AddRef();
    int32_t Release();
    // The reference just added for an interface's caller (an open, connect or creation whose
    // handle goes out) is counted as the reference of the caller the thread works for.
    void CountCallerReference() { m_callerReferences.Count(); }
    // A close: gives back one reference that the current caller holds. False, and nothing
    // changes, when it holds none (its handle closed more often than it was opened): the
    // references left belong to others. The object may be destroyed by this.
    bool ReleaseCallerReference();
    // Whether the current caller holds a reference (its handle is open).
    bool HeldByCaller() const { return m_callerReferences.Held(); }
    // Whether this process made the object. A child forked while the object lived has it in its
    // memory, but it is the parent's: a thread of the parent may have been using it at the fork
    // and never finishes in the child. Lookups by handle or name and listings in the child pass it
    // over, so the child makes and uses objects of its own.
    bool MadeByThisProcess() const;
    // Whether both objects were made by one process (the same fork generation).
    bool MadeBySameProcessAs(const CBaseObject& other) const { return m_generation == other.m_generation; }
    uintptr_t GetSafeHandle() const;
    // The handle of `obj`, or 0 for a null object.
    static uintptr_t GetSafeHandle(const CBaseObject* obj) { return obj ? obj->GetSafeHandle() : 0; }
    bool IsMe(uintptr_t handle) const;

    // The lookups by handle find only objects this process made: in a forked child a handle its
    // parent was given names no object (the interfaces answer their invalid-handle code), though
    // the parent's object stays in the child's memory.
    //
    // Finds an object by handle without adding a reference (the caller must already hold one,
    // or must not use the object past the lookup).
    static CBaseObject* FindInstanceByHandle(uintptr_t handle);
    // Finds an object by handle and adds a reference inside the registry lock, so another
    // thread cannot destroy it under the caller. Objects whose count already reached 0 are
    // skipped. The caller releases the reference (CObjectRef does it).
    static CBaseObject* FindAndAddRef(uintptr_t handle);
    static int32_t CloseHandle(uintptr_t handle);
    static uint32_t getResultCode();

    // Adds a reference only while the count is above 0; used by lookups under m_cs.
    bool TryAddRef();

    // The one walk of the registry: the live objects (count above 0) of class T that `pick`
    // chooses, in list order, each with a reference held for the caller; the walk stops at the
    // first when `firstOnly`. `pick(T*)` runs under the registry lock, so it must take no other
    // lock: a choice that needs one is made by the caller on the returned objects (pick all).
    // References taken only to look at an object are dropped after the lock is released.
    template <class T, class Pick>
    static std::vector<CObjectRef<T>> CollectHeld(Pick pick, bool firstOnly = false);
    // Every live object of class T, each with a reference held.
    template <class T>
    static std::vector<CObjectRef<T>> CollectHeld() {
        return CollectHeld<T>([](T*) { return true; });
    }

    // The registry's lock and list live until the library is unloaded with no call inside it
    // (util/UnloadDestroyed.h): a program that exits while its threads call the library never has
    // them destroyed under those threads.
    static CKeyCriticalSection& m_cs;
    static std::list<CBaseObject*>& m_listObj;
    static uint32_t s_dwHandle;
    // Of the calling thread's last call. Defined here, with its constant initial value, so that no
    // file reaches it through an initialisation function that the library would then import by
    // name, from whatever in the process defines it first.
    static inline thread_local uint32_t s_resultCode = 0;

protected:
    void SetObjectName(const char* name);

private:
    void Register();

    std::atomic<int64_t> m_refCount;
    CCallerReferences m_callerReferences;
    char m_name[128];
    uint32_t m_handle;
    unsigned m_generation;  // the fork generation (util/ForkHandlers.h) of the process that made it
};

// Recursive in-process critical section shared through a handle (for example the one that
// serialises the PKCS#11 functions).
class CCriticalSectionObject : public CBaseObject {
public:
    CCriticalSectionObject() = default;
    ~CCriticalSectionObject() override = default;
    uint32_t lock(unsigned long count) override;
    uint32_t unlock() override;
    // In a child process just forked: free, whoever held it in the parent.
    void ResetInForkedChild() { m_section.ResetInForkedChild(); }

private:
    CKeyCriticalSection m_section;
};

// Holds a handle object's lock for one scope and lets it go on every way out. It waits as lock()
// does for `count` (by default kLockWaitForever). A null object holds nothing and succeeds.
class CObjectLockGuard {
public:
    explicit CObjectLockGuard(CBaseObject* obj, unsigned long count = kLockWaitForever)
        : m_rc(obj ? obj->lock(count) : 0), m_held(m_rc == 0 ? obj : nullptr) {}
    explicit CObjectLockGuard(CBaseObject& obj, unsigned long count = kLockWaitForever)
        : CObjectLockGuard(&obj, count) {}
    ~CObjectLockGuard() { unlock(); }
    CObjectLockGuard(const CObjectLockGuard&) = delete;
    CObjectLockGuard& operator=(const CObjectLockGuard&) = delete;

    // 0 when the lock is held (or there is no object), else the lock's failure: nothing is held.
    uint32_t result() const { return m_rc; }
    // Lets the lock go before the scope ends; later calls, and the end of the scope, do nothing.
    void unlock() {
        CBaseObject* held = m_held;
        m_held = nullptr;
        if (held) held->unlock();
    }

private:
    uint32_t m_rc;
    CBaseObject* m_held;
};

// Owns one reference on a handle object and releases it when the scope ends.
template <class T>
class CObjectRef {
public:
    CObjectRef() = default;
    // Adopts a reference the caller already added.
    explicit CObjectRef(T* adopted) : m_p(adopted) {}
    ~CObjectRef() { reset(); }
    CObjectRef(const CObjectRef&) = delete;
    CObjectRef& operator=(const CObjectRef&) = delete;
    CObjectRef(CObjectRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    // Takes over the reference of a holder of a derived class.
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    CObjectRef(CObjectRef<U>&& o) noexcept : m_p(o.release()) {}
    CObjectRef& operator=(CObjectRef&& o) noexcept {
        if (this != &o) {
            reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }

    // Adds a reference to `object` and holds it; empty for null.
    static CObjectRef Retain(T* object) {
        if (object) static_cast<CBaseObject*>(object)->AddRef();
        return CObjectRef(object);
    }

    // Looks the handle up with a reference added; empty when it is unknown or of another class.
    static CObjectRef FromHandle(uintptr_t handle) {
        CBaseObject* obj = CBaseObject::FindAndAddRef(handle);
        if (!obj) return CObjectRef();
        T* typed = dynamic_cast<T*>(obj);
        if (!typed) {
            obj->Release();
            return CObjectRef();
        }
        return CObjectRef(typed);
    }

    void reset() {
        if (m_p) static_cast<CBaseObject*>(m_p)->Release();
        m_p = nullptr;
    }
    T* release() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

template <class T, class Pick>
std::vector<CObjectRef<T>> CBaseObject::CollectHeld(Pick pick, bool firstOnly) {
    std::vector<CObjectRef<T>> chosen;
    std::vector<CBaseObject*> looked;
    {
        CKeyCriticalSectionGuard guard(m_cs);
        // Room for every object first: no reference is taken that a failed allocation would lose.
        chosen.reserve(firstOnly ? 1 : m_listObj.size());
        looked.reserve(m_listObj.size());
        for (CBaseObject* obj : m_listObj) {
            if (!obj->TryAddRef()) continue;
            T* typed = dynamic_cast<T*>(obj);
            if (typed && pick(typed)) {
                chosen.emplace_back(typed);
                if (firstOnly) break;
            } else {
                looked.push_back(obj);
            }
        }
    }
    for (CBaseObject* obj : looked) obj->Release();
    return chosen;
}
