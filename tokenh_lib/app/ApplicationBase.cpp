#include "tokenh_lib/app/ApplicationBase.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "linux/LoginMarker.h"
#include "linux/Pkcs_UserMutex.h"
#include "linux/SharedLocks.h"
#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/FactoryUKey.h"
#include "tokenh_lib/device/LogInEnds.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"

namespace {

void EndLogInsAtExitHandler() { CApplicationBase::EndLogInsAtExit(); }

// The exit handler is installed with the first log-in, so that it runs before the destructors of
// everything the process made until then (a handler runs before what was made before it goes).
void InstallExitHandler() {
    static std::once_flag once;
    std::call_once(once, [] { (void)std::atexit(&EndLogInsAtExitHandler); });
}

// Live applications of the device whose name matches, with a reference added; null when none.
CApplicationBase* FindWithRef(uintptr_t device, const char* name) {
    if (!name) return nullptr;
    std::vector<CObjectRef<CApplicationBase>> found = CBaseObject::CollectHeld<CApplicationBase>(
        [device, name](CApplicationBase* app) {
            CUKeyBase* owner = app->GetUKey();
            return owner && owner->GetSafeHandle() == device && EqualsIgnoreCaseAscii(app->GetAppName(), name);
        },
        true);
    return found.empty() ? nullptr : found.front().release();
}

}  // namespace

CApplicationBase::CApplicationBase() { SetObjectName("Application"); }

CApplicationBase::~CApplicationBase() = default;

std::shared_ptr<CReentrantNamedLock> CApplicationBase::LockRecord() const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_lockRecord;
}

uint32_t CApplicationBase::lock(unsigned long count) {
    CUKeyBase* device = GetUKey();
    if (device) {
        if (uint32_t rc = device->lock(count)) return rc;
    }
    if (std::shared_ptr<CReentrantNamedLock> record = LockRecord()) {
        const bool fresh = !record->OwnedByCaller();
        if (uint32_t rc = LockOneKey(*record, count)) {
            if (device) device->unlock();
            return rc;
        }
        if (fresh) m_hold.fetch_add(1);
    }
    return 0;
}

bool CApplicationBase::LockedByCaller() const {
    std::shared_ptr<CReentrantNamedLock> record = LockRecord();
    return record && record->OwnedByCaller();
}

uint32_t CApplicationBase::EnterDirectory(bool always) {
    const bool held = LockedByCaller();
    const uint64_t hold = m_hold.load();
    CUKeyBase* device = GetUKey();
    const uint64_t moves = device ? device->DirectoryMoves() : 0;
    if (!always && held && m_enteredHold.load() == hold && m_enteredMoves.load() == moves) return 0;
    const uint32_t rc = SelectDirectory();
    // Only a select made under the lock is known to stand until the lock is let go (or a device
    // operation selects another directory).
    m_enteredMoves.store(moves);
    m_enteredHold.store(rc == 0 && held ? hold : 0);
    return rc;
}

bool CApplicationBase::DirectoryEntered() const {
    CUKeyBase* device = GetUKey();
    const uint64_t moves = device ? device->DirectoryMoves() : 0;
    return LockedByCaller() && m_enteredHold.load() == m_hold.load() && m_enteredMoves.load() == moves;
}

void CApplicationBase::DirectoryShown() {
    if (!LockedByCaller()) return;
    CUKeyBase* device = GetUKey();
    m_enteredMoves.store(device ? device->DirectoryMoves() : 0);
    m_enteredHold.store(m_hold.load());
}

uint32_t CApplicationBase::unlock() {
    std::shared_ptr<CReentrantNamedLock> record = LockRecord();
    if (record && record->OwnedByCaller()) record->Unlock();
    if (CUKeyBase* device = GetUKey()) device->unlock();
    return 0;
}

uint32_t CApplicationBase::LockWithin(int waitSeconds) {
    CUKeyBase* device = GetUKey();
    if (device) {
        if (uint32_t rc = device->LockWithin(waitSeconds)) return rc;
    }
    if (std::shared_ptr<CReentrantNamedLock> record = LockRecord()) {
        const bool fresh = !record->OwnedByCaller();
        const uint32_t rc =
            waitSeconds <= 0 ? record->TryLock() : LockOneKey(*record, static_cast<unsigned long>(waitSeconds - 1));
        if (rc) {
            if (device) device->unlock();
            return rc;
        }
        if (fresh) m_hold.fetch_add(1);
    }
    return 0;
}

void CApplicationBase::FinalDestruct() { Close(); }

uint8_t CApplicationBase::LogIns() const { return m_logIns.Holders(); }

void CApplicationBase::NoteLogIn(bool holdMarker) {
    m_logIns.NoteCurrent();
    if (holdMarker && KeepsLogInOnKey() && m_loginMarker) m_loginMarker->Hold();
    InstallExitHandler();
}

void CApplicationBase::NoteLoggedOut() {
    m_logIns.Clear();
    // The key's state is cleared: the log-ins of this account's other processes are gone too.
    if (m_loginMarker && m_loginMarker->Held()) (void)m_loginMarker->ReleaseIsLast();
}

uint32_t CApplicationBase::EndLogInsLocked(uint8_t callers) {
    // Another caller of this process may still hold its log-in, which is the key's one state.
    if (!m_logIns.ReleaseLeavesNone(callers)) return SAR_OK;
    const bool last = !KeepsLogInOnKey() || !m_loginMarker || m_loginMarker->ReleaseIsLast();
    if (!last) return SAR_OK;
    const uint32_t rc = EndLogInOnKey();
    if (rc == SAR_OK) NoteLoggedOut();
    return rc;
}

uint32_t CApplicationBase::EndLogInOf(HandleCaller caller) {
    if ((LogIns() & CCallerHolds::Bit(caller)) == 0) return SAR_OK;
    // A log-in not ended here stays the caller's, for the application's close, the process's
    // exit or the next process.
    if (uint32_t locked = LockWithin(loginends::LockWaitSeconds())) return locked;
    const uint32_t rc = EndLogInsLocked(CCallerHolds::Bit(caller));
    unlock();
    return rc;
}

void CApplicationBase::EndLogInsOnClose() {
    if (!HoldsLogIn()) return;
    if (LockWithin(loginends::LockWaitSeconds())) return;
    (void)EndLogInsLocked(CCallerHolds::kEveryCaller);
    unlock();
}

void CApplicationBase::EndLogInLeftBehind() {
    if (!KeepsLogInOnKey() || !m_loginMarker) return;
    CObjectLockGuard lock(*this);
    if (lock.result() != 0 || HoldsLogIn() || !m_loginMarker->NobodyHolds()) return;
    (void)EndLogInOnKey();
}

void CApplicationBase::EndLogInsAtExit() {
    loginends::EndAtExit<CApplicationBase>([](CApplicationBase* app) { return app->HoldsLogIn(); },
                                           [](CApplicationBase& app) { app.EndLogInsOnClose(); });
}

const char* CApplicationBase::GetAppName() const { return m_name.c_str(); }

void CApplicationBase::SetAppName(const char* name) { m_name = name ? name : ""; }

std::string CApplicationBase::MakeLockName(const std::string& deviceName, const std::string& appName) {
    std::string name;
    for (char c : deviceName) {
        if (c == '\\' || c == '#' || c == '?' || c == '{' || c == '}' || c == '.' || c == '&') continue;
        name += c;
    }
    name += appName;
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '\\' || c == '/') c = '$';
    }
    return name;
}

uint32_t CApplicationBase::Open() {
    if (uint32_t rc = LoadAppInfo()) return rc;
    if (uint32_t rc = LoadObj()) return rc;
    CUKeyBase* device = GetUKey();
    // One record per name in the process: the application opened through each spelling of a
    // PCIe slot locks through the same one.
    const std::string lockName = MakeLockName(device ? device->LockKeyName() : std::string(), GetAppName());
    std::shared_ptr<CReentrantNamedLock> record = CReentrantNamedLock::Shared(lockName);
    m_loginMarker = std::make_unique<CLoginMarker>(lockName);
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_lockRecord = record;
    if (device && !m_heldDevice) {
        device->AddRef();
        m_heldDevice = device;
    }
    return 0;
}

bool CApplicationBase::IsOpen() const { return LockRecord() != nullptr; }

uint32_t CApplicationBase::Close() {
    EndLogInsOnClose();
    std::vector<CBaseObject*> held;
    CUKeyBase* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_lockRecord.reset();
        held.swap(m_held);
        device = m_heldDevice;
        m_heldDevice = nullptr;
    }
    // Containers that others hold outlive the application: they are detached first, so that no
    // operation of theirs can start, and each lets go of what points into the application (its
    // slots, under its own lock) before the application's objects are released.
    std::vector<CObjectContainerBase*> detached = CObjectContainerBase::DetachAll(this);
    for (CObjectContainerBase* container : detached) container->ReleaseApplicationMembers();
    for (CBaseObject* obj : held) obj->Release();
    for (CObjectContainerBase* container : detached) container->Release();
    if (device) device->Release();
    return 0;
}

void CApplicationBase::ForgetObject(CBaseObjAppBase* object) {
    if (!object) return;
    for (CObjectRef<CObjectContainerBase>& container : CObjectContainerBase::LiveOf(this)) {
        if (container.get() != object && container->HoldsMember(object)) container->DetachMember(object);
    }
    if (auto* container = dynamic_cast<CObjectContainerBase*>(object)) container->MarkGone();
    (void)DropReference(object);
}

void CApplicationBase::HoldReference(CBaseObject* object) {
    if (!object) return;
    object->AddRef();
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_held.push_back(object);
}

bool CApplicationBase::DropReference(CBaseObject* object) {
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        auto it = std::find(m_held.begin(), m_held.end(), object);
        if (it == m_held.end()) return false;
        m_held.erase(it);
    }
    object->Release();
    return true;
}

bool CApplicationBase::HoldsReference(const CBaseObject* object) const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return std::find(m_held.begin(), m_held.end(), object) != m_held.end();
}

CApplicationBase* CApplicationBase::FindAppByAppName(uintptr_t device, const char* name) {
    CApplicationBase* app = FindWithRef(device, name);
    if (!app) return nullptr;
    // The finder keeps no reference: the caller holds its own.
    app->Release();
    return app;
}

CApplicationBase* CApplicationBase::OpenApplication(CUKeyBase* device, const char* name, uint32_t* result) {
    uint32_t ignored = 0;
    uint32_t& rc = result ? *result : ignored;
    rc = SAR_OK;
    if (!device || !name) {
        rc = SAR_INVALIDPARAMERR;
        return nullptr;
    }
    CObjectLockGuard deviceLock(*device);
    if (deviceLock.result()) {
        rc = deviceLock.result();
        return nullptr;
    }
    CApplicationBase* app = FindWithRef(device->GetSafeHandle(), name);
    if (!app) {
        FactoryUKeyBase* factory = device->GetFactoryUKey();
        app = factory ? factory->CreateApp() : nullptr;
        if (!app) {
            rc = factory ? SAR_MEMORYERR : SAR_NOTSUPPORTYETERR;
            return nullptr;
        }
        app->SetAppName(name);
        app->AddRef();
        rc = app->Open();
        if (rc != SAR_OK) {
            deviceLock.unlock();
            app->Release();  // closes and destroys it
            return nullptr;
        }
        app->EndLogInLeftBehind();
    }
    // OnOpen talks to the key (Mass1 selects the application's directory), so it runs under the
    // application's lock as every other operation does.
    {
        CObjectLockGuard appLock(*app);
        rc = appLock.result() == SAR_OK ? app->OnOpen() : appLock.result();
    }
    deviceLock.unlock();
    if (rc != SAR_OK) {
        app->Release();
        return nullptr;
    }
    app->CountCallerReference();
    return app;
}

namespace {
template <class Strategy, class Call>
uint32_t Forward(Strategy* strategy, Call call) {
    return strategy ? call(strategy) : SAR_NOTSUPPORTYETERR;
}
}  // namespace

// A verification, change or unblocking presents a PIN to the key. Taken, it is the caller's
// log-in. Refused (a wrong or blocked PIN, or arguments refused before anything was sent), it
// gives nothing and claims nothing: a caller without the PIN must not keep another program's
// log-in alive. Any other outcome leaves unknown whether the key took the PIN (the key pulled,
// an answer lost, a step after the verification failing): the state is ended on the key at once.
uint32_t CApplicationBase::PinPresented(uint32_t rc) {
    if (rc == SAR_OK) {
        NoteLogIn();
    } else if (!SecretRefused(rc) && KeepsLogInOnKey()) {
        EndUnknownLogIn();
    }
    return rc;
}

void CApplicationBase::EndUnknownLogIn() {
    if (EndLogInOnKey() == SAR_OK) {
        NoteLoggedOut();
        return;
    }
    // The key did not take the clearing: the caller's log-in is noted so that its end, the
    // application's close or the exit clears the key again, but without a hold of the marker,
    // which would keep other programs' log-ins alive.
    NoteLogIn(false);
}

uint32_t CApplicationBase::PerformVerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) {
    if (!m_behavorPIN) return SAR_NOTSUPPORTYETERR;
    return PinPresented(m_behavorPIN->VerifyPIN(type, PIN, retryCount));
}
uint32_t CApplicationBase::PerformChangePIN(unsigned type, const char* oldPIN, const char* newPIN,
                                            unsigned* retryCount) {
    if (!m_behavorPIN) return SAR_NOTSUPPORTYETERR;
    return PinPresented(m_behavorPIN->ChangePIN(type, oldPIN, newPIN, retryCount));
}
uint32_t CApplicationBase::PerformUnBlockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) {
    if (!m_behavorPIN) return SAR_NOTSUPPORTYETERR;
    return PinPresented(m_behavorPIN->UnblockPIN(adminPIN, newUserPIN, retryCount));
}
uint32_t CApplicationBase::PerformGetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount,
                                             char* defaultPin) {
    return Forward(m_behavorPIN.get(),
                   [&](IBehavorAppPIN* s) { return s->GetPINInfo(type, maxRetryCount, remainRetryCount, defaultPin); });
}
uint32_t CApplicationBase::PerformClearSecureState() {
    const uint32_t rc = Forward(m_behavorPIN.get(), [&](IBehavorAppPIN* s) { return s->ClearSecureState(); });
    if (rc == SAR_OK) NoteLoggedOut();
    return rc;
}
uint32_t CApplicationBase::PerformFileEnum(char* names, unsigned* size) {
    return Forward(m_behavorFile.get(), [&](IBehavorAppFile* s) { return s->FileEnum(names, size); });
}
uint32_t CApplicationBase::PerformFileCreate(const char* name, unsigned size, unsigned readRights,
                                             unsigned writeRights) {
    return Forward(m_behavorFile.get(),
                   [&](IBehavorAppFile* s) { return s->FileCreate(name, size, readRights, writeRights); });
}
uint32_t CApplicationBase::PerformFileDelete(const char* name) {
    return Forward(m_behavorFile.get(), [&](IBehavorAppFile* s) { return s->FileDelete(name); });
}
uint32_t CApplicationBase::PerformFileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) {
    return Forward(m_behavorFile.get(), [&](IBehavorAppFile* s) { return s->FileGetInfo(name, info); });
}
uint32_t CApplicationBase::PerformFileRead(const char* name, unsigned offset, unsigned size, unsigned char* out,
                                           unsigned* outLen) {
    return Forward(m_behavorFile.get(),
                   [&](IBehavorAppFile* s) { return s->FileRead(name, offset, size, out, outLen); });
}
uint32_t CApplicationBase::PerformFileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) {
    return Forward(m_behavorFile.get(), [&](IBehavorAppFile* s) { return s->FileWrite(name, offset, data, len); });
}
uint32_t CApplicationBase::PerformGetDeviceRight() const {
    return Forward(m_behavorApp.get(), [&](IBehavorApp* s) { return s->GetDeviceRight(); });
}
uint32_t CApplicationBase::PerformContainerCreate(const char* name) {
    return Forward(m_behavorApp.get(), [&](IBehavorApp* s) { return s->ContainerCreate(name); });
}
uint32_t CApplicationBase::PerformContainerDelete(const char* name) {
    return Forward(m_behavorApp.get(), [&](IBehavorApp* s) { return s->ContainerDelete(name); });
}
uint32_t CApplicationBase::PerformContainerEnum(char* names, unsigned* size) {
    return Forward(m_behavorApp.get(), [&](IBehavorApp* s) { return s->ContainerEnum(names, size); });
}
uint32_t CApplicationBase::PerformContainerOpen(const char* name, void** handle) {
    const uint32_t rc = Forward(m_behavorApp.get(), [&](IBehavorApp* s) { return s->ContainerOpen(name, handle); });
    // The reference the family added is the caller's, who holds it while the lookup runs.
    if (rc == SAR_OK && handle) {
        if (CBaseObject* opened = CBaseObject::FindInstanceByHandle(reinterpret_cast<uintptr_t>(*handle)))
            opened->CountCallerReference();
    }
    return rc;
}
