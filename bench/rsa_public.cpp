// The RSA-2048 public operation (e = 65537) beside OpenSSL's with the same key, in the same run
// (target: the exports at most 1.2 times OpenSSL):
//   raw/alone/<path>  CRSASoft::RSA_Encrypt of one modulus-length block on each code path the
//                     processor can run (the label names the products that ran) and on the one
//                     chosen automatically, against EVP_PKEY_encrypt without padding
//   raw/CMgrDevice    the same through the manager the export calls: the blob checks and copies
//   raw/SKF_...       the same through SKF_ExtRSAPubKeyOperation: the manager and the export's two
//                     log lines
//   verify/SKF_...    a PKCS#1 v1.5 SHA-256 signature checked through SKF_RSAVerify, against
//                     EVP_PKEY_verify
// The exports write their log lines at level 1: each is a write to the log file (the logging
// set-up flushes every line) and a process-id look-up of the logging library, two system calls
// whose cost depends on the machine. Each iteration runs ours and OpenSSL's in turn, so both see
// the same machine load; the counters give the median time of each and their ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "algrithm/MontPath.h"
#include "algrithm/RSASoft.h"
#include "algrithm/RsaPublic.h"
#include "bench/BenchLogging.h"
#include "bench/BenchRsaKey.h"
#include "bench/BenchSupport.h"
#include "include/skf.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "util/ErrorCodes.h"

namespace {

// OpenSSL's context for the key, set up for one kind of operation.
class PeerContext {
public:
    PeerContext(bool verify) : m_ctx(EVP_PKEY_CTX_new(bench::TheRsaKey().pkey, nullptr)) {
        if (verify) {
            EVP_PKEY_verify_init(m_ctx);
            EVP_PKEY_CTX_set_rsa_padding(m_ctx, RSA_PKCS1_PADDING);
            EVP_PKEY_CTX_set_signature_md(m_ctx, EVP_sha256());
        } else {
            EVP_PKEY_encrypt_init(m_ctx);
            EVP_PKEY_CTX_set_rsa_padding(m_ctx, RSA_NO_PADDING);
        }
    }
    ~PeerContext() { EVP_PKEY_CTX_free(m_ctx); }
    PeerContext(const PeerContext&) = delete;
    PeerContext& operator=(const PeerContext&) = delete;
    EVP_PKEY_CTX* get() const { return m_ctx; }

private:
    EVP_PKEY_CTX* m_ctx;
};

// A device to name in the SKF calls: a software token, so that nothing goes to a key.
DEVHANDLE Device() {
    static DEVHANDLE dev = [] {
        bench::StartLevelOneLogging("bench_rsa_public");
        DEVHANDLE d = nullptr;
        return SKF_ConnectDev("PFX:/nonexistent/bench.pfx", &d) == SAR_OK ? d : nullptr;
    }();
    return dev;
}

// Ours on a path (or the automatic choice, for a null path) paired with OpenSSL.
void RawAlone(benchmark::State& state, const char* path) {
    if (path && !mont::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    if (!path) mont::Paths().SelectBest();
    const bench::RsaKey& k = bench::TheRsaKey();
    const unsigned char* n = k.publicBlob.Modulus;
    state.SetLabel(std::string(mont::Paths().Active().name) + ": " +
                   RsaPublicKernelName(n, sizeof(k.publicBlob.Modulus)));
    PeerContext peer(false);
    std::vector<unsigned char> out;
    out.reserve(256);
    unsigned char peerOut[256];
    bench::Paired(
        state,
        [&] {
            out.clear();
            if (CRSASoft::RSA_Encrypt(&k.publicBlob, k.signature.data(), 256, out) != 0)
                state.SkipWithError("public operation failed");
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            size_t len = sizeof(peerOut);
            EVP_PKEY_encrypt(peer.get(), peerOut, &len, k.signature.data(), k.signature.size());
            benchmark::DoNotOptimize(peerOut);
        });
    mont::Paths().SelectBest();
}
BENCHMARK_CAPTURE(RawAlone, auto, nullptr) -> Name("rsa2048_public/raw/alone/auto/paired") -> UseManualTime();
// Each path compiled in.
const bool kPathBenchmarks = [] {
    for (const mont::Path* path : mont::Paths().All())
        benchmark::RegisterBenchmark((std::string("rsa2048_public/raw/alone/") + path->name + "/paired").c_str(),
                                     RawAlone, path->name)
            ->UseManualTime();
    return true;
}();

void RawManager(benchmark::State& state) {
    const bench::RsaKey& k = bench::TheRsaKey();
    PeerContext peer(false);
    unsigned char out[256], peerOut[256];
    bench::Paired(
        state,
        [&] {
            uint32_t len = sizeof(out);
            if (CMgrDevice::ExtRSAPubKeyOperation(nullptr, &k.publicBlob, k.signature.data(), 256, out, &len) != SAR_OK)
                state.SkipWithError("CMgrDevice::ExtRSAPubKeyOperation failed");
            benchmark::DoNotOptimize(out);
        },
        [&] {
            size_t len = sizeof(peerOut);
            EVP_PKEY_encrypt(peer.get(), peerOut, &len, k.signature.data(), k.signature.size());
            benchmark::DoNotOptimize(peerOut);
        });
}
BENCHMARK(RawManager)->Name("rsa2048_public/raw/CMgrDevice/paired")->UseManualTime();

void RawExport(benchmark::State& state) {
    const bench::RsaKey& k = bench::TheRsaKey();
    DEVHANDLE dev = Device();
    PeerContext peer(false);
    unsigned char out[256], peerOut[256];
    bench::Paired(
        state,
        [&] {
            ULONG len = sizeof(out);
            if (SKF_ExtRSAPubKeyOperation(dev, &k.publicBlob, k.signature.data(), 256, out, &len) != SAR_OK)
                state.SkipWithError("SKF_ExtRSAPubKeyOperation failed");
            benchmark::DoNotOptimize(out);
        },
        [&] {
            size_t len = sizeof(peerOut);
            EVP_PKEY_encrypt(peer.get(), peerOut, &len, k.signature.data(), k.signature.size());
            benchmark::DoNotOptimize(peerOut);
        });
}
BENCHMARK(RawExport)->Name("rsa2048_public/raw/SKF_ExtRSAPubKeyOperation/paired")->UseManualTime();

void VerifyExport(benchmark::State& state) {
    const bench::RsaKey& k = bench::TheRsaKey();
    DEVHANDLE dev = Device();
    PeerContext peer(true);
    bench::Paired(
        state,
        [&] {
            if (SKF_RSAVerify(dev, &k.publicBlob, k.digestInfo.data(), static_cast<ULONG>(k.digestInfo.size()),
                              k.signature.data(), static_cast<ULONG>(k.signature.size())) != SAR_OK)
                state.SkipWithError("SKF_RSAVerify failed");
        },
        [&] {
            if (EVP_PKEY_verify(peer.get(), k.signature.data(), k.signature.size(), k.digest, 32) != 1)
                state.SkipWithError("EVP_PKEY_verify failed");
        });
}
BENCHMARK(VerifyExport)->Name("rsa2048_public/verify/SKF_RSAVerify/paired")->UseManualTime();

}  // namespace
