// The host RSA-2048 private operation of a signature (a PKCS#1 v1.5 type-1 block of a SHA-256
// DigestInfo) beside OpenSSL's EVP_PKEY_sign of the same digest with the same key, in the same
// run (target: at most 1.1 times OpenSSL, with and without AVX-512 IFMA):
//   paired/alone/<path>             CRSASoft::RSA_Decrypt on each of our code paths the processor
//                                   can run ("portable", "avx2", "adx", "ifma") and on the one chosen
//                                   automatically
//   paired/SKF_ExtRSAPriKeyOperation the same block through the export (log lines at level 1)
//   paired/alone/derived_exponent   the algorithm alone with a blob whose exponent is wrong: the
//                                   right one is derived once and kept, the ratio stays as above
// Each iteration runs ours and OpenSSL's in turn, so both see the same machine load; the counters
// give the median time of each and their ratio (ours / OpenSSL). The unpaired "ours" and
// "openssl" benchmarks and the earlier LibTomMath path (Garner over mp_exptmod, unblinded and
// unchecked) are timed as well.
//
// OpenSSL picks its own code path from the processor when it loads, unless the environment
// variable OPENSSL_ia32cap masks features. Three runs compare like with like:
//   bench_rsa_private                                  ours/ifma against OpenSSL's default
//   OPENSSL_ia32cap=":~0x200000" bench_rsa_private     ours/adx (what a processor without IFMA
//                                                      runs) and ours/portable against OpenSSL
//                                                      without AVX-512 IFMA (bit 64+21 cleared)
//   OPENSSL_ia32cap=":~0x280100" bench_rsa_private     ours/avx2 (what a processor with AVX2 but
//                                                      without ADX and BMI2 runs) against OpenSSL's
//                                                      AVX2 code (IFMA, ADX and BMI2 cleared)
// The label of every benchmark that runs OpenSSL shows which run it is.
// bench/rsa_private_ratios.sh makes the runs and prints the paired ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tommath.h>

#include "algrithm/MontPath.h"
#include "algrithm/RSASoft.h"
#include "bench/BenchLogging.h"
#include "bench/BenchRsaKey.h"
#include "bench/BenchSupport.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace {

using Key = bench::RsaKey;
const Key& TheKey() { return bench::TheRsaKey(); }

std::string OpenSslLabel() {
    const char* cap = std::getenv("OPENSSL_ia32cap");
    return cap ? std::string("OPENSSL_ia32cap=") + cap : std::string("default");
}

// OpenSSL's signature of the key's digest.
class PeerSign {
public:
    PeerSign() : m_ctx(EVP_PKEY_CTX_new(TheKey().pkey, nullptr)) {
        EVP_PKEY_sign_init(m_ctx);
        EVP_PKEY_CTX_set_rsa_padding(m_ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(m_ctx, EVP_sha256());
    }
    ~PeerSign() { EVP_PKEY_CTX_free(m_ctx); }
    PeerSign(const PeerSign&) = delete;
    PeerSign& operator=(const PeerSign&) = delete;
    bool operator()() {
        size_t len = sizeof(m_sig);
        const bool ok = EVP_PKEY_sign(m_ctx, m_sig, &len, TheKey().digest, 32) == 1;
        benchmark::DoNotOptimize(m_sig);
        return ok;
    }

private:
    EVP_PKEY_CTX* m_ctx;
    unsigned char m_sig[256];
};

// Our signature of the same block, through the algorithm alone.
bool OursSign(std::vector<unsigned char>& sig) {
    sig.clear();
    const bool ok = CRSASoft::RSA_Decrypt(&TheKey().privateBlob, TheKey().block.data(), 256, sig) == 0;
    benchmark::DoNotOptimize(sig.data());
    return ok;
}

void Sign(benchmark::State& state) {
    std::vector<unsigned char> sig;
    sig.reserve(256);
    for (auto _ : state) {
        if (!OursSign(sig)) state.SkipWithError("sign failed");
    }
}

void Ours(benchmark::State& state) {
    mont::Paths().SelectBest();
    state.SetLabel(mont::Paths().Active().name);
    Sign(state);
}
BENCHMARK(Ours)->Name("rsa2048_sign/ours");

void OursOnPath(benchmark::State& state, const char* path) {
    if (!mont::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    Sign(state);
    mont::Paths().SelectBest();
}

void OpenSsl(benchmark::State& state) {
    state.SetLabel(OpenSslLabel());
    PeerSign peer;
    for (auto _ : state) {
        if (!peer()) state.SkipWithError("sign failed");
    }
}
BENCHMARK(OpenSsl)->Name("rsa2048_sign/openssl");

// Ours on a path (or the automatic choice, for a null path) paired with OpenSSL.
void PairedAlone(benchmark::State& state, const char* path) {
    if (path && !mont::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    if (!path) mont::Paths().SelectBest();
    state.SetLabel(std::string(mont::Paths().Active().name) + " / OpenSSL " + OpenSslLabel());
    PeerSign peer;
    std::vector<unsigned char> sig;
    sig.reserve(256);
    bench::Paired(
        state,
        [&] {
            if (!OursSign(sig)) state.SkipWithError("sign failed");
        },
        [&] {
            if (!peer()) state.SkipWithError("OpenSSL sign failed");
        });
    mont::Paths().SelectBest();
}
BENCHMARK_CAPTURE(PairedAlone, auto, nullptr) -> Name("rsa2048_sign/paired/alone/auto") -> UseManualTime();

// Each path compiled in, alone and paired.
const bool kPathBenchmarks = [] {
    for (const mont::Path* path : mont::Paths().All()) {
        benchmark::RegisterBenchmark((std::string("rsa2048_sign/ours/") + path->name).c_str(), OursOnPath, path->name);
        benchmark::RegisterBenchmark((std::string("rsa2048_sign/paired/alone/") + path->name).c_str(), PairedAlone,
                                     path->name)
            ->UseManualTime();
    }
    return true;
}();

// A blob whose exponent is wrong (3 for the key's 65537): its first operation derives the right
// one from the key's parts and keeps it with the blinding factors, so each later one costs what an
// operation with the right exponent costs (ratio as paired/alone/auto).
void PairedDerivedExponent(benchmark::State& state) {
    mont::Paths().SelectBest();
    state.SetLabel(std::string(mont::Paths().Active().name) + " / OpenSSL " + OpenSslLabel());
    Struct_RSAPRIVATEKEYBLOB blob = TheKey().privateBlob;
    std::memset(blob.PublicExponent, 0, sizeof(blob.PublicExponent));
    blob.PublicExponent[3] = 3;
    PeerSign peer;
    std::vector<unsigned char> sig;
    sig.reserve(256);
    bench::Paired(
        state,
        [&] {
            sig.clear();
            if (CRSASoft::RSA_Decrypt(&blob, TheKey().block.data(), 256, sig) != 0) state.SkipWithError("sign failed");
            benchmark::DoNotOptimize(sig.data());
        },
        [&] {
            if (!peer()) state.SkipWithError("OpenSSL sign failed");
        });
}
BENCHMARK(PairedDerivedExponent)->Name("rsa2048_sign/paired/alone/derived_exponent")->UseManualTime();

// The export with the path chosen automatically: a software token names the device.
void PairedExport(benchmark::State& state) {
    static DEVHANDLE dev = [] {
        bench::StartLevelOneLogging("bench_rsa_private");
        DEVHANDLE d = nullptr;
        return SKF_ConnectDev("PFX:/nonexistent/bench.pfx", &d) == SAR_OK ? d : nullptr;
    }();
    mont::Paths().SelectBest();
    state.SetLabel(std::string(mont::Paths().Active().name) + " / OpenSSL " + OpenSslLabel());
    const Key& k = TheKey();
    PeerSign peer;
    unsigned char sig[256];
    bench::Paired(
        state,
        [&] {
            ULONG len = sizeof(sig);
            if (SKF_ExtRSAPriKeyOperation(dev, &k.privateBlob, k.block.data(), 256, sig, &len) != SAR_OK)
                state.SkipWithError("SKF_ExtRSAPriKeyOperation failed");
            benchmark::DoNotOptimize(sig);
        },
        [&] {
            if (!peer()) state.SkipWithError("OpenSSL sign failed");
        });
}
BENCHMARK(PairedExport)->Name("rsa2048_sign/paired/SKF_ExtRSAPriKeyOperation")->UseManualTime();

// The former path: Garner's recombination over LibTomMath's mp_exptmod.
void FormerLibTomMath(benchmark::State& state) {
    const Key& k = TheKey();
    mp_int x, p, q, dp, dq, qp, a, b;
    if (mp_init_multi(&x, &p, &q, &dp, &dq, &qp, &a, &b, NULL) != MP_OKAY) return;
    bool ok = mp_from_ubin(&p, k.privateBlob.Prime1, 128) == MP_OKAY &&
              mp_from_ubin(&q, k.privateBlob.Prime2, 128) == MP_OKAY &&
              mp_from_ubin(&dp, k.privateBlob.Prime1Exponent, 128) == MP_OKAY &&
              mp_from_ubin(&dq, k.privateBlob.Prime2Exponent, 128) == MP_OKAY &&
              mp_from_ubin(&qp, k.privateBlob.Coefficient, 128) == MP_OKAY;
    for (auto _ : state) {
        ok = ok && mp_from_ubin(&x, k.block.data(), 256) == MP_OKAY && mp_exptmod(&x, &dp, &p, &a) == MP_OKAY &&
             mp_exptmod(&x, &dq, &q, &b) == MP_OKAY && mp_sub(&a, &b, &x) == MP_OKAY &&
             mp_mulmod(&x, &qp, &p, &x) == MP_OKAY && mp_mul(&x, &q, &x) == MP_OKAY && mp_add(&x, &b, &x) == MP_OKAY;
        benchmark::DoNotOptimize(x.dp);
    }
    if (!ok) state.SkipWithError("LibTomMath failed");
    mp_clear_multi(&x, &p, &q, &dp, &dq, &qp, &a, &b, NULL);
}
BENCHMARK(FormerLibTomMath)->Name("rsa2048_sign/former_libtommath");

}  // namespace
