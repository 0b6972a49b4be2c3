#include "tokendesk/HotPlugWatcher.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <QDebug>

#include "tokendesk/DeviceControl.h"
#include "tokendesk/ISKFModule.h"

constexpr std::chrono::milliseconds CHotPlugWatcher::kFirstBackOff;
constexpr std::chrono::milliseconds CHotPlugWatcher::kLongestBackOff;

CHotPlugWatcher::CHotPlugWatcher(CDeviceControl& devices) : m_devices(devices) {}

CHotPlugWatcher::~CHotPlugWatcher() { Stop(); }

int CHotPlugWatcher::ThreadStart() {
    if (m_started) return 0;
    m_started = true;
    int failures = 0;
    auto start = [&](std::thread& thread, void (CHotPlugWatcher::*body)()) {
        try {
            thread = std::thread(body, this);
        } catch (const std::system_error&) {
            qDebug("pthread_create ERROR!");
            ++failures;
        }
    };
    start(m_watcher, &CHotPlugWatcher::WatchThread);
    if (!m_watcher.joinable()) {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_watcherDone = true;
    }
    start(m_insertConsumer, &CHotPlugWatcher::WatchThread_DeviceControlInserted);
    start(m_removeConsumer, &CHotPlugWatcher::WatchThread_DeviceControlRemoved);
    return failures;
}

void CHotPlugWatcher::Stop() {
    if (!m_started) return;
    {
        // Set under the mutex so that a back-off pause cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        if (m_stop) return;
        m_stop = true;
    }
    m_stopCv.notify_all();
    // The watcher leaves once its wait returns; a cancel that reaches the event source before
    // the wait begins still ends that wait, and it is repeated in case the watcher was between
    // two waits.
    {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        while (!m_watcherDone) {
            lock.unlock();
            SkfModule()._SKF_CancelWaitForDevEvent();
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
        workers.swap(m_workers);
    }
    for (Worker& worker : workers) worker.thread.join();
    m_pDevInserted.reset();
}

bool CHotPlugWatcher::StartWorker(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([job = std::move(job), done] {
            job();
            done->store(true);
        });
        m_workers.push_back(Worker{std::move(thread), done});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CHotPlugWatcher::SleepUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopCv.wait_for(lock, pause, [this] { return m_stop.load(); });
}

bool CHotPlugWatcher::RemovedSinceLocked(const std::string& name, uint64_t eventNumber) const {
    const auto it = m_lastRemoval.find(name);
    return it != m_lastRemoval.end() && it->second > eventNumber;
}

bool CHotPlugWatcher::RemovedSince(const std::string& name, uint64_t eventNumber) {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    return RemovedSinceLocked(name, eventNumber);
}

void CHotPlugWatcher::WatchThread() {
    qDebug("pthread start!");
    std::chrono::milliseconds backOff = kFirstBackOff;
    while (!m_stop) {
        // One byte more than the capacity given to the wait: the name always ends in a NUL.
        char name[kNameCapacity + 1] = {};
        ULONG nameLength = kNameCapacity;
        ULONG event = 0;
        const ULONG rc = SkfModule()._SKF_WaitForDevEvent(name, &nameLength, &event);
        qDebug("ulEvent=%u", static_cast<unsigned>(event));
        if (m_stop) break;
        if (rc != 0) {
            // A failing event source would fail again at once: pause, longer each time.
            if (!SleepUnlessStopped(backOff)) break;
            backOff = std::min(backOff * 2, kLongestBackOff);
            continue;
        }
        backOff = kFirstBackOff;
        qDebug("SAR_OK watch thread");
        const size_t length = std::min<size_t>(nameLength, kNameCapacity);
        const std::string devName(name, strnlen(name, length));
        if (event == SKF_DEV_EVENT_INSERTED) {
            qDebug("Device Insert!");
            uint64_t number = 0;
            {
                std::lock_guard<std::mutex> lock(m_eventMutex);
                number = ++m_lastEvent;
            }
            if (!StartWorker([this, devName, number] { WatchThread_InsertDevice(devName, number); })) {
                qDebug("pthread_create ERROR!");
            }
        } else if (event == SKF_DEV_EVENT_REMOVED) {
            qDebug("Device Remove!");
            {
                std::lock_guard<std::mutex> lock(m_eventMutex);
                m_lastRemoval[devName] = ++m_lastEvent;
            }
            if (!StartWorker([this, devName] { WatchThread_RemoveDevice1(devName); })) {
                qDebug("pthread_create ERROR!");
            }
        } else if (event == 0) {
            break;  // the wait was cancelled
        }
    }
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_watcherDone = true;
    m_stopCv.notify_all();
}

void CHotPlugWatcher::WatchThread_InsertDevice(const std::string& name, uint64_t eventNumber) {
    qDebug("InsertDevice watch thread");
    auto device = std::make_unique<CDevice>(name);
    const auto keep = [this, &name, eventNumber] { return !m_stop && !RemovedSince(name, eventNumber); };
    if (device->OnInsert(keep) != 0) return;  // not shown; destroyed here
    if (!m_semInserted1.Wait()) return;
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
            if (device && !RemovedSinceLocked(device->GetName(), m_insertedEvent)) {
                m_devices.InsertDevice(std::move(device));
            }
        }
        device.reset();
        m_semInserted1.Post();
    }
}

void CHotPlugWatcher::WatchThread_RemoveDevice1(const std::string& name) {
    if (!m_semRemoved1.Wait()) return;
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
        if (m_devices.RemoveDevice(name)) qDebug("WatchThread_RemoveDevice watch thread");
        m_semRemoved1.Post();
    }
}
