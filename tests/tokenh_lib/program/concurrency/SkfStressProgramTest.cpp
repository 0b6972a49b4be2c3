// Eight threads in two processes use one emulated Mass1 key through the SKF interface for a few
// seconds: each connects, opens the application, verifies the user PIN, reads the files and
// closes, again and again. Nothing may fail or hang, and when every thread has closed what it
// opened, no handle and no descriptor of the library is left.
//
// And the same threads and processes, each writing a file of its own round after round, while the
// key is pulled out and plugged in again: every thread finishes its rounds (a round the pulled key
// broke is done again), and what each thread wrote last is on the key, whole.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../SkfProgramSupport.h"

using namespace skfprogram;

namespace {

const char kKey[] = "/dev/sg3_zqw_sk_ukey";
const char kApp[] = "STRESS";
constexpr int kThreadsPerProcess = 4;
constexpr int kFiles = 3;
// Rounds start for this long; a round started goes on to its end.
constexpr auto kRunFor = std::chrono::milliseconds(1000);

std::string FileName(int i) { return "file" + std::to_string(i); }
// Each file's content tells which file it is.
std::vector<BYTE> Content(int i) { return std::vector<BYTE>(40 + 8 * i, static_cast<BYTE>('a' + i)); }

// The process's open descriptors, as "number -> what it names". Pipes are left out: the library
// opens none, and ThreadSanitizer's symbolizer talks through pipes that it keeps open.
std::set<std::string> OpenDescriptors() {
    std::set<std::string> out;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
            if (n > 0 && std::strncmp(target, "pipe:", 5) == 0) continue;
            out.insert(std::string(e->d_name) + " -> " + (n > 0 ? target : "?"));
        }
        ::closedir(d);
    }
    return out;
}

struct Worker {
    int rounds = 0;
    std::string failure;  // the first failure, empty when none
    std::set<void*> devices, apps;
};

#define STEP(call)                                                                                \
    do {                                                                                          \
        const ULONG rc_ = (call);                                                                 \
        if (rc_ != SAR_OK) {                                                                      \
            char text_[160];                                                                      \
            std::snprintf(text_, sizeof(text_), "%s: 0x%08X", #call, static_cast<unsigned>(rc_)); \
            w.failure = text_;                                                                    \
            return;                                                                               \
        }                                                                                         \
    } while (0)

// Every thread works at least one round, however late the scheduler starts it (a loaded machine
// under ThreadSanitizer may start one after the others have run their time).
void Work(Worker& w, int thread, std::chrono::steady_clock::time_point end) {
    do {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        STEP(SKF(SKF_ConnectDev)(kKey, &dev));
        w.devices.insert(dev);
        STEP(SKF(SKF_OpenApplication)(dev, kApp, &app));
        w.apps.insert(app);
        ULONG tries = 0;
        STEP(SKF(SKF_VerifyPIN)(app, 1, kUserPin, &tries));
        for (int k = 0; k < kFiles; ++k) {
            const int i = (thread + k) % kFiles;
            std::vector<BYTE> data(128, 0);
            ULONG length = static_cast<ULONG>(data.size());
            STEP(SKF(SKF_ReadFile)(app, FileName(i).c_str(), 0, static_cast<ULONG>(Content(i).size()), data.data(),
                                   &length));
            data.resize(length);
            if (data != Content(i)) {
                w.failure = FileName(i) + " read back other bytes";
                return;
            }
        }
        STEP(SKF(SKF_CloseApplication)(app));
        STEP(SKF(SKF_DisConnectDev)(dev));
        ++w.rounds;
    } while (std::chrono::steady_clock::now() < end);
}

}  // namespace

// Four threads; prints "rounds N" on success, else the first failure.
TOKEN_PROGRAM_ROLE(stress) {
    // The library loaded and its log open before the descriptors are counted.
    SKF(SKF_CloseHandle)(reinterpret_cast<HANDLE>(0x7FFFFFF0));
    const std::set<std::string> descriptors = OpenDescriptors();
    const auto end = std::chrono::steady_clock::now() + kRunFor;
    std::vector<Worker> workers(kThreadsPerProcess);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerProcess; ++t) threads.emplace_back([&, t] { Work(workers[t], t, end); });
    for (std::thread& t : threads) t.join();
    int rounds = 0;
    for (const Worker& w : workers) {
        if (!w.failure.empty()) {
            std::printf("failed: %s\n", w.failure.c_str());
            return 1;
        }
        if (w.rounds == 0) {
            std::printf("failed: a thread never completed a round\n");
            return 1;
        }
        rounds += w.rounds;
    }
    // Every handle any thread had is closed: the objects are gone, and so are their descriptors.
    for (const Worker& w : workers) {
        for (void* app : w.apps)
            if (SKF(SKF_CloseApplication)(app) != SAR_INVALIDHANDLEERR) {
                std::printf("failed: an application handle is still open\n");
                return 1;
            }
        for (void* dev : w.devices)
            if (SKF(SKF_DisConnectDev)(dev) != SAR_INVALIDHANDLEERR) {
                std::printf("failed: a device handle is still open\n");
                return 1;
            }
    }
    const std::set<std::string> after = OpenDescriptors();
    if (after != descriptors) {
        std::printf("failed: descriptors changed:");
        for (const std::string& fd : after)
            if (!descriptors.count(fd)) std::printf(" [%s]", fd.c_str());
        std::printf("\n");
        return 1;
    }
    std::printf("rounds %d\n", rounds);
    return 0;
}

TEST(SkfStress, EightThreadsInTwoProcessesShareOneKey) {
    ASSERT_EQ("", PrepareKey(Family::Mass1, kKey, kApp));
    {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        ULONG tries = 0;
        ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(kKey, &dev));
        ASSERT_EQ(SAR_OK, SKF(SKF_OpenApplication)(dev, kApp, &app));
        ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(app, 1, kUserPin, &tries));
        for (int i = 0; i < kFiles; ++i) {
            std::vector<BYTE> c = Content(i);
            // Open to everybody: a read must not depend on the login state, which another
            // process's opening of the application may end between a thread's calls.
            ASSERT_EQ(SAR_OK, SKF(SKF_CreateFile)(app, FileName(i).c_str(), 128, 0xFF, 0xFF));
            ASSERT_EQ(SAR_OK, SKF(SKF_WriteFile)(app, FileName(i).c_str(), 0, c.data(), static_cast<ULONG>(c.size())));
        }
        ASSERT_EQ(SAR_OK, SKF(SKF_CloseApplication)(app));
        ASSERT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
    }
    auto first = programtest::StartRole("stress");
    auto second = programtest::StartRole("stress");
    // A deadlock ends here: the processes are killed after the wait.
    programtest::ProcessResult a = first->Wait(60000), b = second->Wait(60000);
    EXPECT_EQ(0, a.status) << a.output;
    EXPECT_EQ(0, b.status) << b.output;
    EXPECT_EQ(0u, a.output.find("rounds ")) << a.output;
    EXPECT_EQ(0u, b.output.find("rounds ")) << b.output;

    // The PIN's tries are all there: no verification went wrong on the way.
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG maxTries = 0, left = 0;
    BOOL isDefault = 0;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(kKey, &dev));
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenApplication)(dev, kApp, &app));
    EXPECT_EQ(SAR_OK, SKF(SKF_GetPINInfo)(app, 1, &maxTries, &left, &isDefault));
    EXPECT_EQ(maxTries, left);
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseApplication)(app));
    EXPECT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
}

namespace {

// --- rounds while the key comes and goes ---

constexpr char kRoundsApp[] = "ROUNDS";
constexpr char kNode[] = "sg3_zqw_sk_ukey";
constexpr char kPlug[] = "mass1:sg3_zqw_sk_ukey";
constexpr char kProcessVariable[] = "STRESS_PROCESS";
constexpr int kRoundThreads = 3;
constexpr int kRounds = 4;
constexpr size_t kRecord = 64;
// A round the pulled key broke is done again until the key is back; one that still fails this long
// after it began (stretched in sanitized builds) fails the test. Putting the key back takes seconds
// on a loaded machine, so the bound is a time, not a count of tries.
constexpr int kRoundRetryMs = 60000;

std::string RecordFile(int process, int thread) { return "p" + std::to_string(process) + "t" + std::to_string(thread); }
// What thread `thread` of process `process` writes in round `round`: every byte tells all three.
std::vector<BYTE> Record(int process, int thread, int round) {
    std::vector<BYTE> r(kRecord);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<BYTE>(process * 64 + thread * 16 + round + i * 7);
    return r;
}

// One thread's key: connected and its application open, again after the key was pulled.
struct RoundsKey {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;

    bool Open() {
        if (app) return true;
        if (SKF(SKF_ConnectDev)(kKey, &dev) == SAR_OK && SKF(SKF_OpenApplication)(dev, kRoundsApp, &app) == SAR_OK)
            return true;
        Close();
        return false;
    }
    void Close() {
        if (app) SKF(SKF_CloseApplication)(app);
        if (dev) SKF(SKF_DisConnectDev)(dev);
        app = nullptr;
        dev = nullptr;
    }
};

// One round: the record written and read back. False when a call failed (the key may have gone);
// a record read back other than it was written is corruption.
bool WriteRound(RoundsKey& key, int process, int thread, int round, std::string& corruption) {
    if (!key.Open()) return false;
    const std::string file = RecordFile(process, thread);
    const std::vector<BYTE> record = Record(process, thread, round);
    if (SKF(SKF_WriteFile)(key.app, file.c_str(), 0, const_cast<BYTE*>(record.data()),
                           static_cast<ULONG>(record.size())) != SAR_OK)
        return false;
    std::vector<BYTE> back(kRecord + 16, 0);
    ULONG length = static_cast<ULONG>(back.size());
    if (SKF(SKF_ReadFile)(key.app, file.c_str(), 0, static_cast<ULONG>(kRecord), back.data(), &length) != SAR_OK)
        return false;
    back.resize(length);
    if (back != record) corruption = file + " read back other bytes in round " + std::to_string(round);
    return true;
}

}  // namespace

// kRoundThreads threads of process STRESS_PROCESS, kRounds rounds each. Prints "working" once every
// thread has done its first round and "halfway" once every thread has done half of them, then
// "rounds N" (all threads' rounds) on success, else the first failure.
TOKEN_PROGRAM_ROLE(rounds) {
    const char* number = std::getenv(kProcessVariable);
    const int process = number ? std::atoi(number) : 0;
    std::vector<int> done(kRoundThreads, 0);
    std::vector<std::string> failures(kRoundThreads);
    std::mutex progress;
    std::vector<int> reached(kRounds + 1, 0);  // threads that have done r rounds
    auto report = [&](int rounds) {
        std::lock_guard<std::mutex> lock(progress);
        if (++reached[rounds] != kRoundThreads) return;
        if (rounds == 1) std::printf("working\n");
        if (rounds == kRounds / 2) std::printf("halfway\n");
        std::fflush(stdout);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kRoundThreads; ++t) {
        threads.emplace_back([&, t] {
            RoundsKey key;
            for (int round = 0; round < kRounds; ++round) {
                const auto giveUp = std::chrono::steady_clock::now() + programtest::Stretched(kRoundRetryMs);
                std::string corruption;
                bool written = false;
                while (!(written = WriteRound(key, process, t, round, corruption)) &&
                       std::chrono::steady_clock::now() < giveUp) {
                    key.Close();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (!corruption.empty() || !written) {
                    failures[t] = !corruption.empty() ? corruption : "round " + std::to_string(round) + " kept failing";
                    break;
                }
                ++done[t];
                report(done[t]);
            }
            key.Close();
        });
    }
    for (std::thread& t : threads) t.join();
    int rounds = 0;
    for (int t = 0; t < kRoundThreads; ++t) {
        if (!failures[t].empty()) {
            std::printf("failed: thread %d: %s\n", t, failures[t].c_str());
            return 1;
        }
        rounds += done[t];
    }
    std::printf("rounds %d\n", rounds);
    return 0;
}

TEST(SkfStress, ThreadsAndProcessesKeepTheirDataWhileTheKeyComesAndGoes) {
    ASSERT_EQ("", PrepareKey(Family::Mass1, kKey, kRoundsApp));
    {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(kKey, &dev));
        ASSERT_EQ(SAR_OK, SKF(SKF_OpenApplication)(dev, kRoundsApp, &app));
        ULONG tries = 0;
        ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(app, 1, kUserPin, &tries));
        for (int p = 0; p < 2; ++p) {
            for (int t = 0; t < kRoundThreads; ++t) {
                // Open to everybody: plugging the key in again ends every log-in.
                ASSERT_EQ(SAR_OK, SKF(SKF_CreateFile)(app, RecordFile(p, t).c_str(), kRecord, 0xFF, 0xFF));
            }
        }
        ASSERT_EQ(SAR_OK, SKF(SKF_CloseApplication)(app));
        ASSERT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
    }
    std::unique_ptr<programtest::Process> processes[] = {
        programtest::StartRole("rounds", {programtest::SetEnv(kProcessVariable, "0")}),
        programtest::StartRole("rounds", {programtest::SetEnv(kProcessVariable, "1")})};
    // The key is pulled out and plugged in again while both processes work: once when every
    // thread has done its first round, once when every thread has done half of them.
    for (const char* stage : {"working", "halfway"}) {
        for (auto& process : processes) {
            std::string line;
            ASSERT_TRUE(process->ReadLine(line, 60000));
            ASSERT_EQ(stage, line);
        }
        programtest::Unplug(kNode);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        programtest::Plug(kPlug);
    }
    // A deadlock ends here: the processes are killed after the wait.
    const std::string all = "working\nhalfway\nrounds " + std::to_string(kRoundThreads * kRounds) + "\n";
    for (auto& process : processes) {
        const programtest::ProcessResult r = process->Wait(120000);
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_EQ(all, r.output);
    }

    // Each thread's last record is on the key, whole.
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(kKey, &dev));
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenApplication)(dev, kRoundsApp, &app));
    for (int p = 0; p < 2; ++p) {
        for (int t = 0; t < kRoundThreads; ++t) {
            std::vector<BYTE> data(kRecord, 0);
            ULONG length = static_cast<ULONG>(data.size());
            ASSERT_EQ(SAR_OK, SKF(SKF_ReadFile)(app, RecordFile(p, t).c_str(), 0, kRecord, data.data(), &length));
            data.resize(length);
            EXPECT_EQ(Record(p, t, kRounds - 1), data) << RecordFile(p, t);
        }
    }
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseApplication)(app));
    EXPECT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
}
