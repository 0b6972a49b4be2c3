/*
 * Turns the SKF module's blocking device-event wait into changes of the device list. One watcher
 * thread waits for events, numbers each one and starts a short-lived worker for it. Insert workers
 * probe a new CDevice off the GUI thread and hand it to a long-lived consumer through a one-slot
 * mailbox guarded by two semaphores; remove workers pass a name to the remove consumer the same
 * way. Per-name counters and removal numbers under m_eventMutex let Resync avoid duplicate work
 * and let a probe notice a removal that came after its insert. Stop ends the watcher before it
 * closes the semaphores, so no worker is started after the consumers are joined.
 */
#include "tokendesk/HotPlugWatcher.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <QDebug>

#include "tokendesk/DeviceControl.h"
#include "tokendesk/ISKFModule.h"
#include "tokendesk/NameList.h"

// Out-of-class definitions are needed before C++17 when these members are odr-used, as std::min's
// reference parameters do.
constexpr std::chrono::milliseconds CHotPlugWatcher::kFirstBackOff;
constexpr std::chrono::milliseconds CHotPlugWatcher::kLongestBackOff;

CHotPlugWatcher::CHotPlugWatcher(CDeviceControl& devices) : m_devices(devices) {}

CHotPlugWatcher::~CHotPlugWatcher() { Stop(); }

int CHotPlugWatcher::ThreadStart() {
    // A second call starts nothing and returns 0; m_started stays set after Stop.
    if (m_started) return 0;
    m_started = true;
    int failures = 0;
    // Each thread that cannot be started counts as one failure, so the result ranges from 0 to 3.
    auto start = [&](std::thread& thread, void (CHotPlugWatcher::*body)()) {
        try {
            thread = std::thread(body, this);
        } catch (const std::system_error&) {
            // std::thread starts its thread with pthread_create and reports its failure so.
            qDebug("pthread_create ERROR!");
            ++failures;
        }
    };
    start(m_watcher, &CHotPlugWatcher::WatchThread);
    // Without this, Stop would wait forever for a watcher that never ran.
    if (!m_watcher.joinable()) {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_watcherDone = true;
    }
    start(m_insertConsumer, &CHotPlugWatcher::WatchThread_DeviceControlInserted);
    start(m_removeConsumer, &CHotPlugWatcher::WatchThread_DeviceControlRemoved);
    return failures;
}

void CHotPlugWatcher::Stop() {
    // Stop before ThreadStart does nothing, and a second Stop returns at m_stop.
    if (!m_started) return;
    {
        // Set under the mutex so that a back-off pause cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        if (m_stop) return;
        m_stop = true;
    }
    m_stopCv.notify_all();
    // The watcher leaves once its wait returns. A cancel that comes while it is between two waits
    // ends its next wait; one that comes before its first wait does not, so the cancel is
    // repeated until the watcher has left.
    {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        // Each round cancels, then waits up to 100 ms for the watcher to report that it has left;
        // the mutex is dropped around the cancel so the watcher can take it to set m_watcherDone.
        while (!m_watcherDone) {
            lock.unlock();
            SkfModule().SKF_CancelWaitForDevEvent();
            lock.lock();
            m_stopCv.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_watcherDone; });
        }
    }
    if (m_watcher.joinable()) m_watcher.join();
    // No worker starts any more: wake everything blocked on a mailbox, then join.
    m_semInserted0.Close();
    m_semInserted1.Close();
    m_semRemoved0.Close();
    m_semRemoved1.Close();
    if (m_insertConsumer.joinable()) m_insertConsumer.join();
    if (m_removeConsumer.joinable()) m_removeConsumer.join();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_workersMutex);
        // The list is taken out under its lock and joined outside it; running workers end because
        // their keep checks m_stop.
        workers.swap(m_workers);
    }
    for (Worker& worker : workers) worker.thread.join();
    // Drops a device a worker handed over that the consumer never took.
    m_pDevInserted.reset();
}

bool CHotPlugWatcher::StartWorker(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    // Finished workers are reaped whenever a new one starts, so the list does not grow with every
    // event; done is set after the job returns, so these joins return promptly.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // Shared so the flag outlives whichever of the thread and the list entry ends first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([job = std::move(job), done] {
            job();
            done->store(true);
        });
        m_workers.push_back(Worker{std::move(thread), done});
    } catch (const std::system_error&) {
        // The job is dropped without running; Dispatch then undoes its counter.
        return false;
    }
    return true;
}

bool CHotPlugWatcher::SleepUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // True when the whole pause passed, false when m_stop was set; waiting under m_stopMutex,
    // which Stop also holds while setting m_stop, means the wake-up cannot be missed.
    return !m_stopCv.wait_for(lock, pause, [this] { return m_stop.load(); });
}

bool CHotPlugWatcher::RemovedSinceLocked(const std::string& name, uint64_t eventNumber) const {
    const auto it = m_lastRemoval.find(name);
    // A removal numbered after the event makes it stale: for insert 5, a removal numbered 7 gives
    // true and one numbered 3 gives false.
    return it != m_lastRemoval.end() && it->second > eventNumber;
}

bool CHotPlugWatcher::RemovedSince(const std::string& name, uint64_t eventNumber) {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    return RemovedSinceLocked(name, eventNumber);
}

void CHotPlugWatcher::Finished(std::map<std::string, int>& inFlight, const std::string& name) {
    auto it = inFlight.find(name);
    // Entries are erased at zero, so count(name) means at least one job is in flight.
    if (it != inFlight.end() && --it->second <= 0) inFlight.erase(it);
}

bool CHotPlugWatcher::Dispatch(Change change, const std::string& name) {
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        // Numbers only increase; the counters are bumped before the worker starts, so Resync sees
        // the job at once.
        number = ++m_lastEvent;
        if (change == Change::kInsert) {
            ++m_probing[name];
        } else {
            m_lastRemoval[name] = number;
            ++m_removing[name];
        }
    }
    const bool started = change == Change::kInsert
                             ? StartWorker([this, name, number] { WatchThread_InsertDevice(name, number); })
                             : StartWorker([this, name] { WatchThread_RemoveDevice1(name); });
    if (!started) {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        Finished(change == Change::kInsert ? m_probing : m_removing, name);
    }
    return started;
}

void CHotPlugWatcher::Resync() {
    std::vector<std::string> present;
    // On an enumeration failure nothing changes.
    if (ReadNameList([](char* list, ULONG* size) { return SkfModule().SKF_EnumDev(1, list, size); }, present) != 0)
        return;
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::pair<Change, std::string>> changes;
    {
        // Under the event lock, which the consumers hold while they list a probed key: a key is
        // listed or still counted as being probed, never neither.
        std::lock_guard<std::mutex> lock(m_eventMutex);
        const std::vector<std::string> listed = m_devices.GetNames();
        for (const std::string& name : listed) {
            // Listed {A,B}, present {B,C}, nothing in flight: A gets a removal and C an insertion.
            if (!has(present, name) && !m_removing.count(name)) changes.emplace_back(Change::kRemove, name);
        }
        for (const std::string& name : present) {
            if (!has(listed, name) && !m_probing.count(name)) changes.emplace_back(Change::kInsert, name);
        }
    }
    // Dispatched after the lock is released, since Dispatch takes m_eventMutex itself.
    for (const auto& change : changes) {
        if (!Dispatch(change.first, change.second)) qDebug("pthread_create ERROR!");
    }
}

void CHotPlugWatcher::WatchThread() {
    qDebug("pthread start!");
    std::chrono::milliseconds backOff = kFirstBackOff;
    while (!m_stop) {
        // One byte more than the capacity given to the wait: the name always ends in a NUL.
        char name[kNameCapacity + 1] = {};
        // The capacity given excludes the extra byte.
        ULONG nameLength = kNameCapacity;
        ULONG event = 0;
        const ULONG rc = SkfModule().SKF_WaitForDevEvent(name, &nameLength, &event);
        qDebug("ulEvent=%u", static_cast<unsigned>(event));
        // A wait ended by Stop exits without dispatching anything.
        if (m_stop) break;
        if (rc != 0) {
            // A failing event source would fail again at once: pause, longer each time.
            if (!SleepUnlessStopped(backOff)) break;
            // The pause doubles from kFirstBackOff up to kLongestBackOff, and a successful wait
            // resets it.
            backOff = std::min(backOff * 2, kLongestBackOff);
            continue;
        }
        backOff = kFirstBackOff;
        qDebug("SAR_OK watch thread");
        // The reported length is clamped to the capacity, then the name is cut at its first NUL.
        const size_t length = std::min<size_t>(nameLength, kNameCapacity);
        const std::string devName(name, strnlen(name, length));
        if (event == SKF_DEV_EVENT_INSERTED) {
            qDebug("Device Insert!");
            if (!Dispatch(Change::kInsert, devName)) qDebug("pthread_create ERROR!");
        } else if (event == SKF_DEV_EVENT_REMOVED) {
            qDebug("Device Remove!");
            if (!Dispatch(Change::kRemove, devName)) qDebug("pthread_create ERROR!");
        } else if (event == 0) {
            break;  // the wait was cancelled
        } else {
            // Other events are skipped without a Resync.
            continue;
        }
        // After each insertion or removal the list is compared with a fresh enumeration, which
        // catches events that were missed.
        Resync();
    }
    std::lock_guard<std::mutex> lock(m_stopMutex);
    // Lets Stop's cancel loop end.
    m_watcherDone = true;
    m_stopCv.notify_all();
}

void CHotPlugWatcher::WatchThread_InsertDevice(const std::string& name, uint64_t eventNumber) {
    qDebug("InsertDevice watch thread");
    auto device = std::make_unique<CDevice>(name);
    // name is captured by reference, which holds because it lives for this whole call.
    const auto keep = [this, &name, eventNumber] { return !m_stop && !RemovedSince(name, eventNumber); };
    // A device that fails its probe is not shown; it is destroyed here.
    if (device->OnInsert(keep) != 0 || !m_semInserted1.Wait()) {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        Finished(m_probing, name);
        return;
    }
    // Written only while this worker holds the free slot, and read by the consumer only after the
    // Post.
    m_pDevInserted = std::move(device);
    m_insertedEvent = eventNumber;
    m_semInserted0.Post();
}

void CHotPlugWatcher::WatchThread_DeviceControlInserted() {
    while (m_semInserted0.Wait()) {
        std::unique_ptr<CDevice> device = std::move(m_pDevInserted);
        {
            // Listed under the event lock: a removal reported from now on is handled after the
            // device is in the list, and one reported before drops it here.
            std::lock_guard<std::mutex> lock(m_eventMutex);
            if (device) {
                const std::string name = device->GetName();
                // m_cs is taken while m_eventMutex is held, the same order Resync uses through
                // GetNames.
                if (!RemovedSinceLocked(name, m_insertedEvent)) m_devices.InsertDevice(std::move(device));
                Finished(m_probing, name);
            }
        }
        // The device is destroyed before the slot is freed.
        device.reset();
        m_semInserted1.Post();
    }
}

void CHotPlugWatcher::WatchThread_RemoveDevice1(const std::string& name) {
    // Removal workers queue here for the one-name buffer.
    if (!m_semRemoved1.Wait()) {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        Finished(m_removing, name);
        return;
    }
    // Names longer than kNameCapacity are cut.
    const size_t length = std::min(name.size(), kNameCapacity);
    std::memcpy(m_bufDeviceRemoved, name.data(), length);
    m_bufDeviceRemoved[length] = '\0';
    m_semRemoved0.Post();
}

void CHotPlugWatcher::WatchThread_DeviceControlRemoved() {
    for (;;) {
        qDebug("WatchThread_DeviceControlRemoved watch thread");
        if (!m_semRemoved0.Wait()) break;
        const std::string name(m_bufDeviceRemoved, strnlen(m_bufDeviceRemoved, sizeof m_bufDeviceRemoved));
        // The device is retired, not destroyed, and the change is announced whether or not it was
        // found.
        if (m_devices.RemoveDevice(name)) qDebug("WatchThread_RemoveDevice watch thread");
        {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            // Released only after the list was updated, so Resync never finds the name both listed
            // and free of a removal in flight.
            Finished(m_removing, name);
        }
        m_semRemoved1.Post();
    }
}
