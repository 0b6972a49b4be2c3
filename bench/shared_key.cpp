// One key shared by threads and by processes. The key is an in-process emulated Mass1 key; the
// named locks wait as shipped (their count in whole seconds).
//
// Threads: 40 calls made by one thread, and the same 40 spread over 8 threads (5 each), in turn
// within each iteration so that both see the same machine load. Counters: the median time of
// each, the median of their ratio (8 threads / 1 thread) and the ratio of their total times.
// Target: at most 2 for SKF_GenRandom, C_GetTokenInfo and signing through PKCS#11 (each signature
// on a session of its own: C_OpenSession, C_SignInit, C_Sign, C_CloseSession). The PKCS#11 calls
// take the named lock that every process of the machine shares: another program holding it shows
// in the slowest round.
//
// Processes: four processes (this program again) loop on SKF_GenRandom on one key for 10 s
// (TOKEN_BENCH_PROCESS_SECONDS changes it). Counters: the calls of the process with the fewest and
// of the one with the most, their ratio (target: at least 0.25) and the longest single call
// (target: at most 100 ms). Each process has its own emulated card behind the same device name:
// what they share is the key's lock, which is what is measured.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "include/pkcs11.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr int kCalls = 40;
constexpr int kThreads = 8;
constexpr char kChildFlag[] = "--shared-key-process";
constexpr char kAdminPin[] = "admin123";
constexpr char kUserPin[] = "user1234";

[[noreturn]] void Fail(const std::string& what, unsigned long rc) {
    std::fprintf(stderr, "shared_key: %s failed: 0x%08lX\n", what.c_str(), rc);
    std::exit(2);
}

void Check(const std::string& what, unsigned long rc) {
    if (rc != 0) Fail(what, rc);
}

// A Mass1 key on an emulated node of this process. `node` names it: processes that give the same
// name share its lock.
struct EmulatedKey {
    explicit EmulatedKey(const std::string& nodeName) : path("/dev/" + nodeName) {
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(path, emu::InquiryMass1("1.02"), node.Handler());
    }
    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
    std::string path;
};

// Threads that run one job at a time together. A round starts when every thread is awake and
// ready (so that the threads meet on the key in every round) and ends with the last thread's
// share; no thread is started for it.
class Crew {
public:
    explicit Crew(int n) {
        for (int i = 0; i < n; ++i) m_threads.emplace_back([this, i] { Loop(i); });
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_start.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Runs job(thread index) on every thread at once; the round's time in nanoseconds.
    double Run(const std::function<void(int)>& job) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_job = &job;
        m_running = static_cast<int>(m_threads.size());
        m_ready = 0;
        ++m_round;
        m_start.notify_all();
        m_done.wait(lock, [this] { return m_running == 0; });
        return std::chrono::duration<double, std::nano>(m_end - m_begin).count();
    }

private:
    void Loop(int index) {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_start.wait(lock, [&] { return m_quit || m_round != seen; });
            if (m_quit) return;
            seen = m_round;
            const std::function<void(int)>* job = m_job;
            const int n = static_cast<int>(m_threads.size());
            if (++m_ready == n) m_begin = Clock::now();
            lock.unlock();
            while (m_ready.load() < n) std::this_thread::yield();
            (*job)(index);
            lock.lock();
            if (--m_running == 0) {
                m_end = Clock::now();
                m_done.notify_one();
            }
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_start, m_done;
    const std::function<void(int)>* m_job = nullptr;
    unsigned long m_round = 0;
    int m_running = 0;
    std::atomic<int> m_ready{0};
    Clock::time_point m_begin, m_end;
    bool m_quit = false;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// 40 calls of `call(thread)` on one thread, then spread over 8 threads, in each iteration. The
// counters are medians over the iterations (the ratio is the median of the iterations' ratios),
// with the slowest round of 8 threads and the ratio of the total times beside them (a lock that
// sleeps through a hand-over shows in a few rounds, which the median passes over).
void OneThreadBesideEight(benchmark::State& state, const std::function<void(int)>& call) {
    static Crew one(1), eight(kThreads);
    std::vector<double> oneNs, eightNs, ratios;
    for (auto _ : state) {
        const double o = one.Run([&](int) {
            for (int i = 0; i < kCalls; ++i) call(0);
        });
        const double e = eight.Run([&](int t) {
            for (int i = 0; i < kCalls / kThreads; ++i) call(t);
        });
        oneNs.push_back(o);
        eightNs.push_back(e);
        ratios.push_back(o > 0 ? e / o : 0);
        state.SetIterationTime((o + e) / 1e9);
    }
    double oneSum = 0, eightSum = 0;
    for (size_t i = 0; i < oneNs.size(); ++i) {
        oneSum += oneNs[i];
        eightSum += eightNs[i];
    }
    state.counters["one_thread_ms"] = Median(oneNs) / 1e6;
    state.counters["eight_threads_ms"] = Median(eightNs) / 1e6;
    state.counters["eight_threads_slowest_ms"] = *std::max_element(eightNs.begin(), eightNs.end()) / 1e6;
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_of_totals"] = oneSum > 0 ? eightSum / oneSum : 0;
}

// The key's owner authenticates: the key's challenge under the emulated card's device key.
void DeviceAuthentication(DEVHANDLE dev) {
    static const unsigned char kDeviceKey[16] = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26,
                                                 0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
    unsigned char challenge[8];
    Check("SKF_GenRandom", SKF_GenRandom(dev, challenge, sizeof(challenge)));
    unsigned char crypt[16];
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, kDeviceKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, crypt, &n, challenge, sizeof(challenge));
    EVP_CIPHER_CTX_free(ctx);
    Check("SKF_DevAuth", SKF_DevAuth(dev, crypt, static_cast<ULONG>(n)));
}

// The key with its application "Default", and the PKCS#11 module over it: a session with the user
// logged in, and an RSA-1024 pair generated on the key.
struct P11OnTheKey {
    P11OnTheKey() : key("sg93_zqw_sk_ukey" + std::to_string(getpid())) {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        Check("SKF_ConnectDev", SKF_ConnectDev(key.path.c_str(), &dev));
        Check("SKF_InitDev_SN_Label", SKF_InitDev_SN_Label(dev, "SER16", "bench"));
        DeviceAuthentication(dev);
        Check("SKF_CreateApplication", SKF_CreateApplication(dev, "Default", kAdminPin, 5, kUserPin, 5, 0xFF, &app));
        Check("SKF_CloseApplication", SKF_CloseApplication(app));
        Check("SKF_DisConnectDev", SKF_DisConnectDev(dev));

        Check("C_Initialize", C_Initialize(nullptr));
        Check("C_OpenSession", C_OpenSession(0x100, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
        Check("C_Login", C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin)),
                                 static_cast<CK_ULONG>(std::strlen(kUserPin))));
        char label[] = "BENCH&RSAKey2";
        CK_ULONG bits = 1024;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pub[] = {{CKA_LABEL, label, static_cast<CK_ULONG>(std::strlen(label))},
                              {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
        CK_ATTRIBUTE prv[] = {{CKA_PRIVATE, &yes, sizeof(yes)}};
        CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE pubKey = 0;
        Check("C_GenerateKeyPair", C_GenerateKeyPair(session, &gen, pub, 2, prv, 1, &pubKey, &privateKey));
    }
    ~P11OnTheKey() { C_Finalize(nullptr); }

    EmulatedKey key;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

P11OnTheKey& Module() {
    static P11OnTheKey module;
    return module;
}

void BM_SkfGenRandom(benchmark::State& state) {
    static EmulatedKey key("sg94_zqw_sk_ukey" + std::to_string(getpid()));
    static DEVHANDLE dev = [] {
        DEVHANDLE d = nullptr;
        Check("SKF_ConnectDev", SKF_ConnectDev(key.path.c_str(), &d));
        return d;
    }();
    OneThreadBesideEight(state, [](int) {
        BYTE random[16];
        Check("SKF_GenRandom", SKF_GenRandom(dev, random, sizeof(random)));
    });
}

void BM_CGetTokenInfo(benchmark::State& state) {
    Module();
    OneThreadBesideEight(state, [](int) {
        CK_TOKEN_INFO info;
        Check("C_GetTokenInfo", C_GetTokenInfo(0x100, &info));
    });
}

// A signature as a caller makes one: a session of its own, the key and the mechanism given, the
// data signed, the session closed. (The logged-in sessions of the set-up keep the user logged in.)
void BM_CSign(benchmark::State& state) {
    P11OnTheKey& module = Module();
    OneThreadBesideEight(state, [&](int) {
        static const CK_BYTE kMessage[] = "one key, many signers";
        CK_SESSION_HANDLE session = 0;
        Check("C_OpenSession", C_OpenSession(0x100, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
        CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE signature[128];
        CK_ULONG length = sizeof(signature);
        Check("C_SignInit", C_SignInit(session, &mech, module.privateKey));
        Check("C_Sign", C_Sign(session, const_cast<CK_BYTE_PTR>(kMessage), sizeof(kMessage) - 1, signature, &length));
        Check("C_CloseSession", C_CloseSession(session));
    });
}

// --- four processes ---

struct ProcessShare {
    long calls = 0;
    long longestUs = 0;
};

// A process of the four: waits for the common start (the monotonic clock is the machine's), then
// calls SKF_GenRandom until the time is up; prints its calls and its longest call.
int RunOneProcess(const std::string& node, long long startNs, double seconds) {
    EmulatedKey key(node);
    DEVHANDLE dev = nullptr;
    Check("SKF_ConnectDev", SKF_ConnectDev(key.path.c_str(), &dev));
    const Clock::time_point start{std::chrono::nanoseconds(startNs)};
    std::this_thread::sleep_until(start);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    ProcessShare share;
    for (auto now = Clock::now(); now < end;) {
        BYTE random[16];
        Check("SKF_GenRandom", SKF_GenRandom(dev, random, sizeof(random)));
        const auto after = Clock::now();
        share.longestUs =
            std::max<long>(share.longestUs, std::chrono::duration_cast<std::chrono::microseconds>(after - now).count());
        ++share.calls;
        now = after;
    }
    SKF_DisConnectDev(dev);
    std::printf("calls %ld longest_us %ld\n", share.calls, share.longestUs);
    return 0;
}

// Starts this program as one of the four; its standard output comes through the returned pipe.
pid_t StartProcess(const std::vector<std::string>& args, int* output) {
    int fds[2];
    if (pipe(fds) != 0) Fail("pipe", 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) Fail("posix_spawn", static_cast<unsigned long>(rc));
    *output = fds[0];
    return pid;
}

ProcessShare ReadShare(int fd) {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    ProcessShare share;
    if (std::sscanf(text.c_str(), "calls %ld longest_us %ld", &share.calls, &share.longestUs) != 2)
        Fail("a process's report \"" + text + "\"", 0);
    return share;
}

void BM_FourProcesses(benchmark::State& state) {
    const char* env = std::getenv("TOKEN_BENCH_PROCESS_SECONDS");
    const double seconds = env ? std::atof(env) : 10.0;
    const std::string node = "sg95_zqw_sk_ukey" + std::to_string(getpid());
    for (auto _ : state) {
        // Time for every process to start and connect before the common start.
        const auto start = Clock::now() + std::chrono::seconds(2);
        const std::string startNs =
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
        std::vector<pid_t> pids;
        std::vector<int> outputs;
        for (int i = 0; i < 4; ++i) {
            int fd = -1;
            pids.push_back(StartProcess({"bench_shared_key", kChildFlag, node, startNs, std::to_string(seconds)}, &fd));
            outputs.push_back(fd);
        }
        std::vector<ProcessShare> shares;
        for (int fd : outputs) shares.push_back(ReadShare(fd));
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a process", static_cast<unsigned long>(status));
        }
        long fewest = shares[0].calls, most = shares[0].calls, longest = 0;
        for (const ProcessShare& s : shares) {
            fewest = std::min(fewest, s.calls);
            most = std::max(most, s.calls);
            longest = std::max(longest, s.longestUs);
        }
        state.SetIterationTime(seconds);
        state.counters["fewest_calls"] = static_cast<double>(fewest);
        state.counters["most_calls"] = static_cast<double>(most);
        state.counters["fewest_over_most"] = most > 0 ? static_cast<double>(fewest) / static_cast<double>(most) : 0;
        state.counters["longest_call_ms"] = static_cast<double>(longest) / 1e3;
    }
}

BENCHMARK(BM_SkfGenRandom)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CGetTokenInfo)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSign)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourProcesses)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], kChildFlag) == 0)
        return RunOneProcess(argv[2], std::atoll(argv[3]), std::atof(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
