#include "util/InfoLog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "util/ForkHandlers.h"
#include "util/StandardError.h"

namespace tokenlog {
namespace {

// The longest line written, prefix included, less its line end: a longer text is cut.
constexpr size_t kMaxLine = 30000 - 2;
constexpr size_t kMaxSinks = 8;

// What the logger holds. Constant-initialised and never destroyed, so that a line written by a
// static destructor, or while the library unloads, finds it whole.
struct Logger {
    pthread_mutex_t mutex;
    CLogFileSet* files;
    bool toStderr;
    ILineSink* sinks[kMaxSinks];
    size_t sinkCount;
};
Logger g_logger = {PTHREAD_MUTEX_INITIALIZER, nullptr, false, {}, 0};
// Any destination: read without the lock for each line.
std::atomic<bool> g_on{false};

// A child forked while another thread writes a line finds the logger free and whole.
void BeforeFork() { pthread_mutex_lock(&g_logger.mutex); }
void AfterFork() { pthread_mutex_unlock(&g_logger.mutex); }
[[maybe_unused]] const bool g_forkSafe =
    (forkhandlers::Register(forkhandlers::kLog, {&BeforeFork, &AfterFork, &AfterFork}), true);

// Requires the mutex.
void UpdateOn() { g_on.store(g_logger.files || g_logger.toStderr || g_logger.sinkCount > 0); }

class Locked {
public:
    Locked() { pthread_mutex_lock(&g_logger.mutex); }
    ~Locked() { pthread_mutex_unlock(&g_logger.mutex); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Thread ids are cached per thread; a child process starts a new generation of them.
unsigned ThreadId() {
    thread_local unsigned generation = ~0u;
    thread_local unsigned tid = 0;
    const unsigned now = forkhandlers::Generation();
    if (generation != now) {
        tid = static_cast<unsigned>(syscall(SYS_gettid));
        generation = now;
    }
    return tid;
}

// Writes v in decimal, right-aligned in `width` places filled with `fill`; returns the end.
char* PutNumber(char* p, unsigned long v, int width, char fill) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = n; i < width; ++i) *p++ = fill;
    while (n) *p++ = digits[--n];
    return p;
}

const char* BaseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// The prefix "Iyyyymmdd hh:mm:ss.uuuuuu ttttt file:line] ", with the date and time of one second
// kept per thread so that the calendar is worked out once a second.
size_t Prefix(char* out, const timespec& now, const char* file, int line) {
    thread_local time_t cachedSecond = -1;
    thread_local struct tm cachedTime;
    if (now.tv_sec != cachedSecond) {
        if (!localtime_r(&now.tv_sec, &cachedTime)) std::memset(&cachedTime, 0, sizeof(cachedTime));
        cachedSecond = now.tv_sec;
    }
    const struct tm& t = cachedTime;
    char* p = out;
    *p++ = 'I';
    p = PutNumber(p, static_cast<unsigned long>(1900 + t.tm_year), 4, '0');
    p = PutNumber(p, static_cast<unsigned long>(1 + t.tm_mon), 2, '0');
    p = PutNumber(p, static_cast<unsigned long>(t.tm_mday), 2, '0');
    *p++ = ' ';
    p = PutNumber(p, static_cast<unsigned long>(t.tm_hour), 2, '0');
    *p++ = ':';
    p = PutNumber(p, static_cast<unsigned long>(t.tm_min), 2, '0');
    *p++ = ':';
    p = PutNumber(p, static_cast<unsigned long>(t.tm_sec), 2, '0');
    *p++ = '.';
    p = PutNumber(p, static_cast<unsigned long>(now.tv_nsec / 1000), 6, '0');
    *p++ = ' ';
    p = PutNumber(p, ThreadId(), 5, ' ');
    *p++ = ' ';
    const char* base = BaseName(file);
    const size_t baseLen = std::strlen(base);
    const size_t room = 256;  // a source file name is far shorter; a longer one is cut
    std::memcpy(p, base, baseLen < room ? baseLen : room);
    p += baseLen < room ? baseLen : room;
    *p++ = ':';
    p = PutNumber(p, static_cast<unsigned long>(line < 0 ? 0 : line), 0, '0');
    *p++ = ']';
    *p++ = ' ';
    return static_cast<size_t>(p - out);
}

// The line with its prefix and line end, cut to the longest line, to every destination. All of it
// under the logger's lock, the local time too: the C library's time-zone lock is then never held by
// a thread of the library while the process forks (the fork takes the logger's lock first), so a
// child's first line does not wait for a lock its parent's thread held.
void Send(const char* file, int line, const char* text, size_t len) {
    Locked lock;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char prefix[320];
    const size_t prefixLen = Prefix(prefix, now, file, line);
    size_t body = len;
    if (prefixLen + body > kMaxLine) body = kMaxLine - prefixLen;
    const bool hasEnd = body > 0 && text[body - 1] == '\n';
    const size_t total = prefixLen + body + (hasEnd ? 0 : 1);
    char small[512];
    std::unique_ptr<char[]> large;
    char* buf = small;
    if (total > sizeof(small)) {
        large.reset(new char[total]);
        buf = large.get();
    }
    std::memcpy(buf, prefix, prefixLen);
    if (body) std::memcpy(buf + prefixLen, text, body);
    if (!hasEnd) buf[total - 1] = '\n';

    if (g_logger.files) g_logger.files->Write(buf, total, now.tv_sec);
    if (g_logger.toStderr) WriteToStandardError(buf, total);
    for (size_t i = 0; i < g_logger.sinkCount; ++i) g_logger.sinks[i]->OnLine(file, line, text, len);
}

}  // namespace

bool InfoOn() { return g_on.load(std::memory_order_relaxed); }

CLocalTimeGuard::CLocalTimeGuard() { pthread_mutex_lock(&g_logger.mutex); }
CLocalTimeGuard::~CLocalTimeGuard() { pthread_mutex_unlock(&g_logger.mutex); }

void Start(const Destinations& where) {
    CLogFileSet* files = where.files ? new CLogFileSet(where.folder, "VRTL", where.limits) : nullptr;
    CLogFileSet* old;
    {
        Locked lock;
        old = g_logger.files;
        g_logger.files = files;
        g_logger.toStderr = where.toStderr;
        UpdateOn();
    }
    delete old;
}

void Stop() {
    CLogFileSet* old;
    {
        Locked lock;
        old = g_logger.files;
        g_logger.files = nullptr;
        g_logger.toStderr = false;
        UpdateOn();
    }
    delete old;
}

void AddSink(ILineSink* sink) {
    Locked lock;
    if (g_logger.sinkCount < kMaxSinks) g_logger.sinks[g_logger.sinkCount++] = sink;
    UpdateOn();
}

void RemoveSink(ILineSink* sink) {
    Locked lock;
    for (size_t i = 0; i < g_logger.sinkCount; ++i) {
        if (g_logger.sinks[i] != sink) continue;
        for (size_t j = i + 1; j < g_logger.sinkCount; ++j) g_logger.sinks[j - 1] = g_logger.sinks[j];
        --g_logger.sinkCount;
        break;
    }
    UpdateOn();
}

void WriteInfo(const char* file, int line, const char* text, size_t len) noexcept {
    if (!InfoOn()) return;
    try {
        Send(file, line, text, len);
    } catch (...) {
        // A log line is never worth failing a call for.
    }
}

}  // namespace tokenlog
