// SM3 of 1 MiB through the SKF hash exports on a host device (SKF_DigestInit, SKF_Digest,
// SKF_CloseHandle: handle lookups, the hash object, the exports' log lines) beside OpenSSL's SM3 on
// the same data. The library logs as a configured installation does: level 1, into files.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "bench/BenchLogging.h"
#include "bench/BenchSupport.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace {

constexpr size_t kLength = 1 << 20;

std::vector<uint8_t> Input() { return bench::PatternInput(kLength); }

// Logging into a directory of its own, and a software-token device whose digests run on the host.
class HostDevice {
public:
    HostDevice() {
        bench::StartLevelOneLogging("bench_skf_digest");
        if (SKF_ConnectDev("PFX:/nonexistent/bench.pfx", &m_device) != SAR_OK) m_device = nullptr;
    }
    ~HostDevice() {
        if (m_device) SKF_DisConnectDev(m_device);
    }
    DEVHANDLE get() const { return m_device; }

private:
    DEVHANDLE m_device = nullptr;
};

HostDevice& Device() {
    static HostDevice device;
    return device;
}

void SkfSm3(benchmark::State& state) {
    const DEVHANDLE dev = Device().get();
    if (!dev) {
        state.SkipWithError("no host device");
        return;
    }
    const auto in = Input();
    BYTE out[32];
    for (auto _ : state) {
        HANDLE hash = nullptr;
        ULONG n = sizeof(out);
        if (SKF_DigestInit(dev, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK ||
            SKF_Digest(hash, in.data(), static_cast<ULONG>(in.size()), out, &n) != SAR_OK) {
            state.SkipWithError("digest failed");
            break;
        }
        SKF_CloseHandle(hash);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLength));
}

void OpenSslSm3(benchmark::State& state) {
    const auto in = Input();
    bench::OpenSslDigestLoop(state, EVP_sm3(), in.data(), in.size());
}

}  // namespace

BENCHMARK(SkfSm3)->Name("SM3_1MiB/SKF_DigestInit+SKF_Digest");
BENCHMARK(OpenSslSm3)->Name("SM3_1MiB/OpenSSL");
