#include "run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux/AutoInitLogging.h"
#include "util/InfoLog.h"

namespace fuzzrun {

namespace {

namespace fs = std::filesystem;

std::string RunFolder() {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) std::abort();
    return here.string();
}

class Files {
public:
    Files() {
        const std::string run = RunFolder();
        // A claim is an flock on "files.N.lock", which the system lets go when the process ends,
        // however it ends.
        for (int n = 0; m_lock < 0; ++n) {
            const std::string folder = run + "/files." + std::to_string(n);
            const int fd = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) std::abort();
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            m_lock = fd;
            m_folder = folder;
        }
        std::error_code ec;
        fs::remove_all(m_folder, ec);  // left by a run that crashed
        if (!fs::create_directory(m_folder, ec)) std::abort();
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
        ::close(m_lock);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    int m_lock = -1;
};

}  // namespace

const std::string& FilesFolder() {
    static const Files files;
    return files.Folder();
}

namespace {

std::string& LogFolder() {
    static std::string folder;
    return folder;
}

}  // namespace

void BoundLog() {
    static time_t checked = 0;
    const time_t now = std::time(nullptr);
    if (now == checked || LogFolder().empty()) return;
    checked = now;
    struct LogFile {
        std::string path;
        struct timespec written;
        uintmax_t size;
    };
    std::vector<LogFile> files;
    uintmax_t total = 0;
    DIR* dir = ::opendir(LogFolder().c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = LogFolder() + "/" + entry->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({path, st.st_mtim, static_cast<uintmax_t>(st.st_size)});
        total += static_cast<uintmax_t>(st.st_size);
    }
    ::closedir(dir);
    if (total <= kLogBound) return;
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
        if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
        if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
        return a.path < b.path;
    });
    for (size_t i = 0; i + 1 < files.size() && total > kLogBound; ++i) {
        if (::unlink(files[i].path.c_str()) == 0) total -= files[i].size;
    }
}

bool MarkingInputs() {
    static const bool mark = std::getenv("FUZZ_MARK_INPUTS") != nullptr;
    return mark;
}

namespace {

// What the targets' BeforeFirstInput objects named, in the order they were made.
std::vector<void (*)()>& Readiers() {
    static std::vector<void (*)()> readiers;
    return readiers;
}

}  // namespace

BeforeFirstInput::BeforeFirstInput(void (*ready)()) { Readiers().push_back(ready); }

}  // namespace fuzzrun

// Every input of every target comes here first (the targets are linked with
// --wrap=LLVMFuzzerTestOneInput), so that a long run keeps its log folder bounded, and a replay of
// seeds with FUZZ_MARK_INPUTS set tells which input made which calls.
extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzrun::BoundLog();
    static unsigned long inputs = 0;
    if (fuzzrun::MarkingInputs())
        tokenlog::WriteInfo(__FILE__, __LINE__,
                            "fuzz input " + std::to_string(++inputs) + " of " + std::to_string(size) + " bytes");
    return __real_LLVMFuzzerTestOneInput(data, size);
}

namespace {

// libFuzzer's entropic schedule counts how often each coverage feature is hit, and while a feature
// has been hit fewer times than this it stays on its list of rare features, which it searches for
// every feature of every input. At its default (255) a target that runs a few hundred inputs a
// second keeps nearly all its features on that list for most of a run: the search took half the
// time of the targets that speak to a key. At 16 the list soon shrinks to the rarest features, which
// is what the schedule favours anyway (the same coverage in a minute, 1.6 to 1.9 times the
// inputs). Put in front of the program's own arguments: a value given there still wins.
constexpr char kRareFeatureFlag[] = "-entropic_feature_frequency_threshold=16";

}  // namespace

// libFuzzer calls this once, before the first input and before it reads its flags.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    if (*argc >= 1) {
        args.assign(*argv, *argv + *argc);
        args.insert(args.begin() + 1, const_cast<char*>(kRareFeatureFlag));
        args.push_back(nullptr);
        *argc = static_cast<int>(args.size() - 1);
        *argv = args.data();
    }
    const std::string run = fuzzrun::RunFolder(), log = run + "/log", config = run + "/vrtglog.ini";
    std::error_code ec;
    std::filesystem::create_directories(log, ec);
    fuzzrun::LogFolder() = log;
    if (!(std::ofstream(config) << "level=1\ndir=" << log << "\n")) std::abort();
    // Never destroyed: the lines the library writes while the program ends still reach the files.
    static const google::CAutoInitLoging* const setup = new google::CAutoInitLoging(config.c_str());
    (void)setup;
    for (void (*ready)() : fuzzrun::Readiers()) ready();
    return 0;
}

// AddressSanitizer's defaults for every target (ASAN_OPTIONS still wins). Freed blocks wait in a
// quarantine before they are used again, so that a use after the free shows; at the default 256 MB
// the targets that speak to a key spent two thirds of their time on page faults and cache misses
// of memory cycled through it (35 ms of CPU an input against 82 for Mass1's reading input). 64 MB
// still holds what many inputs free.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
