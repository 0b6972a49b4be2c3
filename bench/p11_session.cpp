// A trivial PKCS#11 call, C_GetSessionInfo on a session of an emulated Mass0 key (whose
// application keeps its login state, so the call sends nothing to the key), beside the cost of
// the two log lines it writes. Target: the call's own work (its time less its log lines) at most
// 1 us. Each iteration runs the call and then the same two log lines alone, so both see the
// same machine load; the counters give the median of each and their difference.
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Log.h"
#include "tokenh_lib/device/UKeyBase.h"

namespace {

// The key and the module, set up once for the whole run.
struct Module {
    Module() : node("sgbench_zqw_shuikong" + std::to_string(getpid())), path("/dev/" + node) {
        seam->AddNode(path, emu::InquiryMass0(), card.Handler());
        uint32_t rc = 1;
        if (CUKeyBase* device = CUKeyBase::getOrConnect(path.c_str(), &rc)) {
            device->PerformInitDev(nullptr);
            device->PerformCreateApp("Default", "admin123", 5, "user1234", 5, 0xFF);
            device->Release();
        }
        if (C_Initialize(nullptr) == CKR_OK)
            C_OpenSession(0x100, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    }
    ~Module() { C_Finalize(nullptr); }

    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card card{2, "4412345678AB"};
    std::string node;
    std::string path;
    CK_SESSION_HANDLE session = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The entry and exit lines C_GetSessionInfo writes, written the same way.
void LogLinesAlone(CK_SESSION_HANDLE h, CK_SESSION_INFO* info) {
    LOG(INFO) << CP11EntryLine("C_GetSessionInfo").Arg("hSession", h).Arg("pInfo", info).str();
    LOG(INFO) << CP11ExitLine("C_GetSessionInfo", CKR_OK).str();
}

void BM_GetSessionInfo(benchmark::State& state) {
    static Module module;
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
    const double call = Median(callNs), lines = Median(linesNs);
    state.counters["call_ns"] = call;
    state.counters["log_lines_ns"] = lines;
    state.counters["own_work_ns"] = call - lines;
}
BENCHMARK(BM_GetSessionInfo)->Iterations(20000);

}  // namespace
