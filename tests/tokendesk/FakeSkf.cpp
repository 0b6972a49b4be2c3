/*
 * Implements ISKFModule over in-memory keys, applications and containers. A handle is an integer
 * mapped to the key, application and container names it was opened on, so each call resolves those
 * names again. A key removed while its handle is open therefore answers SAR_DEVICE_REMOVED. List
 * and certificate calls follow the size-query-then-fill pattern. All state sits under `m_mutex`;
 * hooks are copied under it and run outside it. SKF_WaitForDevEvent blocks on `m_eventCv` until
 * PostEvent, FailWaits or SKF_CancelWaitForDevEvent wakes it.
 */
#include "FakeSkf.h"

#include <algorithm>
#include <cstring>

#include "util/ErrorCodes.h"

namespace deskfake {
namespace {

// Builds a multi-string: each name followed by NUL, plus a final NUL. {"A", "BC"} gives A\0BC\0\0
// (6 bytes), and no names gives a single NUL.
std::vector<char> NameList(const std::vector<std::string>& names) {
    std::vector<char> list;
    for (const std::string& name : names) {
        list.insert(list.end(), name.begin(), name.end());
        list.push_back('\0');
    }
    list.push_back('\0');
    return list;
}

// A null `out` only reports the size. A buffer that is too short gets nothing written, only the
// needed size with SAR_BUFFER_TOO_SMALL.
ULONG PutList(const std::vector<char>& list, LPSTR out, ULONG* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    const auto needed = static_cast<ULONG>(list.size());
    if (!out) {
        *size = needed;
        return SAR_OK;
    }
    if (*size < needed) {
        *size = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, list.data(), list.size());
    *size = needed;
    return SAR_OK;
}

// Zero-fills, then copies at most `size` bytes. A text of `size` bytes or more fills the field
// with no terminating NUL.
void CopyField(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

Key MakeKey(const std::string& name, const std::string& label) {
    Key key;
    key.name = name;
    CopyField(key.info.Label, sizeof key.info.Label, label);
    CopyField(key.info.SerialNumber, sizeof key.info.SerialNumber, "SN-" + label);
    CopyField(key.info.Issuer, sizeof key.info.Issuer, "Issuer of " + label);
    CopyField(key.info.Manufacturer, sizeof key.info.Manufacturer, "Maker");
    key.info.TotalSpace = 65536;
    key.info.FreeSpace = 32768;
    key.info.HWVersion = {1, 2};
    key.info.FirmwareVersion = {3, 14};
    return key;
}

// Callers hold `m_mutex`.
void FakeSkf::Log(const std::string& call) { m_calls.push_back(call); }

// The Find helpers return pointers into `m_keys`, which AddKey and RemoveKey invalidate, so they
// are used only under the lock.
Key* FakeSkf::FindKey(const std::string& name) {
    for (Key& key : m_keys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

App* FakeSkf::FindApp(const Handle& h) {
    Key* key = FindKey(h.key);
    if (!key) return nullptr;
    for (App& app : key->apps) {
        if (app.name == h.app) return &app;
    }
    return nullptr;
}

Container* FakeSkf::FindContainer(const Handle& h) {
    App* app = FindApp(h);
    if (!app) return nullptr;
    for (Container& c : app->containers) {
        if (c.name == h.container) return &c;
    }
    return nullptr;
}

bool FakeSkf::Lookup(void* handle, Handle& out) {
    const auto it = m_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == m_handles.end()) return false;
    out = it->second;
    return true;
}

// Values start at 0x01000000 and only grow, so a handle is never null and a closed one is never
// handed out again.
void* FakeSkf::NewHandle(const Handle& h) {
    const uintptr_t value = m_nextHandle++;
    m_handles[value] = h;
    return reinterpret_cast<void*>(value);
}

// A second close of the same handle erases nothing and returns false.
bool FakeSkf::CloseHandle(void* handle) { return m_handles.erase(reinterpret_cast<uintptr_t>(handle)) == 1; }

ULONG FakeSkf::Export(const std::vector<unsigned char>& bytes, BYTE* out, ULONG* length) {
    if (!length) return SAR_INVALIDPARAMERR;
    // An empty certificate fails even on a size query, before `out` is looked at.
    if (bytes.empty()) return SAR_CERTNOTFOUNTERR;
    const auto needed = static_cast<ULONG>(bytes.size());
    if (!out) {
        *length = needed;
        return SAR_OK;
    }
    if (*length < needed) {
        *length = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    *length = needed;
    return SAR_OK;
}

void FakeSkf::AddKey(const Key& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.push_back(key);
}

void FakeSkf::RemoveKey(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.erase(std::remove_if(m_keys.begin(), m_keys.end(), [&](const Key& k) { return k.name == name; }),
                 m_keys.end());
}

// Returns a copy, so the test reads it without the lock. An unknown key or application gives a
// default App.
App FakeSkf::GetApp(const std::string& key, const std::string& app) {
    std::lock_guard<std::mutex> lock(m_mutex);
    App* found = FindApp(Handle{key, app, {}});
    return found ? *found : App{};
}

void FakeSkf::PostEvent(const Event& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
    // Wakes a thread blocked in SKF_WaitForDevEvent.
    m_eventCv.notify_all();
}

// Also wakes a blocked waiter so it returns `result`. 0 sends waits back to the queue.
void FakeSkf::FailWaits(ULONG result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failWaits = result;
    m_eventCv.notify_all();
}

int FakeSkf::WaitCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitCalls;
}

void FakeSkf::SetConnectHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectHook = std::move(hook);
}

void FakeSkf::SetEnumDevHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enumDevHook = std::move(hook);
}

std::vector<std::string> FakeSkf::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void FakeSkf::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

size_t FakeSkf::OpenHandles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.size();
}

std::string FakeSkf::LastOldPin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastOldPin;
}

std::string FakeSkf::LastNewPin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastNewPin;
}

// Every call is counted, failed ones included. A cancel releases one wait: the flag is consumed
// and the call returns SAR_OK with nothing written. A cancel made before the call makes the next
// wait return at once.
ULONG FakeSkf::SKF_WaitForDevEvent(LPSTR name, ULONG* nameLength, ULONG* event) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waitCalls;
    if (m_failWaits != 0) return m_failWaits;
    m_eventCv.wait(lock, [this] { return m_cancelled || !m_events.empty() || m_failWaits != 0; });
    if (m_cancelled) {
        m_cancelled = false;
        return SAR_OK;  // nothing written
    }
    if (m_failWaits != 0) return m_failWaits;
    const Event next = m_events.front();
    m_events.pop_front();
    *event = next.event;
    if (next.result != 0) return next.result;
    // For example, "/dev/sg1" has 8 bytes. Capacity 7 is too small and asks for 9; capacity 8
    // receives it without a NUL; capacity 9 gets a NUL at [8]. In every successful case the length
    // reports 8.
    if (next.name.size() > *nameLength) {
        *nameLength = static_cast<ULONG>(next.name.size() + 1);
        return SAR_BUFFER_TOO_SMALL;
    }
    // As many bytes as the name has: a name that fills the capacity arrives without a NUL.
    std::memcpy(name, next.name.data(), next.name.size());
    if (next.name.size() < *nameLength) name[next.name.size()] = '\0';
    *nameLength = static_cast<ULONG>(next.name.size());
    return SAR_OK;
}

ULONG FakeSkf::SKF_CancelWaitForDevEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    m_eventCv.notify_all();
    return SAR_OK;
}

// The hook runs without the lock, so it may call AddKey or RemoveKey, which lock `m_mutex`,
// without deadlock. The `present` flag is ignored.
ULONG FakeSkf::SKF_EnumDev(BOOL, LPSTR nameList, ULONG* size) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_enumDevHook;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const Key& key : m_keys) names.push_back(key.name);
    return PutList(NameList(names), nameList, size);
}

ULONG FakeSkf::SKF_ConnectDev(const char* name, DEVHANDLE* device) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_connectHook;
    }
    // Runs before the call is logged and the key looked up, so a hook that removes the key makes
    // this connection fail.
    if (hook) hook(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(std::string("ConnectDev ") + name);
    Key* key = FindKey(name);
    if (!key) return SAR_INVALIDPARAMERR;
    if (key->connectFails) return SAR_FAIL;
    // Only a device-level handle counts as a connection, that is, one with an empty application
    // name. Open application and container handles of the key do not block it.
    if (key->oneConnectionAtATime) {
        for (const auto& open : m_handles) {
            if (open.second.key == key->name && open.second.app.empty()) return SAR_FAIL;
        }
    }
    *device = NewHandle(Handle{name, {}, {}});
    return SAR_OK;
}

ULONG FakeSkf::SKF_DisConnectDev(DEVHANDLE device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    // An unknown handle is not logged and gives SAR_INVALIDHANDLEERR.
    if (Lookup(device, h)) Log("DisConnectDev " + h.key);
    return CloseHandle(device) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG FakeSkf::SKF_GetDevState(const char* name, ULONG* state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    *state = FindKey(name) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
}

ULONG FakeSkf::SKF_SetLabel(DEVHANDLE device, const char* label) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(device, h)) return SAR_INVALIDPARAMERR;
    Key* key = FindKey(h.key);
    if (!key) return SAR_DEVICE_REMOVED;
    CopyField(key->info.Label, sizeof key->info.Label, label);
    return SAR_OK;
}

ULONG FakeSkf::SKF_GetDevInfo(DEVHANDLE device, DEVINFO* info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(device, h)) return SAR_INVALIDPARAMERR;
    Log("GetDevInfo " + h.key);
    Key* key = FindKey(h.key);
    if (!key) return SAR_DEVICE_REMOVED;
    if (key->infoFails) return SAR_FAIL;
    *info = key->info;
    return SAR_OK;
}

// A pin type other than USER_TYPE is rejected before logging. Both PINs are recorded before the
// application is checked, so failed calls are recorded too.
ULONG FakeSkf::SKF_ChangePIN(HAPPLICATION application, ULONG pinType, const char* oldPin, const char* newPin,
                             ULONG* retryCount) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(application, h) || pinType != USER_TYPE) return SAR_INVALIDPARAMERR;
    Log("ChangePIN " + h.key + " " + h.app);
    m_lastOldPin = oldPin;
    m_lastNewPin = newPin;
    App* app = FindApp(h);
    if (!app) return SAR_DEVICE_REMOVED;
    // A locked application costs no further try.
    if (app->remaining == 0) {
        *retryCount = 0;
        return SAR_PIN_LOCKED;
    }
    // A wrong PIN costs one try. With one left, the count drops to 0 and the call answers
    // SAR_PIN_LOCKED with retryCount 0. A right PIN restores 6 tries.
    if (app->userPin != oldPin) {
        --app->remaining;
        *retryCount = app->remaining;
        return app->remaining == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
    }
    app->userPin = newPin;
    app->remaining = 6;
    return SAR_OK;
}

// The pin type is ignored. The maximum is always 6 and the default-PIN flag is always 0.
ULONG FakeSkf::SKF_GetPINInfo(HAPPLICATION application, ULONG, ULONG* maxRetryCount, ULONG* remainRetryCount,
                              BOOL* defaultPin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(application, h)) return SAR_INVALIDPARAMERR;
    App* app = FindApp(h);
    if (!app) return SAR_DEVICE_REMOVED;
    *maxRetryCount = 6;
    *remainRetryCount = app->remaining;
    *defaultPin = 0;
    return SAR_OK;
}

ULONG FakeSkf::SKF_EnumApplication(DEVHANDLE device, LPSTR nameList, ULONG* size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(device, h)) return SAR_INVALIDPARAMERR;
    Log("EnumApplication " + h.key);
    Key* key = FindKey(h.key);
    if (!key) return SAR_DEVICE_REMOVED;
    if (key->enumApplicationsFails) return SAR_FAIL;
    std::vector<std::string> names;
    for (const App& app : key->apps) names.push_back(app.name);
    return PutList(NameList(names), nameList, size);
}

ULONG FakeSkf::SKF_OpenApplication(DEVHANDLE device, const char* name, HAPPLICATION* application) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(device, h)) return SAR_INVALIDPARAMERR;
    // The new handle copies the device handle's key name and adds the application name.
    h.app = name;
    if (!FindApp(h)) return SAR_APPLICATION_NOT_EXISTS;
    *application = NewHandle(h);
    return SAR_OK;
}

ULONG FakeSkf::SKF_CloseApplication(HAPPLICATION application) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CloseHandle(application) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG FakeSkf::SKF_OpenContainer(HAPPLICATION application, const char* name, HCONTAINER* container) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(application, h)) return SAR_INVALIDPARAMERR;
    h.container = name;
    Container* c = FindContainer(h);
    // A missing container and one marked openFails give the same SAR_FAIL.
    if (!c || c->openFails) return SAR_FAIL;
    *container = NewHandle(h);
    return SAR_OK;
}

ULONG FakeSkf::SKF_CloseContainer(HCONTAINER container) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CloseHandle(container) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG FakeSkf::SKF_EnumContainer(HAPPLICATION application, LPSTR nameList, ULONG* size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(application, h)) return SAR_INVALIDPARAMERR;
    App* app = FindApp(h);
    if (!app) return SAR_DEVICE_REMOVED;
    if (app->enumContainersFails) return SAR_APPLICATION_NOT_EXISTS;
    std::vector<std::string> names;
    for (const Container& c : app->containers) names.push_back(c.name);
    return PutList(NameList(names), nameList, size);
}

ULONG FakeSkf::SKF_ExportCertificate(HCONTAINER container, BOOL signFlag, BYTE* cert, ULONG* certLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(container, h)) return SAR_INVALIDPARAMERR;
    Container* c = FindContainer(h);
    if (!c) return SAR_DEVICE_REMOVED;
    // signFlag 1 selects the signing certificate, 0 the encryption one, and any other value the CA
    // certificate. An empty one fails in Export.
    return Export(signFlag == 1 ? c->sign : signFlag == 0 ? c->enc : c->ca, cert, certLength);
}

ULONG FakeSkf::SKF_ExportCACertificate(HCONTAINER container, BYTE* cert, ULONG* certLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle h;
    if (!Lookup(container, h)) return SAR_INVALIDPARAMERR;
    Container* c = FindContainer(h);
    if (!c) return SAR_DEVICE_REMOVED;
    return Export(c->ca, cert, certLength);
}

}  // namespace deskfake
