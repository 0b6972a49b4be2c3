#include "linux/Pkcs_UserMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <glog/logging.h>

#include "linux/InfoLog.h"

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

int OpenLockFile(const char* path, const char* name) {
    // O_NOFOLLOW: a symbolic link planted under this name in /tmp must not redirect the open.
    int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        LOG(INFO) << "open failed " << path << " " << name << " " << ErrorText(err);
        return -1;
    }
    // Processes of every user must be able to lock the file, whatever our umask is.
    (void)::fchmod(fd, 0666);
    return fd;
}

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
        m_forever = count == ULONG_MAX || count >= limit;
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
        LOG(INFO) << "flock LOCK_EX error: " << ErrorText(err) << ", it will retry after 1 second!\n";
        m_nextLog = m_forever ? Clock::time_point::max() : now + m_second;
    }

    int TimedOut() const {
        LOG(INFO) << "flock LOCK_EX WaitTimeOut and return EINTR\n";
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

void Pkcs_UserMutex0::SetRetryIntervalForTest(unsigned microseconds) { g_retryMicros = microseconds; }

Pkcs_UserMutex0::Pkcs_UserMutex0(const char* name) : m_name{}, m_fd(-1), m_queueFd(-1) {
    std::snprintf(m_name, sizeof(m_name), "%s", name ? name : "");
    char path[256];
    std::snprintf(path, sizeof(path), "/tmp/vortan_flock_%s", m_name);
    m_fd = OpenLockFile(path, m_name);
    if (m_fd < 0) return;
    std::snprintf(path, sizeof(path), "/tmp/vortan_flock_%s.queue", m_name);
    m_queueFd = OpenLockFile(path, m_name);
}

Pkcs_UserMutex0::~Pkcs_UserMutex0() {
    if (m_queueFd >= 0) ::close(m_queueFd);
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        int err = errno;
        LOG(INFO) << "close error: " << ErrorText(err);
    }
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

int Pkcs_UserMutex0::UnLock() {
    int rc = ::flock(m_fd, LOCK_UN);
    if (rc != 0) {
        int err = errno;
        LOG(INFO) << "flock LOCK_EX error: " << ErrorText(err) << " " << m_name;
    } else {
        TOKEN_LOG_INFO << "Unlock, " << m_name;
    }
    m_threads.Exit();
    return rc;
}

CReentrantNamedLock::CReentrantNamedLock(const char* name) : m_lock(name), m_owner(pthread_t()), m_depth(0) {}

bool CReentrantNamedLock::OwnedByCaller() const {
    pthread_t owner = m_owner.load();
    return m_depth > 0 && pthread_equal(owner, pthread_self());
}

uint32_t CReentrantNamedLock::Lock(unsigned long count) {
    if (OwnedByCaller()) {
        ++m_depth;
        return 0;
    }
    int rc = m_lock.Lock(count);
    if (rc != 0) return static_cast<uint32_t>(rc);
    m_owner.store(pthread_self());
    m_depth = 1;
    return 0;
}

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
