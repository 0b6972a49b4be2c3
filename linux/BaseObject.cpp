#include "linux/BaseObject.h"

#include <cstring>
#include <iterator>

#include "linux/LoadOrder.h"
#include "linux/SharedLocks.h"
#include "util/ForkHandlers.h"
#include "util/TextException.h"
#include "util/UnloadDestroyed.h"

// The registry and the shared named lock, built while the library loads in the order
// linux/LoadOrder.h gives, and destroyed only when no call is inside the library.
namespace {

// The registry's list. In a forked child the objects its parent made stay in the child's memory,
// and the child never frees them: no handle names them there, and a thread of the parent may have
// been using one at the fork (its destructor would end the parent's log-in and close what the
// parent holds). When the list goes as the child ends, they move to a list of their own that is
// never freed, so that they stay reachable like the rest of the parent's memory in the child.
class CRegistryList : public std::list<CBaseObject*> {
public:
    CRegistryList() = default;
    CRegistryList(const CRegistryList&) = delete;
    CRegistryList& operator=(const CRegistryList&) = delete;
    ~CRegistryList() {
        for (auto it = begin(); it != end();) {
            const auto next = std::next(it);
            if (!(*it)->MadeByThisProcess()) {
                if (!s_parentsObjects) s_parentsObjects = new std::list<CBaseObject*>;
                s_parentsObjects->splice(s_parentsObjects->end(), *this, it);
            }
            it = next;
        }
    }

private:
    static std::list<CBaseObject*>* s_parentsObjects;
};
std::list<CBaseObject*>* CRegistryList::s_parentsObjects = nullptr;

__attribute__((init_priority(loadorder::kRegistryLock))) UnloadDestroyed<CKeyCriticalSection> s_registryLock;
__attribute__((init_priority(loadorder::kRegistryList))) UnloadDestroyed<CRegistryList> s_registryList;
__attribute__((init_priority(loadorder::kSharedNamedLock))) UnloadDestroyed<CMutexObject> s_sharedNamedLock(
    "vortan_global_cryptoapi");
}  // namespace
CKeyCriticalSection& CBaseObject::m_cs = s_registryLock.object;
std::list<CBaseObject*>& CBaseObject::m_listObj = s_registryList.object;
CMutexObject& g_vortan_global_cryptoapi_mutex = s_sharedNamedLock.object;

uint32_t CBaseObject::s_dwHandle = 0x01000000;

CBaseObject::CBaseObject() : m_refCount(0), m_name{}, m_handle(0), m_generation(forkhandlers::Generation()) {
    Register();
}

CBaseObject::CBaseObject(const CBaseObject& source)
    : m_refCount(0), m_name{}, m_handle(0), m_generation(forkhandlers::Generation()) {
    Register();
    std::memcpy(m_name, source.m_name, sizeof(m_name));
    m_refCount.store(source.m_refCount.load());
}

CBaseObject& CBaseObject::operator=(const CBaseObject& source) {
    if (this != &source) std::memcpy(m_name, source.m_name, sizeof(m_name));
    return *this;
}

void CBaseObject::Register() {
    CKeyCriticalSectionGuard guard(m_cs);
    SetObjectName("BaseObject");
    m_listObj.push_back(this);
    m_handle = s_dwHandle++;
}

CBaseObject::~CBaseObject() {
    CKeyCriticalSectionGuard guard(m_cs);
    for (auto it = m_listObj.begin(); it != m_listObj.end(); ++it) {
        if (*it == this) {
            m_listObj.erase(it);
            break;
        }
    }
}

void CBaseObject::SetObjectName(const char* name) {
    std::strncpy(m_name, name ? name : "", sizeof(m_name) - 1);
    m_name[sizeof(m_name) - 1] = '\0';
}

uint32_t CBaseObject::lock(unsigned long) { throw CTextException("not implement"); }
uint32_t CBaseObject::unlock() { throw CTextException("not implement"); }
uint32_t CBaseObject::GetObjectType() const { throw CTextException("not imeplement"); }
void CBaseObject::FinalDestruct() {}
void CBaseObject::PrintDebugInfo() const {}
const char* CBaseObject::GetObjectName() const { return m_name; }

int64_t CBaseObject::AddRef() { return ++m_refCount; }

bool CBaseObject::TryAddRef() {
    int64_t n = m_refCount.load();
    while (n > 0) {
        if (m_refCount.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
}

int32_t CBaseObject::Release() {
    // Only the thread whose decrement produced 0 destroys the object.
    int64_t after = --m_refCount;
    if (after == 0) {
        FinalDestruct();
        delete this;
    }
    return static_cast<int32_t>(after);
}

bool CBaseObject::ReleaseCallerReference() {
    if (!m_callerReferences.Take()) return false;
    Release();
    return true;
}

bool CBaseObject::MadeByThisProcess() const { return m_generation == forkhandlers::Generation(); }

uintptr_t CBaseObject::GetSafeHandle() const { return static_cast<uintptr_t>(m_handle); }

bool CBaseObject::IsMe(uintptr_t handle) const { return handle != 0 && handle == GetSafeHandle(); }

CBaseObject* CBaseObject::FindInstanceByHandle(uintptr_t handle) {
    if (handle == 0) return nullptr;
    CKeyCriticalSectionGuard guard(m_cs);
    for (CBaseObject* obj : m_listObj) {
        if (obj->IsMe(handle)) return obj->MadeByThisProcess() ? obj : nullptr;
    }
    return nullptr;
}

CBaseObject* CBaseObject::FindAndAddRef(uintptr_t handle) {
    if (handle == 0) return nullptr;
    CKeyCriticalSectionGuard guard(m_cs);
    for (CBaseObject* obj : m_listObj) {
        if (obj->IsMe(handle)) return obj->MadeByThisProcess() && obj->TryAddRef() ? obj : nullptr;
    }
    return nullptr;
}

int32_t CBaseObject::CloseHandle(uintptr_t handle) {
    CBaseObject* obj = FindAndAddRef(handle);
    if (!obj) return 0;
    obj->Release();  // the lookup's own reference; the caller's keeps the object alive
    return obj->Release();
}

uint32_t CBaseObject::getResultCode() { return s_resultCode; }

uint32_t CCriticalSectionObject::lock(unsigned long) {
    m_section.Lock();
    return 0;
}

uint32_t CCriticalSectionObject::unlock() {
    m_section.Unlock();
    return 0;
}

namespace {

// A child forked while another thread walks the registry finds it whole and free: the fork waits
// for the walk (it is short and takes no other lock).
void LockRegistry() { CBaseObject::m_cs.Lock(); }
void UnlockRegistry() { CBaseObject::m_cs.Unlock(); }
void FreeInChild() { CBaseObject::m_cs.ResetInForkedChild(); }
[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(forkhandlers::kRegistry, {&LockRegistry, &UnlockRegistry, &FreeInChild}), true);

}  // namespace
