#include "linux/InfoLog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <glog/logging.h>

namespace tokenlog {
namespace {

std::atomic<bool> g_direct{false};

// The logging library's limit on one message with its prefix, less the line end it adds.
const size_t kMaxLine = google::LogMessage::kMaxLogMessageLen - 2;

// Thread ids are cached per thread; a child process starts a new generation of them.
std::atomic<unsigned> g_forkGeneration{0};

void CountFork() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

unsigned ThreadId() {
    static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    (void)registered;
    thread_local unsigned generation = ~0u;
    thread_local unsigned tid = 0;
    const unsigned now = g_forkGeneration.load(std::memory_order_relaxed);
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

// The logging library's prefix, "Iyyyymmdd hh:mm:ss.uuuuuu ttttt file:line] ", with the date and
// time of one second kept per thread so that the calendar is worked out once a second.
size_t Prefix(char* out, const timespec& now, const char* file, int line) {
    thread_local time_t cachedSecond = -1;
    thread_local bool cachedUtc = false;
    thread_local struct tm cachedTime;
    const bool utc = FLAGS_log_utc_time;
    if (now.tv_sec != cachedSecond || utc != cachedUtc) {
        if (utc)
            gmtime_r(&now.tv_sec, &cachedTime);
        else
            localtime_r(&now.tv_sec, &cachedTime);
        cachedSecond = now.tv_sec;
        cachedUtc = utc;
    }
    const struct tm& t = cachedTime;
    char* p = out;
    *p++ = 'I';
    if (FLAGS_log_year_in_prefix) p = PutNumber(p, static_cast<unsigned long>(1900 + t.tm_year), 4, '0');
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

// The line with its prefix and line end, cut as the logging library cuts a long message.
void Send(const char* file, int line, const char* text, size_t len) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char small[512];
    std::string large;
    char* buf = small;
    size_t prefixLen = 0;
    char prefix[320];
    if (FLAGS_log_prefix) prefixLen = Prefix(prefix, now, file, line);
    size_t body = len;
    if (prefixLen + body > kMaxLine) body = kMaxLine > prefixLen ? kMaxLine - prefixLen : 0;
    const bool hasEnd = body > 0 && text[body - 1] == '\n';
    const size_t total = prefixLen + body + (hasEnd ? 0 : 1);
    if (total > sizeof(small)) {
        large.resize(total);
        buf = &large[0];
    }
    std::memcpy(buf, prefix, prefixLen);
    if (body) std::memcpy(buf + prefixLen, text, body);
    if (!hasEnd) buf[total - 1] = '\n';

    // Where the logging library sends an informational line.
    if (FLAGS_logtostdout) {
        std::fwrite(buf, total, 1, stdout);
    } else if (FLAGS_logtostderr) {
        std::fwrite(buf, total, 1, stderr);
    } else {
        if (google::base::Logger* logger = google::base::GetLogger(google::GLOG_INFO))
            logger->Write(google::GLOG_INFO > FLAGS_logbuflevel, now.tv_sec, buf, total);
        if (FLAGS_alsologtostderr || google::GLOG_INFO >= FLAGS_stderrthreshold) std::fwrite(buf, total, 1, stderr);
    }
}

}  // namespace

bool InfoOn() { return FLAGS_minloglevel <= google::GLOG_INFO; }

void UseDirectWriter(bool on) { g_direct.store(on, std::memory_order_release); }

void WriteInfo(const char* file, int line, const char* text, size_t len) noexcept {
    if (!InfoOn()) return;
    try {
        if (g_direct.load(std::memory_order_acquire) && google::IsGoogleLoggingInitialized())
            Send(file, line, text, len);
        else
            google::LogMessage(file, line, google::GLOG_INFO).stream().write(text, static_cast<std::streamsize>(len));
    } catch (...) {
        // A log line is never worth failing a call for.
    }
}

InfoStream& InfoStream::operator<<(const char* s) noexcept { return s ? Append(s, std::strlen(s)) : *this; }

InfoStream& InfoStream::Append(const char* s, size_t n) noexcept {
    try {
        m_text.append(s, n);
    } catch (...) {
    }
    return *this;
}

void AppendHex(std::string& out, uintmax_t v) {
    char digits[2 * sizeof(v)];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v);
    while (n) out += digits[--n];
}

void AppendAddress(std::string& out, const void* p) {
    if (!p) {
        out += '0';
        return;
    }
    out += "0x";
    AppendHex(out, reinterpret_cast<uintptr_t>(p));
}

}  // namespace tokenlog
