// The RSA public operation (e = 65537) with an RSA-1024 and an RSA-2048 key (rsa1024_public/...,
// rsa2048_public/...) beside OpenSSL's with the same key, in the same run (target: at most 1.1
// times OpenSSL, on each set of processor features; OPENSSL_ia32cap withholds features from both
// libraries alike, BenchCapabilities.h, as in bench_rsa_private):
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
#include "bench/BenchCapabilities.h"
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
    PeerContext(const bench::RsaKey& key, bool verify) : m_ctx(EVP_PKEY_CTX_new(key.pkey, nullptr)) {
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

// OpenSSL's raw public operation on the key's signature.
void PeerEncrypt(const PeerContext& peer, const bench::RsaKey& k) {
    unsigned char out[256];
    size_t len = sizeof(out);
    EVP_PKEY_encrypt(peer.get(), out, &len, k.signature.data(), k.signature.size());
    benchmark::DoNotOptimize(out);
}

// A device to name in the SKF calls: a software token, so that nothing goes to a key.
DEVHANDLE Device() {
    static DEVHANDLE dev = [] {
        bench::StartLevelOneLogging("bench_rsa_public");
        DEVHANDLE d = nullptr;
        return SKF_ConnectDev("PFX:/nonexistent/bench.pfx", &d) == SAR_OK ? d : nullptr;
    }();
    return dev;
}

std::string Label() { return std::string(mont::Paths().Active().name) + " / OpenSSL " + bench::CapabilityLabel(); }

// Ours on a path (or the automatic choice, for a null path) paired with OpenSSL.
void RawAlone(benchmark::State& state, int bits, const char* path) {
    if (path && !mont::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    if (!path) mont::Paths().SelectBest();
    const bench::RsaKey& k = bench::TheRsaKey(bits);
    const unsigned char* n = k.publicBlob.Modulus;
    state.SetLabel(std::string(mont::Paths().Active().name) + ": " +
                   RsaPublicKernelName(n, sizeof(k.publicBlob.Modulus)) + " / OpenSSL " + bench::CapabilityLabel());
    PeerContext peer(k, false);
    std::vector<unsigned char> out;
    out.reserve(256);
    bench::Paired(
        state,
        [&] {
            out.clear();
            if (CRSASoft::RSA_Encrypt(&k.publicBlob, k.signature.data(), static_cast<int>(k.k), out) != 0)
                state.SkipWithError("public operation failed");
            benchmark::DoNotOptimize(out.data());
        },
        [&] { PeerEncrypt(peer, k); });
    mont::Paths().SelectBest();
}

void RawManager(benchmark::State& state, int bits) {
    mont::Paths().SelectBest();
    state.SetLabel(Label());
    const bench::RsaKey& k = bench::TheRsaKey(bits);
    PeerContext peer(k, false);
    unsigned char out[256];
    bench::Paired(
        state,
        [&] {
            uint32_t len = sizeof(out);
            if (CMgrDevice::ExtRSAPubKeyOperation(nullptr, &k.publicBlob, k.signature.data(),
                                                  static_cast<uint32_t>(k.k), out, &len) != SAR_OK)
                state.SkipWithError("CMgrDevice::ExtRSAPubKeyOperation failed");
            benchmark::DoNotOptimize(out);
        },
        [&] { PeerEncrypt(peer, k); });
}

void RawExport(benchmark::State& state, int bits) {
    mont::Paths().SelectBest();
    state.SetLabel(Label());
    const bench::RsaKey& k = bench::TheRsaKey(bits);
    DEVHANDLE dev = Device();
    PeerContext peer(k, false);
    unsigned char out[256];
    bench::Paired(
        state,
        [&] {
            ULONG len = sizeof(out);
            if (SKF_ExtRSAPubKeyOperation(dev, &k.publicBlob, k.signature.data(), static_cast<ULONG>(k.k), out, &len) !=
                SAR_OK)
                state.SkipWithError("SKF_ExtRSAPubKeyOperation failed");
            benchmark::DoNotOptimize(out);
        },
        [&] { PeerEncrypt(peer, k); });
}

void VerifyExport(benchmark::State& state, int bits) {
    mont::Paths().SelectBest();
    state.SetLabel(Label());
    const bench::RsaKey& k = bench::TheRsaKey(bits);
    DEVHANDLE dev = Device();
    PeerContext peer(k, true);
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

const bool kBenchmarks = [] {
    for (int bits : {1024, 2048}) {
        const std::string size = "rsa" + std::to_string(bits) + "_public/";
        benchmark::RegisterBenchmark((size + "raw/alone/auto/paired").c_str(), RawAlone, bits, nullptr)
            ->UseManualTime();
        for (const mont::Path* path : mont::Paths().All())
            benchmark::RegisterBenchmark((size + "raw/alone/" + path->name + "/paired").c_str(), RawAlone, bits,
                                         path->name)
                ->UseManualTime();
        benchmark::RegisterBenchmark((size + "raw/CMgrDevice/paired").c_str(), RawManager, bits)->UseManualTime();
        benchmark::RegisterBenchmark((size + "raw/SKF_ExtRSAPubKeyOperation/paired").c_str(), RawExport, bits)
            ->UseManualTime();
        benchmark::RegisterBenchmark((size + "verify/SKF_RSAVerify/paired").c_str(), VerifyExport, bits)
            ->UseManualTime();
    }
    return true;
}();

}  // namespace
