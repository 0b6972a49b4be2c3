#include "linux/Pkcs_UserMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "util/InfoLog.h"
#include "util/UnloadDestroyed.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned> g_retryMicros{1000000};

// How often a bounded wait looks at a lock file again. Every waiting process looks equally often,
// so which of them comes first after the lock is let go is a matter of chance, not of who came
// last; the next in line is the one that passed the queue file.
constexpr std::chrono::microseconds kPollPeriod{500};
// Counts beyond this many years are waited for without limit (a 32-bit "all bits set" is 136).
constexpr unsigned long long kYearsWithoutLimit = 50;

std::string ErrorText(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof(buf)));
}

// Opens a lock file; -1 (and the system's error in *err) when it cannot be opened. Only calls that
// a child may make right after a fork.
int OpenLockFileQuietly(const char* path, int* err) {
    // O_NOFOLLOW: a symbolic link planted under this name in /tmp must not redirect the open.
    int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    // Processes of every user must be able to lock the file, whatever our umask is.
    (void)::fchmod(fd, 0666);
    return fd;
}

int OpenLockFile(const char* path, const char* name) {
    int err = 0;
    int fd = OpenLockFileQuietly(path, &err);
    if (fd < 0) TOKEN_LOG_INFO << "open failed " << path << " " << name << " " << ErrorText(err);
    return fd;
}

// Counts the forks this process descends from (see Pkcs_UserMutex0::ForkGeneration).
std::atomic<unsigned> g_forkGeneration{0};

// Guards the records of CReentrantNamedLock::Shared. Plain and statically initialised, as the
// registry's mutex below: both are taken around every fork, which may come at any time.
pthread_mutex_t g_sharedRecordsMutex = PTHREAD_MUTEX_INITIALIZER;

class SharedRecordsGuard {
public:
    SharedRecordsGuard() { pthread_mutex_lock(&g_sharedRecordsMutex); }
    ~SharedRecordsGuard() { pthread_mutex_unlock(&g_sharedRecordsMutex); }
    SharedRecordsGuard(const SharedRecordsGuard&) = delete;
    SharedRecordsGuard& operator=(const SharedRecordsGuard&) = delete;
};

// The pause before the next look, spread a little so that waiters do not fall into step.
Clock::duration NextPause() {
    thread_local uint32_t state = static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) | 1u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const auto spread = kPollPeriod / 4;
    return kPollPeriod - spread + std::chrono::microseconds(state % (2 * spread.count() + 1));
}

}  // namespace

// One call's wait: its deadline (count + 1 seconds after the start, none for a count without
// limit) and its log lines ("it will retry" when the wait begins and once a second while a
// bounded wait goes on; the time-out line at the end).
class Pkcs_UserMutex0::Waiting {
public:
    explicit Waiting(unsigned long count) : m_second(g_retryMicros.load()) {
        const unsigned long long limit =
            kYearsWithoutLimit * 365 * 24 * 3600 * 1000000ULL / std::max<unsigned long long>(m_second.count(), 1);
        m_forever = count == kLockWaitForever || count >= limit;
        const auto now = Clock::now();
        if (!m_forever) m_deadline = now + m_second * (static_cast<long long>(count) + 1);
        m_nextLog = now;
    }

    bool Forever() const { return m_forever; }
    bool TimeUp() const { return !m_forever && Clock::now() >= m_deadline; }
    Clock::time_point Deadline() const { return m_deadline; }

    // The lock is taken by someone else (or the attempt failed with `err`).
    void Busy(int err) {
        const auto now = Clock::now();
        if (now < m_nextLog) return;
        TOKEN_LOG_INFO << "flock LOCK_EX error: " << ErrorText(err) << ", it will retry after 1 second!\n";
        m_nextLog = m_forever ? Clock::time_point::max() : now + m_second;
    }

    int TimedOut() const {
        TOKEN_LOG_INFO << "flock LOCK_EX WaitTimeOut and return EINTR\n";
        return 4;
    }

    // Sleeps until the next look at a lock file; `err` is why the last attempt failed.
    void Pause(int err) const {
        // A failure other than a held lock is not cleared by looking again at once.
        Clock::time_point until = Clock::now() + (err == EWOULDBLOCK ? NextPause() : m_second);
        if (!m_forever) until = std::min(until, m_deadline);
        std::this_thread::sleep_until(until);
    }

private:
    std::chrono::microseconds m_second;
    bool m_forever = false;
    Clock::time_point m_deadline = Clock::time_point::max();
    Clock::time_point m_nextLog;
};

// Every lock of the process, so that the child of a fork can open its own lock files before it
// does anything else. The mutex is plain and statically initialised: locks are made while the
// library loads, in any order.
class Pkcs_UserMutex0::Registry {
public:
    static void Add(Pkcs_UserMutex0* lock) {
        RegisterForkHandlers();
        pthread_mutex_lock(&s_mutex);
        lock->m_prev = nullptr;
        lock->m_next = s_first;
        if (s_first) s_first->m_prev = lock;
        s_first = lock;
        pthread_mutex_unlock(&s_mutex);
    }

    static void Remove(Pkcs_UserMutex0* lock) {
        pthread_mutex_lock(&s_mutex);
        if (lock->m_prev) {
            lock->m_prev->m_next = lock->m_next;
        } else if (s_first == lock) {
            s_first = lock->m_next;
        }
        if (lock->m_next) lock->m_next->m_prev = lock->m_prev;
        lock->m_prev = lock->m_next = nullptr;
        pthread_mutex_unlock(&s_mutex);
    }

private:
    static void RegisterForkHandlers() {
        static const bool registered = pthread_atfork(&Prepare, &Parent, &Child) == 0;
        (void)registered;
    }

    // No lock is made or destroyed while the process forks.
    static void Prepare() {
        pthread_mutex_lock(&g_sharedRecordsMutex);
        pthread_mutex_lock(&s_mutex);
    }
    static void Parent() {
        pthread_mutex_unlock(&s_mutex);
        pthread_mutex_unlock(&g_sharedRecordsMutex);
    }
    // The child's descriptors still share the parent's open lock files, and with them every
    // flock the parent holds: they are closed (the parent keeps its locks; they go when it
    // ends) and each lock opens its files anew, free, with no thread in line for it.
    static void Child() {
        g_forkGeneration.fetch_add(1);
        for (Pkcs_UserMutex0* lock = s_first; lock; lock = lock->m_next) {
            lock->CloseFiles();
            lock->OpenFiles();
            lock->m_threads.ResetInForkedChild();
        }
        pthread_mutex_unlock(&s_mutex);
        pthread_mutex_unlock(&g_sharedRecordsMutex);
    }

    static pthread_mutex_t s_mutex;
    static Pkcs_UserMutex0* s_first;
};

pthread_mutex_t Pkcs_UserMutex0::Registry::s_mutex = PTHREAD_MUTEX_INITIALIZER;
Pkcs_UserMutex0* Pkcs_UserMutex0::Registry::s_first = nullptr;

void Pkcs_UserMutex0::SetRetryIntervalForTest(unsigned microseconds) { g_retryMicros = microseconds; }

unsigned Pkcs_UserMutex0::ForkGeneration() { return g_forkGeneration.load(std::memory_order_relaxed); }

Pkcs_UserMutex0::Pkcs_UserMutex0(const char* name) : m_name{}, m_path{}, m_queuePath{}, m_fd(-1), m_queueFd(-1) {
    std::snprintf(m_name, sizeof(m_name), "%s", name ? name : "");
    std::snprintf(m_path, sizeof(m_path), "/tmp/vortan_flock_%s", m_name);
    std::snprintf(m_queuePath, sizeof(m_queuePath), "/tmp/vortan_flock_%s.queue", m_name);
    m_fd = OpenLockFile(m_path, m_name);
    if (m_fd >= 0) m_queueFd = OpenLockFile(m_queuePath, m_name);
    Registry::Add(this);
}

Pkcs_UserMutex0::~Pkcs_UserMutex0() {
    Registry::Remove(this);
    if (m_queueFd >= 0) ::close(m_queueFd);
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        int err = errno;
        TOKEN_LOG_INFO << "close error: " << ErrorText(err);
    }
}

void Pkcs_UserMutex0::OpenFiles() {
    int err = 0;
    m_fd = OpenLockFileQuietly(m_path, &err);
    if (m_fd >= 0) m_queueFd = OpenLockFileQuietly(m_queuePath, &err);
}

void Pkcs_UserMutex0::CloseFiles() {
    if (m_queueFd >= 0) ::close(m_queueFd);
    if (m_fd >= 0) ::close(m_fd);
    m_queueFd = m_fd = -1;
}

bool Pkcs_UserMutex0::TakeFileLock(int fd, Waiting& waiting) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        const int err = errno;
        if (err == EINTR) continue;
        waiting.Busy(err);
        if (waiting.Forever() && err == EWOULDBLOCK) {
            // Sleeps in the kernel, which wakes the waiters as soon as the holder lets go.
            if (::flock(fd, LOCK_EX) == 0) return true;
            continue;
        }
        if (waiting.TimeUp()) return false;
        waiting.Pause(err);
    }
}

int Pkcs_UserMutex0::Lock(unsigned long count) {
    // Without its file no locked operation may run: fail at once, whatever the count.
    if (m_fd < 0) return 4;
    Waiting waiting(count);

    // First the other threads of this process, in turn. (The log tells of waits for the lock
    // file only: another thread of the process is not a failure of flock.)
    if (!m_threads.TryEnter()) {
        CThreadGate::Place place;
        m_threads.Join(place);
        if (waiting.Forever()) {
            m_threads.Wait(place);
        } else if (!m_threads.Wait(place, waiting.Deadline()) && !m_threads.Leave(place)) {
            return waiting.TimedOut();
        }
    }

    // Then the other processes: in turn through the queue file, then the lock file itself.
    const bool queued = m_queueFd >= 0 && TakeFileLock(m_queueFd, waiting);
    const bool taken = (m_queueFd < 0 || queued) && TakeFileLock(m_fd, waiting);
    if (queued) ::flock(m_queueFd, LOCK_UN);
    if (!taken) {
        m_threads.Exit();
        return waiting.TimedOut();
    }
    TOKEN_LOG_INFO << "Lock, success --" << m_name << " ret = 0";
    return 0;
}

bool Pkcs_UserMutex0::TryLock() {
    if (m_fd < 0 || !m_threads.TryEnter()) return false;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        m_threads.Exit();
        return false;
    }
    TOKEN_LOG_INFO << "Lock, success --" << m_name << " ret = 0";
    return true;
}

void Pkcs_UserMutex0::LetOtherProcessesIn() {
    if (m_fd >= 0) (void)::flock(m_fd, LOCK_UN);
}

void Pkcs_UserMutex0::TakeBackFromOtherProcesses() {
    if (m_fd < 0) return;
    Waiting waiting(kLockWaitForever);
    const bool queued = m_queueFd >= 0 && TakeFileLock(m_queueFd, waiting);
    (void)TakeFileLock(m_fd, waiting);
    if (queued) ::flock(m_queueFd, LOCK_UN);
}

bool Pkcs_UserMutex0::TryTakeBackFromOtherProcesses() {
    if (m_fd < 0) return true;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int Pkcs_UserMutex0::UnLock() {
    int rc = ::flock(m_fd, LOCK_UN);
    if (rc != 0) {
        int err = errno;
        TOKEN_LOG_INFO << "flock LOCK_EX error: " << ErrorText(err) << " " << m_name;
    } else {
        TOKEN_LOG_INFO << "Unlock, " << m_name;
    }
    m_threads.Exit();
    return rc;
}

CReentrantNamedLock::CReentrantNamedLock(const char* name)
    : m_lock(name), m_owner(pthread_t()), m_ownerGeneration(0), m_depth(0) {}

std::shared_ptr<CReentrantNamedLock> CReentrantNamedLock::Shared(const std::string& name) {
    static UnloadDestroyed<std::map<std::string, std::weak_ptr<CReentrantNamedLock>>> s_records;
    auto& records = s_records.object;
    SharedRecordsGuard guard;
    std::shared_ptr<CReentrantNamedLock> record = records[name].lock();
    if (record) return record;
    // Records nobody holds any more go before a new one is kept.
    for (auto it = records.begin(); it != records.end();) {
        if (it->second.expired() && it->first != name)
            it = records.erase(it);
        else
            ++it;
    }
    record = std::make_shared<CReentrantNamedLock>(name.c_str());
    records[name] = record;
    return record;
}

bool CReentrantNamedLock::OwnedByCaller() const {
    // The thread that forks keeps its thread id in the child: the generation tells them apart.
    pthread_t owner = m_owner.load();
    return m_depth > 0 && pthread_equal(owner, pthread_self()) &&
           m_ownerGeneration.load() == Pkcs_UserMutex0::ForkGeneration();
}

uint32_t CReentrantNamedLock::Lock(unsigned long count) {
    if (OwnedByCaller()) {
        ++m_depth;
        return 0;
    }
    int rc = m_lock.Lock(count);
    if (rc != 0) return static_cast<uint32_t>(rc);
    m_owner.store(pthread_self());
    m_ownerGeneration.store(Pkcs_UserMutex0::ForkGeneration());
    m_depth = 1;
    return 0;
}

uint32_t CReentrantNamedLock::TryLock() {
    if (OwnedByCaller()) {
        ++m_depth;
        return 0;
    }
    if (!m_lock.TryLock()) return 4;
    m_owner.store(pthread_self());
    m_ownerGeneration.store(Pkcs_UserMutex0::ForkGeneration());
    m_depth = 1;
    return 0;
}

bool CReentrantNamedLock::LetOtherProcessesIn() {
    if (!OwnedByCaller()) return false;
    m_lock.LetOtherProcessesIn();
    return true;
}

void CReentrantNamedLock::TakeBackFromOtherProcesses() { m_lock.TakeBackFromOtherProcesses(); }

bool CReentrantNamedLock::TryTakeBackFromOtherProcesses() { return m_lock.TryTakeBackFromOtherProcesses(); }

uint32_t CReentrantNamedLock::Unlock() {
    if (!OwnedByCaller()) return 0xFFFFFFFF;
    if (--m_depth == 0) {
        m_owner.store(pthread_t());
        (void)m_lock.UnLock();
    }
    return 0;
}

CMutexObject::CMutexObject(const char* name) : m_lock(name) {}

CMutexObject::~CMutexObject() = default;

bool CMutexObject::OwnedByCaller() const { return m_lock.OwnedByCaller(); }

uint32_t CMutexObject::lock(unsigned long count) { return m_lock.Lock(count); }

uint32_t CMutexObject::unlock() { return m_lock.Unlock(); }
