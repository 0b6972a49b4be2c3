#include "linux/libDeviceProtocol/DevEventWaiter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "linux/libDeviceProtocol/OsSeam.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "util/ErrorCodes.h"
#include "util/ForkHandlers.h"
#include "util/NeverDestroyed.h"

namespace {

constexpr int kReceiveBufferBytes = 0x1000000;  // room for bursts of events while a node is checked
constexpr uint32_t kKernelEventGroup = 1;
constexpr size_t kMessageCapacity = 4096;
// "/dev/" + name must fit a 64-byte name buffer.
constexpr size_t kMaxNodeName = CDevEventWaiter::kNameCapacity - 6;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Copies the node name that starts after the '/' at slash, up to the next '/' or the end.
bool TakeNodeName(const char* slash, char (&node)[64]) {
    const char* start = slash + 1;
    size_t n = std::strcspn(start, "/");
    if (n == 0 || n > kMaxNodeName) return false;
    std::memcpy(node, start, n);
    node[n] = '\0';
    return true;
}

uint32_t PortIdForThisThread() {
    uint64_t tid = static_cast<uint64_t>(::syscall(SYS_gettid));
    return static_cast<uint32_t>(static_cast<uint64_t>(::getpid()) | (tid << 16));
}

}  // namespace

UeventNotice ParseUevent(const char* message, size_t length) {
    UeventNotice notice;
    if (!message || length == 0) return notice;
    // Only the first line counts; the caller terminated the message, and strnlen keeps us inside.
    size_t lineLength = strnlen(message, length);
    std::string line(message, lineLength);
    const char* text = line.c_str();

    if (StartsWith(text, "add@")) {
        const char* usb = std::strstr(text, "/usb");
        if (!usb) return notice;
        if (const char* generic = std::strstr(usb, "/scsi_generic")) {
            if (const char* sg = std::strstr(generic, "/sg")) {
                if (TakeNodeName(sg, notice.node)) notice.kind = UeventNotice::kAddScsiGeneric;
                return notice;
            }
        }
        if (const char* block = std::strstr(usb, "/block")) {
            if (std::strstr(block, "/sd")) notice.kind = UeventNotice::kAddDisk;
        }
    } else if (StartsWith(text, "remove@")) {
        const char* usb = std::strstr(text, "/usb");
        const char* generic = usb ? std::strstr(usb, "/scsi_generic") : nullptr;
        const char* sg = generic ? std::strstr(generic, "/sg") : nullptr;
        if (sg && TakeNodeName(sg, notice.node)) notice.kind = UeventNotice::kRemoveScsiGeneric;
    }
    return notice;
}

CDevEventWaiter& CDevEventWaiter::Default() {
    // Never destroyed: a thread may still be waiting while the process exits.
    static CDevEventWaiter* waiter = new CDevEventWaiter;
    return *waiter;
}

namespace {

// The waiters alive; a thread that ends closes its sockets on them. Taken before a waiter's own
// mutex, never after it.
std::mutex& LiveWaitersMutex() {
    static NeverDestroyed<std::mutex> mutex;
    return mutex.get();
}
std::vector<CDevEventWaiter*>& LiveWaiters() {
    static NeverDestroyed<std::vector<CDevEventWaiter*>> waiters;
    return waiters.get();
}

}  // namespace

// Made in each thread that waits; its destructor runs as the thread ends.
struct WaitingThreadExit {
    uint64_t thread = 0;
    ~WaitingThreadExit() {
        std::lock_guard<std::mutex> lock(LiveWaitersMutex());
        for (CDevEventWaiter* waiter : LiveWaiters()) waiter->ThreadEnds(thread);
    }
};

void CDevEventWaiter::BeforeFork() {
    LiveWaitersMutex().lock();
    for (CDevEventWaiter* waiter : LiveWaiters()) waiter->m_mutex.lock();
}

void CDevEventWaiter::AfterForkInParent() {
    for (CDevEventWaiter* waiter : LiveWaiters()) waiter->m_mutex.unlock();
    LiveWaitersMutex().unlock();
}

void CDevEventWaiter::AfterForkInChild() {
    // The parent's waiting threads are not in the child: their places on the condition variable
    // go with them.
    for (CDevEventWaiter* waiter : LiveWaiters()) {
        waiter->m_mutex.unlock();
        new (&waiter->m_cv) std::condition_variable();
    }
    LiveWaitersMutex().unlock();
}

namespace {
[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(
         forkhandlers::kDevEvents,
         {&CDevEventWaiter::BeforeFork, &CDevEventWaiter::AfterForkInParent, &CDevEventWaiter::AfterForkInChild}),
     true);
}  // namespace

CDevEventWaiter::CDevEventWaiter() {
    std::lock_guard<std::mutex> lock(LiveWaitersMutex());
    LiveWaiters().push_back(this);
}

CDevEventWaiter::~CDevEventWaiter() {
    {
        std::lock_guard<std::mutex> lock(LiveWaitersMutex());
        auto& waiters = LiveWaiters();
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (*it == this) {
                waiters.erase(it);
                // The last one gives the list's memory back (the library may be unloaded next).
                if (waiters.empty()) std::vector<CDevEventWaiter*>().swap(waiters);
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Party& p : m_parties) CloseSocket(p);
}

void CDevEventWaiter::ThreadEnds(uint64_t thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The party stays (a cancel it kept changes nothing now), so that a cancel still finds a
    // party and is not kept for the next thread that comes.
    for (Party& p : m_parties) {
        if (p.thread == thread) CloseSocket(p);
    }
}

uint64_t CDevEventWaiter::ThisThread() {
    static std::atomic<uint64_t> s_next{0};
    thread_local const uint64_t t_number = ++s_next;
    thread_local WaitingThreadExit t_exit;
    t_exit.thread = t_number;
    return t_number;
}

CDevEventWaiter::Party& CDevEventWaiter::PartyOfCaller() {
    const uint64_t me = ThisThread();
    for (Party& p : m_parties) {
        if (p.thread == me) return p;
    }
    if (m_parties.size() >= kMaxParties) {
        // Threads that waited once and went on to other work (or ended) are remembered no longer.
        for (auto it = m_parties.begin(); it != m_parties.end(); ++it) {
            if (it->running == 0) {
                CloseSocket(*it);
                m_parties.erase(it);
                break;
            }
        }
    }
    Party party;
    party.thread = me;
    party.cancelled = m_cancelForFirst;
    m_parties.push_back(party);
    m_cancelForFirst = false;
    return m_parties.back();
}

int CDevEventWaiter::OpenSocket(Party& party) {
    IOsSeam& os = OsSeam();
    const uint64_t generation = OsSeamGeneration();
    if (party.socket >= 0 && party.process != ::getpid()) {
        // A child forked from the process that opened it: reading the descriptor it inherited
        // would take the parent's events.
        CloseSocket(party);
    }
    if (party.socket >= 0) {
        if (party.seam == generation) return 0;
        // Opened through a seam that is no longer installed: that seam's descriptor is not ours
        // to close.
        party.socket = -1;
    }
    int fd = os.UeventSocket();
    if (fd < 0) return errno ? errno : EIO;
    // Forcing the buffer size needs a privilege; without it the ordinary option still raises the
    // buffer as far as the system allows.
    if (os.SetReceiveBuffer(fd, kReceiveBufferBytes, true) != 0) os.SetReceiveBuffer(fd, kReceiveBufferBytes, false);
    int bound = os.UeventBind(fd, PortIdForThisThread(), kKernelEventGroup);
    // The port id mixes the process and thread numbers and can equal one that another socket
    // already holds; the kernel then chooses a free one, rather than this thread failing every
    // wait for as long as the other socket lives.
    if (bound != 0 && errno == EADDRINUSE) bound = os.UeventBind(fd, 0, kKernelEventGroup);
    if (bound != 0) {
        const int err = errno ? errno : EIO;
        os.UeventClose(fd);
        return err;
    }
    party.socket = fd;
    party.seam = generation;
    party.process = ::getpid();
    party.remembered[0] = '\0';
    return 0;
}

void CDevEventWaiter::CloseSocket(Party& party) {
    if (party.socket >= 0 && party.seam == OsSeamGeneration()) OsSeam().UeventClose(party.socket);
    party.socket = -1;
    party.remembered[0] = '\0';
}

void CDevEventWaiter::Arm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = true;
    PartyOfCaller();
}

ULONG CDevEventWaiter::Listen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int err = OpenSocket(PartyOfCaller());
    return err ? static_cast<ULONG>(-err) : 0;
}

void CDevEventWaiter::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        ++m_cancels;
        // Running waits see the count change and close their sockets as they end; a party between
        // two waits keeps the cancel, and no longer listens.
        for (Party& p : m_parties) {
            if (p.running == 0) {
                p.cancelled = true;
                CloseSocket(p);
            }
        }
        if (m_parties.empty()) m_cancelForFirst = true;
    }
    m_cv.notify_all();
}

bool CDevEventWaiter::IsArmed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_armed;
}

bool CDevEventWaiter::CancelledSince(uint64_t begun) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancels != begun;
}

void CDevEventWaiter::EndWait(uint64_t begun, bool reported, bool socketFailed, const char (&remembered)[64]) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Party& me = PartyOfCaller();
    --me.running;
    std::memcpy(me.remembered, remembered, sizeof(me.remembered));
    if (socketFailed || m_cancels != begun) CloseSocket(me);
    // The cancel came while the event was found: the thread's next wait ends at once.
    if (m_cancels != begun && reported) me.cancelled = true;
}

ULONG CDevEventWaiter::Fail(int err, uint64_t begun) {
    if (err == 0) err = EIO;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_cv.wait_for(lock, std::chrono::milliseconds(kPollPeriodMs), [&] { return m_cancels != begun; })) return 0;
    return static_cast<ULONG>(-err);
}

ULONG CDevEventWaiter::Wait(char* name, size_t nameCapacity, unsigned int* length, unsigned int* event, int timeoutMs) {
    if (!name || !length || !event) return SAR_INVALIDPARAMERR;
    const bool timed = timeoutMs >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    uint64_t begun = 0;
    int fd = -1;
    int openError = 0;
    char remembered[64] = {};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Party& me = PartyOfCaller();
        if (me.cancelled) {
            // A cancel came after this thread's last wait: this wait is the one it ends.
            me.cancelled = false;
            return 0;
        }
        if (!m_armed) return 0;
        begun = m_cancels;
        ++me.running;
        openError = OpenSocket(me);
        fd = me.socket;
        std::memcpy(remembered, me.remembered, sizeof(remembered));
    }
    bool reported = false;
    bool socketFailed = false;
    ULONG rc = 0;
    if (openError != 0)
        rc = Fail(openError, begun);
    else
        rc = WaitUntilCancelled(fd, begun, timed, deadline, remembered, name, nameCapacity, length, event, &reported,
                                &socketFailed);
    EndWait(begun, reported, socketFailed, remembered);
    return rc;
}

ULONG CDevEventWaiter::WaitUntilCancelled(int fd, uint64_t begun, bool timed,
                                          std::chrono::steady_clock::time_point deadline, char (&remembered)[64],
                                          char* name, size_t nameCapacity, unsigned int* length, unsigned int* event,
                                          bool* reported, bool* socketFailed) {
    IOsSeam& os = OsSeam();
    char message[kMessageCapacity];
    int failure = 0;
    while (!CancelledSince(begun)) {
        int period = kPollPeriodMs;
        if (timed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;  // the time is up: nothing written, the socket kept
            if (left.count() < period) period = static_cast<int>(left.count());
        }
        int ready = os.PollReadable(fd, period);
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        uint32_t sender = 0xFFFFFFFFu;
        ssize_t n = os.UeventReceive(fd, message, sizeof(message) - 1, &sender);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            failure = errno;
            break;
        }
        // Device events come from the kernel (port 0); anything else on the group is not trusted.
        if (sender != 0) continue;
        message[n] = '\0';

        UeventNotice notice = ParseUevent(message, static_cast<size_t>(n));
        char path[kNameCapacity];
        if (notice.kind == UeventNotice::kAddScsiGeneric) {
            std::memcpy(remembered, notice.node, sizeof(remembered));
        } else if (notice.kind == UeventNotice::kAddDisk && remembered[0]) {
            // The disk node follows the SCSI-generic node; by now the key answers INQUIRY.
            int pn = std::snprintf(path, sizeof(path), "/dev/%s", remembered);
            if (pn < 0 || static_cast<size_t>(pn) >= nameCapacity) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (checkdev(path) != 1) continue;
            std::memcpy(name, path, static_cast<size_t>(pn) + 1);
            *length = static_cast<unsigned int>(pn);
            *event = DEV_EVENT_INSERTED;
            // Partitions of the disk follow; they are the same key, reported once.
            remembered[0] = '\0';
            *reported = true;
            return 0;
        } else if (notice.kind == UeventNotice::kRemoveScsiGeneric) {
            int pn = std::snprintf(path, sizeof(path), "/dev/%s", notice.node);
            if (pn < 0 || static_cast<size_t>(pn) >= nameCapacity) continue;
            std::memcpy(name, path, static_cast<size_t>(pn) + 1);
            *length = static_cast<unsigned int>(pn);
            *event = DEV_EVENT_REMOVED;
            *reported = true;
            return 0;
        }
    }
    if (failure == 0) return 0;  // cancelled
    // The socket is closed as the wait ends (events may have been lost on it); the next wait
    // opens a new one.
    *socketFailed = true;
    return Fail(failure, begun);
}
