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
#include <utility>

#include "linux/CallWaits.h"
#include "linux/libDeviceProtocol/OsSeam.h"
#include "util/InfoLog.h"
#include "util/Settings.h"
#include "util/UnloadDestroyed.h"

namespace {

using Clock = Pkcs_UserMutex0::Clock;

std::atomic<unsigned> g_retryMicros{1000000};
// The longest wait a test set, in microseconds; -1: the settings' (below).
std::atomic<int64_t> g_longestWaitMicros{-1};
// The longest wait the settings give ("lock.longest_wait", in seconds), read at the first wait;
// -1 until then. An atomic, not a static local: a child forked while another thread reads the
// settings must not find a half-made static waiting for that thread.
std::atomic<int64_t> g_settingsLongestWaitMicros{-1};

constexpr char kLongestWaitSetting[] = "lock.longest_wait";

// How often a waiter looks at a lock file at first, and at most how seldom later. Every waiting
// process looks about as often as the others, so which of them comes first after the lock is let
// go is a matter of chance, not of who came last; the next in line is the one that passed the
// queue file.
constexpr std::chrono::microseconds kPollPeriod{500};
constexpr std::chrono::microseconds kLongestPollPeriod{16000};

// The folder of the lock files. A test program may move it (the folders it names are kept for the
// life of the process): read without a lock, so that a child forked at any time can read it.
std::atomic<const char*> g_directory{"/tmp"};

std::string ErrorText(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof(buf)));
}

// Opens a lock file; -1 (and the system's error in *err) when it cannot be opened. Only calls that
// a child may make right after a fork.
int OpenLockFileQuietly(const char* path, int* err) {
    // A file that exists is opened as it is: with O_CREAT, the open of a file that another account
    // made in /tmp fails where fs.protected_regular is set. Only a missing file is made, and by one
    // process only (O_EXCL): one that loses the race opens the file the other made.
    // O_NOFOLLOW: a symbolic link planted under this name in /tmp must not redirect the open.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENOENT) break;
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Processes of every account must be able to lock the file, whatever our umask is.
            (void)::fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    *err = errno;
    return -1;
}

int OpenLockFile(const char* path, const char* name) {
    int err = 0;
    int fd = OpenLockFileQuietly(path, &err);
    if (fd < 0) TOKEN_LOG_INFO << "open failed " << path << " " << name << " " << ErrorText(err);
    return fd;
}

// Why a key's node cannot be opened, when that means no command can reach the key through it
// either (they open it the same way): there is no node, or this account may not use it.
bool NoWayToTheKey(int err) {
    return err == ENOENT || err == ENXIO || err == ENODEV || err == ENOTDIR || err == EACCES || err == EPERM;
}

// Counts the forks this process descends from (see Pkcs_UserMutex0::ForkGeneration).
std::atomic<unsigned> g_forkGeneration{0};

// Guards the records of CReentrantNamedLock::Shared. Plain and statically initialised, as the
// registry's mutex below: both are taken around every fork, which may come at any time.
pthread_mutex_t g_sharedRecordsMutex = PTHREAD_MUTEX_INITIALIZER;

class PlainMutexGuard {
public:
    explicit PlainMutexGuard(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~PlainMutexGuard() { pthread_mutex_unlock(&m_mutex); }
    PlainMutexGuard(const PlainMutexGuard&) = delete;
    PlainMutexGuard& operator=(const PlainMutexGuard&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

// The pause before the next look: kPollPeriod at first, longer the longer the wait has lasted (a
// sixty-fourth of it, up to kLongestPollPeriod), spread a little so that waiters do not fall into
// step.
Clock::duration NextPause(Clock::duration waited) {
    thread_local uint32_t state = static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) | 1u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const auto period = std::chrono::duration_cast<std::chrono::microseconds>(
        std::min<Clock::duration>(std::max<Clock::duration>(waited / 64, kPollPeriod), kLongestPollPeriod));
    const auto spread = period / 4;
    return period - spread + std::chrono::microseconds(state % (2 * spread.count() + 1));
}

}  // namespace

// One call's wait: its deadline and its log lines ("it will retry" when the wait begins and once a
// second while it goes on; the time-out line at the end).
class Pkcs_UserMutex0::Waiting {
public:
    // The wait ends at `deadline`, or sooner when the export it serves has waited for other locks
    // already (CCallWaits); its time is taken from the export's allowance when it ends.
    explicit Waiting(Clock::time_point deadline)
        : m_second(g_retryMicros.load()),
          m_start(Clock::now()),
          m_deadline(CCallWaits::Limit(deadline)),
          m_nextLog(m_start) {}
    ~Waiting() { CCallWaits::Spend(Clock::now() - m_start); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    bool TimeUp() const { return Clock::now() >= m_deadline; }
    Clock::time_point Deadline() const { return m_deadline; }

    // The lock is taken by someone else (or the attempt failed with `err`).
    void Busy(int err) {
        const auto now = Clock::now();
        if (now < m_nextLog) return;
        TOKEN_LOG_INFO << "flock LOCK_EX error: " << ErrorText(err) << ", it will retry after 1 second!\n";
        m_nextLog = now + m_second;
    }

    int TimedOut() const {
        TOKEN_LOG_INFO << "flock LOCK_EX WaitTimeOut and return EINTR\n";
        return 4;
    }

    // Sleeps until the next look at a lock file; `err` is why the last attempt failed.
    void Pause(int err) const {
        // A failure other than a held lock is not cleared by looking again at once.
        const auto now = Clock::now();
        const Clock::time_point until = now + (err == EWOULDBLOCK ? NextPause(now - m_start) : m_second);
        std::this_thread::sleep_until(std::min(until, m_deadline));
    }

private:
    std::chrono::microseconds m_second;
    Clock::time_point m_start;
    Clock::time_point m_deadline;
    Clock::time_point m_nextLog;
};

// Every lock of the process, so that the child of a fork can open its own lock files before it
// does anything else. The mutex is plain and statically initialised: locks are made while the
// library loads, in any order.
class Pkcs_UserMutex0::Registry {
public:
    static void Add(Pkcs_UserMutex0* lock) {
        RegisterForkHandlers();
        PlainMutexGuard guard(s_mutex);
        lock->m_prev = nullptr;
        lock->m_next = s_first;
        if (s_first) s_first->m_prev = lock;
        s_first = lock;
    }

    static void Remove(Pkcs_UserMutex0* lock) {
        PlainMutexGuard guard(s_mutex);
        if (lock->m_prev) {
            lock->m_prev->m_next = lock->m_next;
        } else if (s_first == lock) {
            s_first = lock->m_next;
        }
        if (lock->m_next) lock->m_next->m_prev = lock->m_prev;
        lock->m_prev = lock->m_next = nullptr;
    }

    // Every lock opens its files anew, in the folder of the lock files (which has just moved).
    static void ReopenAll() {
        PlainMutexGuard guard(s_mutex);
        for (Pkcs_UserMutex0* lock = s_first; lock; lock = lock->m_next) {
            lock->CloseFiles();
            lock->SetPaths();
            lock->OpenFiles();
        }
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

void Pkcs_UserMutex0::SetLongestWaitForTest(Clock::duration longest) {
    g_longestWaitMicros = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(longest).count());
}

Clock::duration Pkcs_UserMutex0::LongestWait() noexcept {
    const int64_t set = g_longestWaitMicros.load();
    if (set >= 0) return std::chrono::microseconds(set);
    int64_t micros = g_settingsLongestWaitMicros.load();
    if (micros < 0) {
        const long most = static_cast<long>(kLongestLockWait.count());
        try {
            // A value of the wrong form (logged by the lookup) leaves no wait: a lock is taken
            // only when it is free.
            micros = CSettings::GetNumber(kLongestWaitSetting, most, 0, most).value_or(0) * 1000000LL;
        } catch (...) {
            // The settings could not be read now (no memory): the shipped wait, asked again next time.
            return kLongestLockWait;
        }
        g_settingsLongestWaitMicros.store(micros);
    }
    return std::chrono::microseconds(micros);
}

void Pkcs_UserMutex0::SetDirectoryForTest(const char* dir) {
    // Kept for the life of the process: a lock may read the folder at any time.
    g_directory.store(dir ? strdup(dir) : "/tmp");
    Registry::ReopenAll();
}

int Pkcs_UserMutex0::OpenShared(const std::string& path) {
    int err = 0;
    return OpenLockFileQuietly(path.c_str(), &err);
}

std::string Pkcs_UserMutex0::PathOf(const char* name) {
    return std::string(g_directory.load()) + "/vortan_flock_" + (name ? name : "");
}

unsigned Pkcs_UserMutex0::ForkGeneration() { return g_forkGeneration.load(std::memory_order_relaxed); }

Clock::time_point Pkcs_UserMutex0::DeadlineFor(unsigned long count) {
    const auto now = Clock::now();
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(LongestWait());
    const unsigned long long second = std::max<unsigned long long>(g_retryMicros.load(), 1);
    // count + 1 seconds, unless that is longer than the longest wait (or than a count can say).
    if (count == kLockWaitForever || static_cast<unsigned long long>(count) >= longest.count() / second)
        return now + longest;
    return now + std::min<Clock::duration>(
                     longest, std::chrono::microseconds(second * (static_cast<unsigned long long>(count) + 1)));
}

Pkcs_UserMutex0::Pkcs_UserMutex0(const char* name, KeyNode node)
    : m_name{}, m_fd(-1), m_queueFd(-1), m_node(std::move(node)) {
    std::snprintf(m_name, sizeof(m_name), "%s", name ? name : "");
    SetPaths();
    m_fd = OpenLockFile(m_path.c_str(), m_name);
    if (m_fd >= 0) m_queueFd = OpenLockFile(m_queuePath.c_str(), m_name);
    Registry::Add(this);
}

Pkcs_UserMutex0::~Pkcs_UserMutex0() {
    Registry::Remove(this);
    if (m_nodeFd >= 0) ::close(m_nodeFd);
    if (m_queueFd >= 0) ::close(m_queueFd);
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        int err = errno;
        TOKEN_LOG_INFO << "close error: " << ErrorText(err);
    }
}

void Pkcs_UserMutex0::SetPaths() {
    m_path = PathOf(m_name);
    m_queuePath = m_path + ".queue";
}

void Pkcs_UserMutex0::OpenFiles() {
    int err = 0;
    m_fd = OpenLockFileQuietly(m_path.c_str(), &err);
    if (m_fd >= 0) m_queueFd = OpenLockFileQuietly(m_queuePath.c_str(), &err);
}

void Pkcs_UserMutex0::CloseFiles() {
    // Closed, not unlocked: in the child of a fork the record lock, as the flocks, stays the
    // parent's.
    if (m_nodeFd >= 0) ::close(m_nodeFd);
    if (m_queueFd >= 0) ::close(m_queueFd);
    if (m_fd >= 0) ::close(m_fd);
    m_nodeFd = m_queueFd = m_fd = -1;
}

bool Pkcs_UserMutex0::TakeFileLock(int fd, Waiting* waiting) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        const int err = errno;
        if (err == EINTR) continue;
        if (!waiting) return false;
        waiting->Busy(err);
        if (waiting->TimeUp()) return false;
        waiting->Pause(err);
    }
}

int Pkcs_UserMutex0::TryTakeNode() {
    if (m_node.path.empty()) return 0;
    if (m_nodeFd < 0) {
        const int fd = OsSeam().OpenToLock(m_node.path.c_str());
        if (fd < 0) return NoWayToTheKey(errno) ? 0 : errno;
        m_nodeFd = fd;
    }
    if (SetNodeByte(m_nodeFd, F_WRLCK)) return 0;
    const int err = errno;
    return err == EACCES ? EWOULDBLOCK : err;
}

bool Pkcs_UserMutex0::TakeNode(Waiting* waiting) {
    for (;;) {
        const int err = TryTakeNode();
        if (err == 0) return true;
        if (err == EINTR) continue;
        if (waiting) {
            waiting->Busy(err);
            if (!waiting->TimeUp()) {
                waiting->Pause(err);
                continue;
            }
        }
        LetNodeGo();
        return false;
    }
}

bool Pkcs_UserMutex0::SetNodeByte(int fd, short type) const {
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(m_node.byte);
    byte.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &byte) == 0;
}

void Pkcs_UserMutex0::LetNodeGo() {
    if (m_nodeFd < 0) return;
    // Unlocked before the close: the record lock belongs to the open file, which a child forked
    // while another thread had just opened it (before its descriptor was noted here, so the
    // child's fork handler cannot close it) keeps open for as long as it lives.
    const int fd = m_nodeFd;
    (void)SetNodeByte(fd, F_UNLCK);
    m_nodeFd = -1;
    ::close(fd);
}

int Pkcs_UserMutex0::LetFileGo() {
    // The node first: a process next in line finds it free once it has the lock file.
    LetNodeGo();
    return ::flock(m_fd, LOCK_UN);
}

bool Pkcs_UserMutex0::TakeInTurn(Waiting* waiting) {
    // Taking the lock file past a process waiting in the queue whenever it is free would keep that
    // process out for as long as this one keeps asking: the lock is free only for moments between
    // two holds.
    const bool queued = m_queueFd >= 0 && TakeFileLock(m_queueFd, waiting);
    bool taken = (m_queueFd < 0 || queued) && TakeFileLock(m_fd, waiting);
    // The node after the lock file, in every process: a process waits for it only while another
    // holds it through another lock file than its own (one that was replaced under its name).
    if (taken && !TakeNode(waiting)) {
        ::flock(m_fd, LOCK_UN);
        taken = false;
    }
    if (queued) ::flock(m_queueFd, LOCK_UN);
    return taken;
}

int Pkcs_UserMutex0::LockUntil(Clock::time_point deadline) {
    // Without its file no locked operation may run: fail at once, whatever the wait.
    if (m_fd < 0) return 4;
    Waiting waiting(deadline);

    // First the other threads of this process, in turn. (The log tells of waits for the lock
    // file only: another thread of the process is not a failure of flock.)
    if (!m_threads.TryEnter()) {
        CThreadGate::Place place;
        m_threads.Join(place);
        if (!m_threads.Wait(place, waiting.Deadline()) && !m_threads.Leave(place)) return waiting.TimedOut();
    }

    // Then the other processes, in turn.
    if (!TakeInTurn(&waiting)) {
        m_threads.Exit();
        return waiting.TimedOut();
    }
    TOKEN_LOG_INFO << "Lock, success --" << m_name << " ret = 0";
    return 0;
}

bool Pkcs_UserMutex0::TryLock() {
    if (m_fd < 0 || !m_threads.TryEnter()) return false;
    if (!TakeInTurn(nullptr)) {
        m_threads.Exit();
        return false;
    }
    TOKEN_LOG_INFO << "Lock, success --" << m_name << " ret = 0";
    return true;
}

void Pkcs_UserMutex0::LetOtherProcessesIn() {
    if (m_fd >= 0) (void)LetFileGo();
}

bool Pkcs_UserMutex0::TakeBackFromOtherProcesses(Clock::time_point deadline) {
    if (m_fd < 0) return false;
    Waiting waiting(deadline);
    const bool taken = TakeInTurn(&waiting);
    if (!taken) (void)waiting.TimedOut();
    return taken;
}

bool Pkcs_UserMutex0::TryTakeBackFromOtherProcesses() { return m_fd >= 0 && TakeInTurn(nullptr); }

int Pkcs_UserMutex0::UnLock() {
    int rc = LetFileGo();
    if (rc != 0) {
        int err = errno;
        TOKEN_LOG_INFO << "flock LOCK_EX error: " << ErrorText(err) << " " << m_name;
    } else {
        TOKEN_LOG_INFO << "Unlock, " << m_name;
    }
    m_threads.Exit();
    return rc;
}

CReentrantNamedLock::CReentrantNamedLock(const char* name, KeyNode node)
    : m_lock(name, std::move(node)), m_owner(pthread_t()), m_ownerGeneration(0), m_depth(0), m_fileHeld(false) {}

std::shared_ptr<CReentrantNamedLock> CReentrantNamedLock::Shared(const std::string& name, const KeyNode& node) {
    static UnloadDestroyed<std::map<std::string, std::weak_ptr<CReentrantNamedLock>>> s_records;
    auto& records = s_records.object;
    PlainMutexGuard guard(g_sharedRecordsMutex);
    std::shared_ptr<CReentrantNamedLock> record = records[name].lock();
    if (record) return record;
    // Records nobody holds any more go before a new one is kept.
    for (auto it = records.begin(); it != records.end();) {
        if (it->second.expired() && it->first != name)
            it = records.erase(it);
        else
            ++it;
    }
    record = std::make_shared<CReentrantNamedLock>(name.c_str(), node);
    records[name] = record;
    return record;
}

bool CReentrantNamedLock::OwnedByCaller() const {
    // The thread that forks keeps its thread id in the child: the generation tells them apart.
    pthread_t owner = m_owner.load();
    return m_depth > 0 && pthread_equal(owner, pthread_self()) &&
           m_ownerGeneration.load() == Pkcs_UserMutex0::ForkGeneration();
}

uint32_t CReentrantNamedLock::LockUntil(Pkcs_UserMutex0::Clock::time_point deadline) {
    if (OwnedByCaller()) {
        if (!TakeBackFromOtherProcesses(deadline)) return 4;
        ++m_depth;
        return 0;
    }
    int rc = m_lock.LockUntil(deadline);
    if (rc != 0) return static_cast<uint32_t>(rc);
    m_owner.store(pthread_self());
    m_ownerGeneration.store(Pkcs_UserMutex0::ForkGeneration());
    m_fileHeld.store(true, std::memory_order_relaxed);
    m_depth = 1;
    return 0;
}

uint32_t CReentrantNamedLock::TryLock() {
    if (OwnedByCaller()) {
        if (!TryTakeBackFromOtherProcesses()) return 4;
        ++m_depth;
        return 0;
    }
    if (!m_lock.TryLock()) return 4;
    m_owner.store(pthread_self());
    m_ownerGeneration.store(Pkcs_UserMutex0::ForkGeneration());
    m_fileHeld.store(true, std::memory_order_relaxed);
    m_depth = 1;
    return 0;
}

bool CReentrantNamedLock::LetOtherProcessesIn() {
    if (!OwnedByCaller()) return false;
    if (m_fileHeld.load(std::memory_order_relaxed)) {
        m_lock.LetOtherProcessesIn();
        m_fileHeld.store(false, std::memory_order_relaxed);
    }
    return true;
}

bool CReentrantNamedLock::TakeBackFromOtherProcesses(Pkcs_UserMutex0::Clock::time_point deadline) {
    if (!OwnedByCaller()) return false;
    if (m_fileHeld.load(std::memory_order_relaxed)) return true;
    if (!m_lock.TakeBackFromOtherProcesses(deadline)) return false;
    m_fileHeld.store(true, std::memory_order_relaxed);
    return true;
}

bool CReentrantNamedLock::TryTakeBackFromOtherProcesses() {
    if (!OwnedByCaller()) return false;
    if (m_fileHeld.load(std::memory_order_relaxed)) return true;
    if (!m_lock.TryTakeBackFromOtherProcesses()) return false;
    m_fileHeld.store(true, std::memory_order_relaxed);
    return true;
}

uint32_t CReentrantNamedLock::Unlock() {
    if (!OwnedByCaller()) return 0xFFFFFFFF;
    if (--m_depth == 0) {
        m_owner.store(pthread_t());
        m_fileHeld.store(false, std::memory_order_relaxed);
        (void)m_lock.UnLock();
    }
    return 0;
}

CMutexObject::CMutexObject(const char* name) : m_lock(name) {}

CMutexObject::~CMutexObject() = default;

bool CMutexObject::OwnedByCaller() const { return m_lock.OwnedByCaller(); }

uint32_t CMutexObject::lock(unsigned long count) { return m_lock.Lock(count); }

uint32_t CMutexObject::unlock() { return m_lock.Unlock(); }
