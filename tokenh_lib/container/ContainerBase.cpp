#include "tokenh_lib/container/ContainerBase.h"

#include <algorithm>

#include "linux/Pkcs_UserMutex.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/container/ContainerAgreement.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"
#include "util/ErrorCodes.h"

namespace {

const char kNoName[] = "No Name Container";

// Live containers of the application (by handle) whose name matches, in list order, each with a
// reference added; the walk stops at the first when `firstOnly`.
std::vector<CObjectContainerBase*> CollectByName(uintptr_t app, const char* name, bool firstOnly) {
    std::vector<CObjectContainerBase*> found;
    if (!name) return found;
    std::vector<CObjectRef<CObjectContainerBase>> held = CBaseObject::CollectHeld<CObjectContainerBase>(
        [app, name](CObjectContainerBase* container) {
            CApplicationBase* owner = container->GetApp();
            return owner && owner->GetSafeHandle() == app && EqualsIgnoreCaseAscii(container->ContainerName(), name);
        },
        firstOnly);
    for (CObjectRef<CObjectContainerBase>& container : held) found.push_back(container.release());
    return found;
}

}  // namespace

CObjectContainerBase::CObjectContainerBase(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {
    SetObjectName("ObjectContainer");
    // The object model's default upper-layer calls agree keys of containers through this layer.
    InstallContainerAgreement();
}

CObjectContainerBase::~CObjectContainerBase() = default;

uint32_t CObjectContainerBase::GetObjectType() const { return pkcsobj::kContainer; }

uint32_t CObjectContainerBase::lock(unsigned long count) {
    // The application is pinned for the time the lock is held, so that its Close cannot run
    // under an operation of this container. An application whose count is already 0 is closing
    // (or closed and the container detached): what the container points at goes with it, so no
    // operation may start.
    CApplicationBase* pinned = nullptr;
    {
        CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
        CApplicationBase* app = m_app.load();
        if (m_gone.load()) return SAR_CONTAINER_NOT_EXISTS;
        if (app && app->TryAddRef())
            pinned = app;
        else if (app || m_appClosed.load())
            return SAR_APPLICATION_NOT_EXISTS;
    }
    if (pinned) {
        if (uint32_t rc = pinned->lock(count)) {
            pinned->Release();
            return rc;
        }
    }
    // Waited for as long as the application's lock: in a forked child, a container that a thread
    // of the parent held at the fork answers busy at once (the child starts from containers of its
    // own; this one is reached only through a handle its parent opened).
    if (!m_section.LockUntil(Pkcs_UserMutex0::DeadlineFor(count))) {
        if (pinned) {
            pinned->unlock();
            pinned->Release();
        }
        return ERR_NAMED_LOCK_TIMEOUT;
    }
    m_pins.push_back(pinned);
    return 0;
}

uint32_t CObjectContainerBase::unlock() {
    CApplicationBase* pinned = nullptr;
    bool held = !m_pins.empty();
    if (held) {
        pinned = m_pins.back();
        m_pins.pop_back();
        m_section.Unlock();
    }
    if (pinned) {
        pinned->unlock();
        pinned->Release();
    }
    return 0;
}

void CObjectContainerBase::FinalDestruct() { Close(); }

void CObjectContainerBase::SetContainerName(const char* name) {
    CAttributeList* list = GetAttrList();
    if (!list || !name) return;
    list->InsertBYTE(NameAttribute(), name, static_cast<long>(std::char_traits<char>::length(name)));
}

std::string CObjectContainerBase::ContainerName() const {
    const CAttributeList* list = GetAttrList();
    std::vector<unsigned char> value;
    if (!list || !list->GetValue(NameAttribute(), value)) return kNoName;
    // The stored bytes up to a NUL, should a writer have left one.
    return FieldText(value.data(), value.size());
}

const char* CObjectContainerBase::GetContainerName() {
    std::lock_guard<std::mutex> guard(m_nameMutex);
    m_nameText = ContainerName();
    return m_nameText.c_str();
}

CObjectContainerBase* CObjectContainerBase::ContainerFindByName(uintptr_t app, const char* name) {
    std::vector<CObjectContainerBase*> found = CollectByName(app, name, true);
    if (found.empty()) return nullptr;
    // The caller holds the application lock, under which containers of the application are
    // neither made nor dropped, so the object outlives this reference.
    found.front()->Release();
    return found.front();
}

CObjectContainerBase* CObjectContainerBase::ContainerFindByNameRef(uintptr_t app, const char* name) {
    std::vector<CObjectContainerBase*> found = CollectByName(app, name, true);
    return found.empty() ? nullptr : found.front();
}

void CObjectContainerBase::ReleaseApplicationMembers() {
    // Under the container's own lock, so that no operation of it is half-way through a slot. No
    // operation can start after this: the container is detached and lock() refuses. The device is
    // still there (the application lets go of it last): a family may tell the key that the
    // container closes. (In a forked child, a parent's container that a thread of the parent held
    // at the fork keeps its members: they stay in the child's memory, as that thread left them.)
    if (m_section.LockUntil(Pkcs_UserMutex0::DeadlineFor(kLockWaitForever))) {
        OnApplicationClosed();
        m_section.Unlock();
    }
    m_device.store(nullptr);
}

std::vector<CObjectRef<CObjectContainerBase>> CObjectContainerBase::LiveOf(const CApplicationBase* app) {
    // The owner is read once the registry lock is let go.
    std::vector<CObjectRef<CObjectContainerBase>> out = CBaseObject::CollectHeld<CObjectContainerBase>();
    out.erase(std::remove_if(out.begin(), out.end(),
                             [app](const CObjectRef<CObjectContainerBase>& c) { return !app || c->GetApp() != app; }),
              out.end());
    return out;
}

bool CObjectContainerBase::HoldsMember(const CPkcsBase* member) {
    if (!member) return false;
    for (unsigned long spec : {0ul, 1ul, 0xFFFFFFFFul}) {
        if ((spec < 2 && (getContainerPubKey(spec) == member || getContainerPrvKey(spec) == member)) ||
            getContainerCert(spec) == member)
            return true;
    }
    return false;
}

CObjectRef<CObjectContainerBase> CObjectContainerBase::HolderOf(const CPkcsBase* member) {
    // HoldsMember takes the container's lock: it runs after the walk, outside the registry lock.
    for (CObjectRef<CObjectContainerBase>& container : CBaseObject::CollectHeld<CObjectContainerBase>()) {
        // A container of another process's (a forked child's parent) never holds this one's
        // members: not looked at.
        if (container->MadeBySameProcessAs(*member) && container->HoldsMember(member)) return std::move(container);
    }
    return CObjectRef<CObjectContainerBase>();
}

uint32_t CObjectContainerBase::EnterForUse(const ContainerUse&) { return Refresh(); }

uint32_t CObjectContainerBase::CheckMember(CPkcsBase* member) {
    if (uint32_t rc = EnterForUse(ContainerUse::Whole())) return rc;
    return HoldsMember(member) ? SAR_OK : SAR_FILE_NOT_EXIST;
}

uint32_t CObjectContainerBase::DeleteMember(CPkcsBase* member) {
    const uint32_t rc = member->Delete();
    if (rc == SAR_OK || rc == SAR_FILE_NOT_EXIST) DetachMember(member);
    return rc;
}

void CObjectContainerBase::MarkGone() {
    CApplicationBase* app = m_app.load();
    if (!app || m_gone.exchange(true)) return;
    OnGone(app);
    // As when the application closes: nothing can start once the flags are set, and the
    // members go under the container's own lock.
    m_appClosed.store(true);
    m_app.store(nullptr);
    ReleaseApplicationMembers();
}

std::vector<CObjectContainerBase*> CObjectContainerBase::DetachAll(const CApplicationBase* app) {
    std::vector<CObjectContainerBase*> detached;
    std::vector<CObjectRef<CObjectContainerBase>> held =
        CBaseObject::CollectHeld<CObjectContainerBase>([app](CObjectContainerBase* container) {
            CApplicationBase* expected = const_cast<CApplicationBase*>(app);
            if (!container->m_app.compare_exchange_strong(expected, nullptr)) return false;
            container->m_appClosed.store(true);
            return true;
        });
    detached.reserve(held.size());
    for (CObjectRef<CObjectContainerBase>& container : held) detached.push_back(container.release());
    return detached;
}
