#include "libPkcs11/Pkcs11_ThreadControl.h"

#include <semaphore.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <new>

#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "linux/LoadOrder.h"
#include "util/ErrorCodes.h"
#include "util/UnloadDestroyed.h"

namespace {

// Built while the library loads, in the place linux/LoadOrder.h gives it: its thread object and
// that object's lock take the process's first two handles. Destroyed only when no call is inside
// the library (util/UnloadDestroyed.h).
__attribute__((init_priority(loadorder::kP11EventThread))) UnloadDestroyed<CPkcsThreadControl> s_threadControl;

// A program that unloads the library (or exits) without C_Finalize has the event thread stopped
// before anything the thread works on may go.
void StopEventThread() { s_threadControl.object.StopThread(); }
[[maybe_unused]] const bool g_stopAtUnload = (unloadgate::OnUnload(&StopEventThread), true);

}  // namespace

CPkcsThreadControl& g_p11_ThreadControl = s_threadControl.object;

namespace {

// The applications the module opens on every key, in this order.
const char* const kApplicationNames[] = {"Default", "SAFE_APP"};
// The code of a family that keeps no container list: the application is skipped.
constexpr uint32_t kNoContainerList = 0x8A000002;
constexpr int kFirstBackoffMs = 250;

CPkcsThreadControl::CreateThreadFn g_createThread = &pthread_create;

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

// --- connected keys ---

void CPkcsThread::CloseRecord(const DevHandle& record) {
    for (void* container : record.containers) (void)p11skf::CloseContainer(container);
    for (void* app : record.apps) (void)p11skf::CloseApplication(app);
    if (record.device) (void)p11skf::DisConnectDev(record.device);
}

uint32_t CPkcsThread::ConnectAllDevice() {
    std::vector<std::string> names;
    const uint32_t rc = p11skf::EnumDev(&names);
    // The free keys first, so that a busy one holds none of them back.
    std::vector<std::string> busy;
    for (const std::string& name : names) {
        const uint32_t inserted = InsertDevice(name.c_str(), 0);
        if (inserted == ERR_NAMED_LOCK_TIMEOUT)
            busy.push_back(name);
        else if (inserted != SAR_OK)
            AddPending(name, inserted, 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kListingWaitSeconds);
    for (const std::string& name : busy) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        const uint32_t inserted = InsertDevice(name.c_str(), static_cast<int>(std::max<long long>(0, left.count())));
        if (inserted == ERR_NAMED_LOCK_TIMEOUT) {
            // Still held by another program: the key keeps a slot, whose calls answer busy until
            // the event thread has connected it.
            CP11ModuleLock cs;
            g_p11_slotlist.KeepForBusyKey(name);
        }
        if (inserted != SAR_OK) AddPending(name, inserted, 0);
    }
    ListingDone();
    return rc;
}

uint32_t CPkcsThread::OpenApplications(DevHandle& record, uint32_t* openFailure) {
    for (const char* appName : kApplicationNames) {
        void* app = nullptr;
        if (const uint32_t rc = p11skf::OpenApplication(record.device, appName, &app)) {
            // A key busy or pulled for a moment is no key without the application.
            const bool absent = rc == SAR_APPLICATION_NOT_EXISTS || rc == SAR_FILE_NOT_EXIST;
            if (openFailure && !absent && *openFailure == SAR_OK) *openFailure = rc;
            continue;
        }
        record.appName = appName;
        record.apps.push_back(app);
        std::vector<std::string> containers;
        const uint32_t rc = p11skf::EnumContainer(app, &containers);
        if (rc == kNoContainerList) continue;
        if (rc != SAR_OK) return rc;
        for (const std::string& containerName : containers) {
            void* container = nullptr;
            if (uint32_t opened = p11skf::OpenContainer(app, containerName.c_str(), &container)) return opened;
            record.containers.push_back(container);
        }
    }
    return SAR_OK;
}

void CPkcsThread::CloseApplications(DevHandle& record) {
    for (void* container : record.containers) (void)p11skf::CloseContainer(container);
    for (void* app : record.apps) (void)p11skf::CloseApplication(app);
    record.containers.clear();
    record.apps.clear();
    record.appName.clear();
}

uint32_t CPkcsThread::InsertDevice(const char* name, int waitSeconds) {
    DevHandle record;
    record.name = name ? name : "";
    if (uint32_t rc = p11skf::ConnectDevWithin(name, &record.device, waitSeconds)) return rc;
    // The key held for the whole opening: the steps below then wait for no other caller of the
    // key (its applications' locks come after its own).
    uint32_t rc = p11skf::LockDevWithin(record.device, waitSeconds);
    if (rc == SAR_OK) {
        rc = OpenApplications(record);
        if (rc == SAR_OK) record.infoRead = p11skf::GetDevInfo(record.device, &record.info) == SAR_OK;
        p11skf::UnlockDev(record.device);
    }
    if (rc != SAR_OK) {
        CloseRecord(record);
        return rc;
    }
    CP11ModuleLock cs;
    CObjectLockGuard guard(m_devicesLock);
    const bool recorded = std::any_of(m_devices.begin(), m_devices.end(),
                                      [&](const DevHandle& r) { return SameNameIgnoringCase(r.name, record.name); });
    if (recorded) {
        // Connected meanwhile (the same device object, opened twice): the record stays as it is.
        CloseRecord(record);
        return SAR_OK;
    }
    m_devices.push_back(record);
    g_p11_slotlist.onInsertToken(m_devices.back());
    return SAR_OK;
}

void CPkcsThread::Connect(const char* name) {
    const uint32_t rc = InsertDevice(name);
    if (rc != SAR_OK) AddPending(name ? name : "", rc, 0);
}

void CPkcsThread::AddPending(const std::string& name, uint32_t rc, int failuresBefore) {
    Pending p;
    p.name = name;
    const bool busy = rc == ERR_NAMED_LOCK_TIMEOUT;
    p.failures = busy ? failuresBefore : failuresBefore + 1;
    if (p.failures >= kFailedTries) {
        // Given up: the key's next insertion tries again. A slot kept for it goes meanwhile.
        CP11ModuleLock cs;
        g_p11_slotlist.ForgetBusyKey(name);
        return;
    }
    const int pause = busy ? kBusyRetryMs : kFirstFailedRetryMs << (p.failures - 1);
    p.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (Pending& q : m_pending) {
        if (SameNameIgnoringCase(q.name, name)) {
            q = p;
            return;
        }
    }
    m_pending.push_back(p);
}

void CPkcsThread::ForgetPending(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const Pending& p) { return SameNameIgnoringCase(p.name, name); }),
                    m_pending.end());
}

std::vector<std::string> CPkcsThread::PendingNames() const {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    std::vector<std::string> names;
    for (const Pending& p : m_pending) names.push_back(p.name);
    return names;
}

int CPkcsThread::InsertPending() {
    std::vector<Pending> due;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        const auto now = std::chrono::steady_clock::now();
        auto isDue = [&](const Pending& p) { return p.due <= now; };
        std::copy_if(m_pending.begin(), m_pending.end(), std::back_inserter(due), isDue);
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), isDue), m_pending.end());
    }
    for (const Pending& p : due) {
        if (m_stop) break;
        if (HasRecord(p.name.c_str())) continue;
        const uint32_t rc = InsertDevice(p.name.c_str());
        if (rc != SAR_OK) AddPending(p.name, rc, p.failures);
    }
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    if (m_pending.empty()) return -1;
    auto next = m_pending.front().due;
    for (const Pending& p : m_pending) next = std::min(next, p.due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

void CPkcsThread::OnInserted(const char* name) {
    void* recorded = nullptr;
    {
        CObjectLockGuard guard(m_devicesLock);
        const std::string wanted = name ? name : "";
        for (const DevHandle& r : m_devices)
            if (SameNameIgnoringCase(r.name, wanted)) recorded = r.device;
    }
    if (recorded) {
        if (p11skf::KeyAnswers(recorded) == SAR_OK) return;
        (void)RemoveDevice(name);
    }
    Connect(name);
}

uint32_t CPkcsThread::RemoveDevice(const char* name) {
    CP11ModuleLock cs;
    CObjectLockGuard guard(m_devicesLock);
    const std::string wanted = name ? name : "";
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [&](const DevHandle& r) { return SameNameIgnoringCase(r.name, wanted); });
    if (it == m_devices.end()) {
        // A key that was busy at the start and never connected: its kept slot goes with it.
        g_p11_slotlist.ForgetBusyKey(wanted);
        return SAR_OK;
    }
    g_p11_slotlist.onRemoveToken(it->device);
    const DevHandle record = *it;
    m_devices.erase(it);
    CloseRecord(record);
    return SAR_OK;
}

uint32_t CPkcsThread::CloseAllDevice() {
    std::vector<std::string> names;
    {
        CObjectLockGuard guard(m_devicesLock);
        for (const DevHandle& r : m_devices) names.push_back(r.name);
    }
    for (const std::string& name : names) (void)RemoveDevice(name.c_str());
    CP11ModuleLock cs;
    g_p11_slotlist.ForgetBusyKeys();
    return SAR_OK;
}

void CPkcsThread::ForgetEveryDevice() {
    CObjectLockGuard guard(m_devicesLock);
    m_devices.clear();
}

void CPkcsThread::Resync() {
    std::vector<std::string> present;
    if (p11skf::PresentDevices(&present) != SAR_OK) return;
    std::vector<std::string> recorded;
    {
        CObjectLockGuard guard(m_devicesLock);
        for (const DevHandle& r : m_devices) recorded.push_back(r.name);
    }
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return SameNameIgnoringCase(n, name); });
    };
    for (const std::string& name : recorded) {
        if (!listed(present, name)) (void)RemoveDevice(name.c_str());
    }
    for (const std::string& name : present) {
        if (!listed(recorded, name)) Connect(name.c_str());
    }
}

bool CPkcsThread::HasRecord(const char* name) const {
    CObjectLockGuard guard(m_devicesLock);
    const std::string wanted = name ? name : "";
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const DevHandle& r) { return SameNameIgnoringCase(r.name, wanted); });
}

bool CPkcsThread::AdoptContainer(void* device, void* container) {
    CObjectLockGuard guard(m_devicesLock);
    for (DevHandle& r : m_devices) {
        if (r.device != device) continue;
        r.containers.push_back(container);
        return true;
    }
    return false;
}

bool CPkcsThread::ForgetContainer(void* device, void* container) {
    CObjectLockGuard guard(m_devicesLock);
    for (DevHandle& r : m_devices) {
        if (r.device != device) continue;
        auto it = std::find(r.containers.begin(), r.containers.end(), container);
        if (it == r.containers.end()) return false;
        r.containers.erase(it);
        (void)p11skf::CloseContainer(container);
        return true;
    }
    return false;
}

std::vector<void*> CPkcsThread::ContainersOf(void* device) const {
    CObjectLockGuard guard(m_devicesLock);
    for (const DevHandle& r : m_devices) {
        if (r.device == device) return r.containers;
    }
    return {};
}

void CPkcsThread::CloseApplicationsOf(void* device) {
    CObjectLockGuard guard(m_devicesLock);
    for (DevHandle& r : m_devices) {
        if (r.device == device) CloseApplications(r);
    }
}

std::string CPkcsThread::ReopenApplicationsOf(void* device, uint32_t* openFailure) {
    if (openFailure) *openFailure = SAR_OK;
    CObjectLockGuard guard(m_devicesLock);
    for (DevHandle& r : m_devices) {
        if (r.device != device) continue;
        CloseApplications(r);
        // As at insertion, a key whose applications cannot all be opened is left with none.
        if (OpenApplications(r, openFailure) != SAR_OK) CloseApplications(r);
        return r.appName;
    }
    if (openFailure) *openFailure = SAR_DEVICE_REMOVED;
    return std::string();
}

bool CPkcsThread::AdoptApplication(void* device, void* app, const char* name) {
    CObjectLockGuard guard(m_devicesLock);
    for (DevHandle& r : m_devices) {
        if (r.device != device) continue;
        r.apps.push_back(app);
        r.appName = name ? name : "";
        return true;
    }
    return false;
}

size_t CPkcsThread::DeviceCount() const {
    CObjectLockGuard guard(m_devicesLock);
    return m_devices.size();
}

// --- the event loop ---

void CPkcsThread::ArmWaiter() {
    m_waiter.Arm();
    // A socket that cannot be opened now is opened by the first wait, which reports the failure;
    // the loop then lists the keys present again.
    (void)m_waiter.Listen();
}

void CPkcsThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    m_waiter.Cancel();
}

void CPkcsThread::ResetStop() {
    std::lock_guard<std::mutex> guard(m_stopMutex);
    m_stop = false;
    m_listed = false;
}

void CPkcsThread::ListingDone() {
    {
        std::lock_guard<std::mutex> guard(m_stopMutex);
        m_listed = true;
    }
    m_stopCv.notify_all();
}

void CPkcsThread::WaitForListing() {
    std::unique_lock<std::mutex> guard(m_stopMutex);
    m_stopCv.wait(guard, [this] { return m_listed || m_stop.load(); });
}

bool CPkcsThread::PauseUnlessStopped(int ms) {
    std::unique_lock<std::mutex> guard(m_stopMutex);
    return !m_stopCv.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void CPkcsThread::Run() {
    WaitForListing();
    int backoff = kFirstBackoffMs;
    while (!m_stop) {
        // Keys left to try again: the wait ends when the first is due.
        const int untilDue = InsertPending();
        if (m_stop) break;
        char name[260] = {};
        uint32_t length = sizeof(name);
        uint32_t event = 0;
        const uint32_t rc = p11skf::WaitForDevEvent(m_waiter, name, &length, &event, untilDue);
        if (m_stop) break;
        if (rc == SAR_OK && event == DEV_EVENT_INSERTED) {
            OnInserted(name);
        } else if (rc == SAR_OK && event == DEV_EVENT_REMOVED) {
            ForgetPending(name);
            (void)RemoveDevice(name);
        } else if (rc == SAR_OK) {
            // A key to try again is due, or cancelled without a stop (an owner of the waiter
            // other than Stop): wait again.
            continue;
        } else {
            // The event source fails: wait a little longer each time before trying again. Events
            // may have been lost with the failing socket: the list of keys present tells.
            if (!PauseUnlessStopped(backoff)) break;
            backoff = std::min(backoff * 2, kMaxBackoffMs);
            Resync();
            continue;
        }
        // Events that came while this one was handled wait on the thread's socket for the next
        // waits, so nothing is listed again here: listing would connect a key whose insertion is
        // still queued, and the queued insertion would then replace it (closing its sessions).
        backoff = kFirstBackoffMs;
    }
}

// --- controller ---

namespace {

struct StartArgs {
    CPkcsThreadControl* control;
    sem_t started;
};

}  // namespace

void CPkcsThreadControl::SetCreateThreadForTest(CreateThreadFn fn) { g_createThread = fn ? fn : &pthread_create; }

void* CPkcsThreadControl::threadFunc(void* arg) {
    auto* args = static_cast<StartArgs*>(arg);
    CPkcsThread& thread = args->control->m_thread;
    thread.ArmWaiter();
    sem_post(&args->started);  // `args` is gone after this
    thread.Run();
    return nullptr;
}

int CPkcsThreadControl::Start() {
    int rc = 0;
    {
        std::lock_guard<std::mutex> guard(m_startStop);
        if (m_running) return 0;
        m_thread.ResetStop();
        StartArgs args{this, {}};
        sem_init(&args.started, 0, 0);
        rc = g_createThread(&m_tid, nullptr, &threadFunc, &args);
        if (rc == 0) {
            while (sem_wait(&args.started) != 0) {
            }
            m_running = true;
        }
        sem_destroy(&args.started);
    }
    // The thread listens now, so a key plugged after this listing is announced to it; it handles
    // its events once the listing is done (ConnectAllDevice lets it in).
    if (rc == 0) (void)m_thread.ConnectAllDevice();
    return rc;
}

void CPkcsThreadControl::StopThread() {
    // C_Finalize and the library's unloading (while the program exits, another thread may be in
    // C_Finalize) join the thread once.
    std::lock_guard<std::mutex> guard(m_startStop);
    if (!m_running) return;
    m_thread.Stop();
    pthread_join(m_tid, nullptr);
    m_running = false;
}

int CPkcsThreadControl::End() {
    StopThread();
    (void)m_thread.CloseAllDevice();
    return 0;
}

CPkcsThreadControl::~CPkcsThreadControl() { StopThread(); }

void CPkcsThreadControl::ResetInForkedChild() {
    m_thread.ResetInForkedChild();
    new (&m_startStop) std::mutex();
    m_running = false;
}

void CPkcsThread::ResetInForkedChild() {
    m_devicesLock.ResetInForkedChild();
    new (&m_stopMutex) std::mutex();
    new (&m_stopCv) std::condition_variable();
    new (&m_pendingMutex) std::mutex();
    // The parent's thread may have been changing the list: the child starts with none (what it
    // held stays with the parent's memory).
    new (&m_pending) std::vector<Pending>();
}
