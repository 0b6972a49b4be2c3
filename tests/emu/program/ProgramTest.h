#pragma once
// Helpers for whole-program tests (token_add_program_test in CMake): programs that load
// libtoken-lib.so as their users do and run under the preload library of the emulated keys.
//
//   auto sgEnum = programtest::TokenLib::Get().Function<unsigned (*)(char*, unsigned*)>("sg_enum");
//   programtest::Plug("mass1:sg4");                 // token-emu plug, in this run's directory
//   auto r = programtest::RunRole("reader");        // this program again, as a second process
//   for (auto& line : programtest::LogLines()) ...  // what the library logged
//
// A role is a function of the program that a second process runs instead of the tests:
//
//   TOKEN_PROGRAM_ROLE(reader) { ...; return 0; }   // its exit status
//
// Failures of the helpers themselves (no library, a missing export, token-emu failing) end the
// program with a message naming what failed.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace programtest {

// This build's library and token-emu tool (ProgramTestMain.cpp).
const char* BuiltLibraryPath();
const char* TokenEmuToolPath();

[[noreturn]] inline void Fail(const std::string& message) {
    std::fprintf(stderr, "program test: %s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(3);
}

// ---------------------------------------------------------------- the library

class TokenLib {
public:
    // The library, loaded once per process with dlopen (TOKEN_LIB names another file).
    static TokenLib& Get() {
        static TokenLib lib;
        return lib;
    }
    void* handle() const { return m_handle; }
    const std::string& path() const { return m_path; }

    // An export, as a pointer of the caller's type; ends the program when it is missing.
    template <typename Fn>
    Fn Function(const char* name) const {
        void* p = Symbol(name);
        if (!p) Fail("libtoken-lib.so (" + m_path + ") does not export " + name);
        return reinterpret_cast<Fn>(p);
    }
    // An export, or null.
    void* Symbol(const char* name) const {
        ::dlerror();
        return ::dlsym(m_handle, name);
    }

private:
    TokenLib() {
        const char* other = std::getenv("TOKEN_LIB");
        m_path = other && *other ? other : BuiltLibraryPath();
        m_handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* e = ::dlerror();
            Fail("cannot load " + m_path + ": " + (e ? e : "unknown error"));
        }
    }
    std::string m_path;
    void* m_handle = nullptr;
};

// ---------------------------------------------------------------- processes

// A change to the environment of a started process.
struct EnvChange {
    std::string name;
    std::string value;
    bool unset = false;
};
inline EnvChange SetEnv(std::string name, std::string value) { return {std::move(name), std::move(value), false}; }
inline EnvChange UnsetEnv(std::string name) { return {std::move(name), std::string(), true}; }
using Environment = std::vector<EnvChange>;

struct ProcessResult {
    int status = -1;     // the exit status, 128 + the signal for a process killed by one
    std::string output;  // standard output and standard error together
};

// A started process whose standard output and standard error come through a pipe.
class Process {
public:
    Process(const std::vector<std::string>& argv, const Environment& env = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe: " + std::string(std::strerror(errno)));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The child's environment is made here: between the fork and the exec the child of a
        // program with threads calls only what is safe there (no allocation, no lock another
        // thread may have held at the fork).
        const std::vector<std::string> environment = ChildEnvironment(env);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        static const char kCannotRun[] = "program test: cannot run ";
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
        if (m_pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::execve(args[0], args.data(), envp.data());
            (void)!::write(2, kCannotRun, sizeof(kCannotRun) - 1);
            (void)!::write(2, args[0], std::strlen(args[0]));
            (void)!::write(2, "\n", 1);
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~Process() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait(1000);
        }
        if (m_out >= 0) ::close(m_out);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of output (without its line end); false at the end or after timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t end = m_buffer.find('\n', m_taken);
            if (end != std::string::npos) {
                line = m_buffer.substr(m_taken, end - m_taken);
                m_taken = end + 1;
                return true;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Fill(static_cast<int>(left.count()))) return false;
        }
    }
    // Waits for the end (killing the process after timeoutMs); the result holds all its output.
    ProcessResult Wait(int timeoutMs = 60000) {
        ProcessResult r;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_out >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(m_pid, SIGKILL);
                break;
            }
            // Until the end of its output, or the time is up (and the loop kills it).
            Fill(static_cast<int>(left.count()));
        }
        int status = 0;
        if (m_pid > 0) {
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        r.output = m_buffer;
        return r;
    }

private:
    // This process's environment with the changes made.
    static std::vector<std::string> ChildEnvironment(const Environment& changes) {
        std::vector<std::string> out;
        for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
        for (const EnvChange& c : changes) {
            const std::string prefix = c.name + "=";
            out.erase(std::remove_if(out.begin(), out.end(),
                                     [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
                      out.end());
            if (!c.unset) out.push_back(prefix + c.value);
        }
        return out;
    }
    // Reads what is there; false at the end of the output or when nothing came in timeoutMs.
    bool Fill(int timeoutMs) {
        if (m_out < 0) return false;
        pollfd p{m_out, POLLIN, 0};
        int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR) return true;
        if (rc <= 0) return false;
        char chunk[4096];
        ssize_t n = ::read(m_out, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) {
            ::close(m_out);
            m_out = -1;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    size_t m_taken = 0;
};

inline ProcessResult Run(const std::vector<std::string>& argv, const Environment& env = {}, int timeoutMs = 60000) {
    Process p(argv, env);
    return p.Wait(timeoutMs);
}

// ---------------------------------------------------------------- roles: this program as a second process

using RoleFunction = int (*)();

inline std::map<std::string, RoleFunction>& Roles() {
    static std::map<std::string, RoleFunction> roles;
    return roles;
}

struct RoleRegistration {
    RoleRegistration(const char* name, RoleFunction fn) { Roles()[name] = fn; }
};

#define TOKEN_PROGRAM_ROLE(name)                                                                           \
    static int TokenProgramRole_##name();                                                                  \
    static const ::programtest::RoleRegistration kTokenProgramRole_##name(#name, TokenProgramRole_##name); \
    static int TokenProgramRole_##name()

constexpr const char kRoleVariable[] = "TOKEN_PROGRAM_ROLE";

inline std::string SelfPath() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) Fail("cannot read /proc/self/exe");
    return std::string(path, static_cast<size_t>(n));
}

// This program again, running the role (in the same state directory, under the same preload).
inline Environment RoleEnvironment(const std::string& role, Environment env) {
    env.push_back(SetEnv(kRoleVariable, role));
    return env;
}
inline ProcessResult RunRole(const std::string& role, const Environment& env = {}, int timeoutMs = 60000) {
    return Run({SelfPath()}, RoleEnvironment(role, env), timeoutMs);
}
inline std::unique_ptr<Process> StartRole(const std::string& role, const Environment& env = {}) {
    return std::unique_ptr<Process>(new Process({SelfPath()}, RoleEnvironment(role, env)));
}

// ---------------------------------------------------------------- the emulated machine

inline std::string StateDirectory() {
    const char* d = std::getenv("TOKEN_EMU_DIR");
    if (!d || !*d) Fail("TOKEN_EMU_DIR is not set (run the program through token-emu run)");
    return d;
}

// LD_PRELOAD without the preload library of the emulated keys (the sanitizer runtime, if any,
// stays): for token-emu, which would otherwise start itself again without it.
inline EnvChange PreloadWithoutEmulator() {
    const char* preload = std::getenv("LD_PRELOAD");
    std::string kept, item;
    for (const char* p = preload ? preload : "";; ++p) {
        if (*p && *p != ':' && *p != ' ') {
            item += *p;
            continue;
        }
        if (!item.empty() && item.find("libtoken-emu") == std::string::npos) kept += (kept.empty() ? "" : ":") + item;
        item.clear();
        if (!*p) break;
    }
    return kept.empty() ? UnsetEnv("LD_PRELOAD") : SetEnv("LD_PRELOAD", kept);
}

// token-emu with arguments (and environment changes); its exit status and output.
inline ProcessResult RunTokenEmu(const std::vector<std::string>& args, Environment env = {}) {
    std::vector<std::string> argv{TokenEmuToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back(PreloadWithoutEmulator());
    return Run(argv, env);
}

// token-emu with arguments, in this run's state directory; ends the program when it fails.
inline std::string TokenEmu(const std::vector<std::string>& args) {
    ProcessResult r = RunTokenEmu(args);
    if (r.status != 0) {
        std::string joined;
        for (const std::string& a : args) joined += " " + a;
        Fail("token-emu" + joined + " failed (" + std::to_string(r.status) + "): " + r.output);
    }
    return r.output;
}

// Plugs a key in ("mass1", "mass1:sg4"); returns its node ("/dev/sg4").
inline std::string Plug(const std::string& request) {
    std::string out = TokenEmu({"plug", request});
    return out.substr(0, out.find('\n'));
}
inline void Unplug(const std::string& node) { TokenEmu({"unplug", node}); }

// Uevent sockets bound in the state directory now (the processes waiting for hot-plug events).
inline size_t Listeners() {
    size_t n = 0;
    std::string dir = StateDirectory() + "/uevent";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ++n;
        ::closedir(d);
    }
    return n;
}
// Waits until at least n are bound: events sent before a wait binds its socket are not seen.
inline bool WaitForListeners(size_t n, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Listeners() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(2000);
    }
    return true;
}

// ---------------------------------------------------------------- the library's log

// The directory the library logs to: the "dir=" line of the file TOKEN_EMU_LOGCONF names.
inline std::string LogDirectory() {
    const char* conf = std::getenv("TOKEN_EMU_LOGCONF");
    if (!conf || !*conf) Fail("TOKEN_EMU_LOGCONF is not set (run the program through token-emu run)");
    FILE* f = std::fopen(conf, "r");
    if (!f) Fail(std::string("cannot read ") + conf);
    char line[4096];
    std::string dir;
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strncmp(line, "dir=", 4) != 0) continue;
        dir = line + 4;
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    }
    std::fclose(f);
    if (dir.empty()) Fail(std::string("no dir= line in ") + conf);
    return dir;
}

struct LogLine {
    char severity = 0;    // 'I', 'W', 'E' or 'F'
    long pid = 0;         // the process (thread) id the line gives
    std::string where;    // "file.cpp:123"
    std::string message;  // the text after "] "
};

// Every line the library wrote to its log files (the INFO files, which hold all severities) in
// this run, by all processes, file by file in name order (the header lines of a file left out).
inline std::vector<LogLine> LogLines() {
    std::vector<std::string> files;
    std::string dir = LogDirectory();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strstr(e->d_name, ".log.INFO.")) files.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    std::vector<LogLine> lines;
    for (const std::string& path : files) {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) continue;
        char buffer[8192];
        while (std::fgets(buffer, sizeof(buffer), f)) {
            std::string text(buffer);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            // "Lyyyymmdd hh:mm:ss.uuuuuu threadid file:line] msg" (the year is left out by some
            // versions of the logging library)
            size_t close = text.find("] ");
            if (text.empty() || !std::strchr("IWEF", text[0]) || close == std::string::npos) continue;
            if (text.size() < 2 || text[1] < '0' || text[1] > '9') continue;
            LogLine l;
            l.severity = text[0];
            std::istringstream head(text.substr(0, close));
            std::string date, time;
            head >> date >> time >> l.pid >> l.where;
            l.message = text.substr(close + 2);
            lines.push_back(l);
        }
        std::fclose(f);
    }
    return lines;
}

}  // namespace programtest
