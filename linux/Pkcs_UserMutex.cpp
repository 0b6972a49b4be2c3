#include "linux/Pkcs_UserMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glog/logging.h>

namespace {

std::atomic<unsigned> g_retryMicros{1000000};

std::string ErrorText(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof(buf)));
}

}  // namespace

void Pkcs_UserMutex0::SetRetryIntervalForTest(unsigned microseconds) { g_retryMicros = microseconds; }

Pkcs_UserMutex0::Pkcs_UserMutex0(const char* name) : m_name{}, m_fd(-1) {
    std::snprintf(m_name, sizeof(m_name), "%s", name ? name : "");
    char path[256];
    std::snprintf(path, sizeof(path), "/tmp/vortan_flock_%s", m_name);
    // O_NOFOLLOW: a symbolic link planted under this name in /tmp must not redirect the open.
    m_fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        int err = errno;
        LOG(INFO) << "open failed " << path << " " << m_name << " " << ErrorText(err);
        return;
    }
    // Processes of every user must be able to lock the file, whatever our umask is.
    (void)::fchmod(m_fd, 0666);
}

Pkcs_UserMutex0::~Pkcs_UserMutex0() {
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        int err = errno;
        LOG(INFO) << "close error: " << ErrorText(err);
    }
}

int Pkcs_UserMutex0::Lock(unsigned long count) {
    // Without its file no locked operation may run: fail at once, whatever the count.
    if (m_fd < 0) return 4;
    for (;;) {
        if (m_threadGate.try_lock()) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                LOG(INFO) << "Lock, success --" << m_name << " ret = " << 0;
                return 0;
            }
            int err = errno;
            m_threadGate.unlock();
            LOG(INFO) << "flock LOCK_EX error: " << ErrorText(err) << ", it will retry after 1 second!\n";
        } else {
            LOG(INFO) << "flock LOCK_EX error: " << ErrorText(EWOULDBLOCK) << ", it will retry after 1 second!\n";
        }
        ::usleep(g_retryMicros.load());
        if (--count == static_cast<unsigned long>(-1)) {
            LOG(INFO) << "flock LOCK_EX WaitTimeOut and return EINTR\n";
            return 4;
        }
    }
}

int Pkcs_UserMutex0::UnLock() {
    int rc = ::flock(m_fd, LOCK_UN);
    if (rc != 0) {
        int err = errno;
        LOG(INFO) << "flock LOCK_EX error: " << ErrorText(err) << " " << m_name;
    } else {
        LOG(INFO) << "Unlock, " << m_name;
    }
    m_threadGate.unlock();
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
