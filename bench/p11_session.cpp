// A trivial PKCS#11 call, C_GetSessionInfo on a session of an emulated Mass0 key (whose
// application keeps its login state, so the call sends nothing to the key), with logging at level
// 1 (its two lines written to a file), beside the cost of those two log lines alone. Targets: the
// whole call at most 3 us ("call_ns"), its own work (its time less its log lines) at most 1 us.
// Each iteration runs the call and then the same two log lines alone, so both see the same
// machine load; the counters give the median of each and their difference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchLogging.h"
#include "bench/BenchP11Module.h"
#include "bench/BenchSupport.h"
#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Log.h"
#include "util/InfoLog.h"

namespace {

// The entry and exit lines C_GetSessionInfo writes, written the same way.
void LogLinesAlone(CK_SESSION_HANDLE h, CK_SESSION_INFO* info) {
    TOKEN_LOG_INFO << CP11EntryLine("C_GetSessionInfo").Arg("hSession", h).Arg("pInfo", info).str();
    TOKEN_LOG_INFO << CP11ExitLine("C_GetSessionInfo", CKR_OK).str();
}

void BM_GetSessionInfo(benchmark::State& state) {
    bench::StartLevelOneLogging("bench_p11_session");
    static bench::EmuP11Module module("sgbench_zqw_shuikong");
    if (!module.session) {
        state.SkipWithError("no session on the emulated key");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> callNs, linesNs;
    CK_SESSION_INFO info;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const CK_RV rv = C_GetSessionInfo(module.session, &info);
        const auto t1 = Clock::now();
        LogLinesAlone(module.session, &info);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(rv);
        callNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        linesNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    const double call = bench::Median(callNs), lines = bench::Median(linesNs);
    state.counters["call_ns"] = call;
    state.counters["log_lines_ns"] = lines;
    state.counters["own_work_ns"] = call - lines;
}
BENCHMARK(BM_GetSessionInfo)->Iterations(20000);

}  // namespace
