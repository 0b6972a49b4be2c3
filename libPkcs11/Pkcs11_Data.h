#pragma once
#include <mutex>
#include <vector>

#include "libPkcs11/Pkcs11_SkfObjects.h"

class CPkcsSession;
class CUKeyBase;

// A session object: a data object, a session certificate or a secret key that lives in memory
// only, for the life of the session that made it. Its attributes start from the data-object
// template; its storage record has the delete step alone (it leaves its session's list), so it
// is never written to a key.
class CPkcsData : public CPkcsBase {
public:
    CPkcsData(CPkcsSession* session, CUKeyBase* device);
    ~CPkcsData() override;

    uint32_t GetObjectType() const override { return 0; }
    CUKeyBase* GetUKey() const override { return m_device; }
    void SetUKey(CUKeyBase* device) { m_device = device; }
    PropertyBase* GetProperty() override { return nullptr; }
    CPkcsSession* GetSession() const { return m_session; }

private:
    CPkcsSession* m_session;
    CUKeyBase* m_device;
};

// The objects a session owns (its session objects, and copies of token objects it made), one
// reference on each. Destroying the list releases them.
class CPkcsDataList {
public:
    explicit CPkcsDataList(CPkcsSession* session) : m_session(session) {}
    ~CPkcsDataList();
    CPkcsDataList(const CPkcsDataList&) = delete;
    CPkcsDataList& operator=(const CPkcsDataList&) = delete;

    // Takes over one reference the caller added.
    void Add(CPkcsBase* object);
    // Removes the object from the list without releasing it (the caller owns the reference then).
    // False when the list does not hold it.
    bool Remove(CPkcsBase* object);
    bool Contains(const CPkcsBase* object) const;
    size_t Size() const;

private:
    CPkcsSession* m_session;
    mutable std::recursive_mutex m_lock;
    std::vector<CPkcsBase*> m_objects;
};

// The delete step of a session object: it leaves its session's list. 0.
class BehavorObjectDeletePkcsData : public IObjectDelete {
public:
    explicit BehavorObjectDeletePkcsData(CPkcsData* object) : m_object(object) {}
    uint32_t Delete() override;

private:
    CPkcsData* m_object;
};

// Makes session objects for one session.
class FactoryPkcsData {
public:
    explicit FactoryPkcsData(CPkcsSession* session) : m_session(session) {}
    // A new session object with the data-object template, its storage and session-key factory,
    // the device of the session's slot, held by the session's list (one reference). The caller
    // uses it while holding the module lock (the list's reference keeps it alive).
    CPkcsData* CreateData() const;

private:
    CPkcsSession* m_session;
};

// The session-key factory of a session object: more session objects of the same session (key
// unwrapping makes the unwrapped key with the unwrapping key's factory).
class FactoryPkcsSessionKeyPkcsData : public FactoryPkcsSessionKeyBase {
public:
    explicit FactoryPkcsSessionKeyPkcsData(CPkcsData* object) : m_object(object) {}
    CPkcsData* CreateSessionKey() const;

private:
    CPkcsData* m_object;
};
