// The host RSA private operation of a signature (a PKCS#1 v1.5 type-1 block of a SHA-256
// DigestInfo) with an RSA-1024 and an RSA-2048 key (rsa1024_sign/..., rsa2048_sign/...) beside
// OpenSSL's EVP_PKEY_sign of the same digest with the same key, in the same run (target: at most
// 1.1 times OpenSSL, on each set of processor features):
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
// OpenSSL picks its own code path from the processor when it loads, less the features that the
// environment variable OPENSSL_ia32cap withholds; our code is then denied the same features
// (BenchCapabilities.h), so "auto" is what each library runs on such a processor:
//   bench_rsa_private                                  ours/ifma against OpenSSL's default
//   OPENSSL_ia32cap=":~0x200000" bench_rsa_private     without AVX-512 IFMA: ours/adx
//   OPENSSL_ia32cap=":~0x280100" bench_rsa_private     without IFMA, ADX and BMI2: ours/avx2
//   OPENSSL_ia32cap=":~0x290120" bench_rsa_private     without AVX2 either: ours/portable
// A path forced by name that the setting withholds is skipped. The label of every benchmark that
// runs OpenSSL shows which run it is. bench/paired_ratios.sh makes the runs and prints the
// paired ratios.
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
#include "bench/BenchCapabilities.h"
#include "bench/BenchLogging.h"
#include "bench/BenchRsaKey.h"
#include "bench/BenchSupport.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace {

using Key = bench::RsaKey;

// OpenSSL's signature of the key's digest.
class PeerSign {
public:
    explicit PeerSign(const Key& key) : m_key(key), m_ctx(EVP_PKEY_CTX_new(key.pkey, nullptr)) {
        EVP_PKEY_sign_init(m_ctx);
        EVP_PKEY_CTX_set_rsa_padding(m_ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(m_ctx, EVP_sha256());
    }
    ~PeerSign() { EVP_PKEY_CTX_free(m_ctx); }
    PeerSign(const PeerSign&) = delete;
    PeerSign& operator=(const PeerSign&) = delete;
    bool operator()() {
        size_t len = sizeof(m_sig);
        const bool ok = EVP_PKEY_sign(m_ctx, m_sig, &len, m_key.digest, 32) == 1;
        benchmark::DoNotOptimize(m_sig);
        return ok;
    }

private:
    const Key& m_key;
    EVP_PKEY_CTX* m_ctx;
    unsigned char m_sig[256];
};

// Our signature of the same block, through the algorithm alone.
bool OursSign(const Key& key, std::vector<unsigned char>& sig) {
    sig.clear();
    const bool ok = CRSASoft::RSA_Decrypt(&key.privateBlob, key.block.data(), static_cast<int>(key.k), sig) == 0;
    benchmark::DoNotOptimize(sig.data());
    return ok;
}

std::string Label() { return std::string(mont::Paths().Active().name) + " / OpenSSL " + bench::CapabilityLabel(); }

// Ours alone, on a path (or the automatic choice, for a null path).
void Ours(benchmark::State& state, int bits, const char* path) {
    if (path && !mont::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    if (!path) mont::Paths().SelectBest();
    state.SetLabel(mont::Paths().Active().name);
    const Key& key = bench::TheRsaKey(bits);
    std::vector<unsigned char> sig;
    sig.reserve(256);
    for (auto _ : state) {
        if (!OursSign(key, sig)) state.SkipWithError("sign failed");
    }
    mont::Paths().SelectBest();
}

void OpenSsl(benchmark::State& state, int bits) {
    state.SetLabel(bench::CapabilityLabel());
    PeerSign peer(bench::TheRsaKey(bits));
    for (auto _ : state) {
        if (!peer()) state.SkipWithError("sign failed");
    }
}

// Ours on a path (or the automatic choice, for a null path) paired with OpenSSL.
void PairedAlone(benchmark::State& state, int bits, const char* path) {
    if (path && !mont::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    if (!path) mont::Paths().SelectBest();
    state.SetLabel(Label());
    const Key& key = bench::TheRsaKey(bits);
    PeerSign peer(key);
    std::vector<unsigned char> sig;
    sig.reserve(256);
    bench::Paired(
        state,
        [&] {
            if (!OursSign(key, sig)) state.SkipWithError("sign failed");
        },
        [&] {
            if (!peer()) state.SkipWithError("OpenSSL sign failed");
        });
    mont::Paths().SelectBest();
}

// A blob whose exponent is wrong (3 for the key's 65537): its first operation derives the right
// one from the key's parts and keeps it with the blinding factors, so each later one costs what an
// operation with the right exponent costs (ratio as paired/alone/auto).
void PairedDerivedExponent(benchmark::State& state, int bits) {
    mont::Paths().SelectBest();
    state.SetLabel(Label());
    const Key& key = bench::TheRsaKey(bits);
    Struct_RSAPRIVATEKEYBLOB blob = key.privateBlob;
    std::memset(blob.PublicExponent, 0, sizeof(blob.PublicExponent));
    blob.PublicExponent[3] = 3;
    PeerSign peer(key);
    std::vector<unsigned char> sig;
    sig.reserve(256);
    bench::Paired(
        state,
        [&] {
            sig.clear();
            if (CRSASoft::RSA_Decrypt(&blob, key.block.data(), static_cast<int>(key.k), sig) != 0)
                state.SkipWithError("sign failed");
            benchmark::DoNotOptimize(sig.data());
        },
        [&] {
            if (!peer()) state.SkipWithError("OpenSSL sign failed");
        });
}

// The export with the path chosen automatically: a software token names the device.
void PairedExport(benchmark::State& state, int bits) {
    static DEVHANDLE dev = [] {
        bench::StartLevelOneLogging("bench_rsa_private");
        DEVHANDLE d = nullptr;
        return SKF_ConnectDev("PFX:/nonexistent/bench.pfx", &d) == SAR_OK ? d : nullptr;
    }();
    mont::Paths().SelectBest();
    state.SetLabel(Label());
    const Key& key = bench::TheRsaKey(bits);
    PeerSign peer(key);
    unsigned char sig[256];
    bench::Paired(
        state,
        [&] {
            ULONG len = sizeof(sig);
            if (SKF_ExtRSAPriKeyOperation(dev, &key.privateBlob, key.block.data(), static_cast<ULONG>(key.k), sig,
                                          &len) != SAR_OK)
                state.SkipWithError("SKF_ExtRSAPriKeyOperation failed");
            benchmark::DoNotOptimize(sig);
        },
        [&] {
            if (!peer()) state.SkipWithError("OpenSSL sign failed");
        });
}

// The former path: Garner's recombination over LibTomMath's mp_exptmod.
void FormerLibTomMath(benchmark::State& state, int bits) {
    const Key& k = bench::TheRsaKey(bits);
    mp_int x, p, q, dp, dq, qp, a, b;
    if (mp_init_multi(&x, &p, &q, &dp, &dq, &qp, &a, &b, NULL) != MP_OKAY) return;
    bool ok = mp_from_ubin(&p, k.privateBlob.Prime1, 128) == MP_OKAY &&
              mp_from_ubin(&q, k.privateBlob.Prime2, 128) == MP_OKAY &&
              mp_from_ubin(&dp, k.privateBlob.Prime1Exponent, 128) == MP_OKAY &&
              mp_from_ubin(&dq, k.privateBlob.Prime2Exponent, 128) == MP_OKAY &&
              mp_from_ubin(&qp, k.privateBlob.Coefficient, 128) == MP_OKAY;
    for (auto _ : state) {
        ok = ok && mp_from_ubin(&x, k.block.data(), k.k) == MP_OKAY && mp_exptmod(&x, &dp, &p, &a) == MP_OKAY &&
             mp_exptmod(&x, &dq, &q, &b) == MP_OKAY && mp_sub(&a, &b, &x) == MP_OKAY &&
             mp_mulmod(&x, &qp, &p, &x) == MP_OKAY && mp_mul(&x, &q, &x) == MP_OKAY && mp_add(&x, &b, &x) == MP_OKAY;
        benchmark::DoNotOptimize(x.dp);
    }
    if (!ok) state.SkipWithError("LibTomMath failed");
    mp_clear_multi(&x, &p, &q, &dp, &dq, &qp, &a, &b, NULL);
}

// For each key size: ours (automatic and on each path compiled in), OpenSSL, the pairs, the
// export and the former path.
const bool kBenchmarks = [] {
    for (int bits : {1024, 2048}) {
        const std::string size = "rsa" + std::to_string(bits) + "_sign/";
        benchmark::RegisterBenchmark((size + "ours").c_str(), Ours, bits, nullptr);
        benchmark::RegisterBenchmark((size + "openssl").c_str(), OpenSsl, bits);
        benchmark::RegisterBenchmark((size + "paired/alone/auto").c_str(), PairedAlone, bits, nullptr)->UseManualTime();
        for (const mont::Path* path : mont::Paths().All()) {
            benchmark::RegisterBenchmark((size + "ours/" + path->name).c_str(), Ours, bits, path->name);
            benchmark::RegisterBenchmark((size + "paired/alone/" + path->name).c_str(), PairedAlone, bits, path->name)
                ->UseManualTime();
        }
        benchmark::RegisterBenchmark((size + "paired/alone/derived_exponent").c_str(), PairedDerivedExponent, bits)
            ->UseManualTime();
        benchmark::RegisterBenchmark((size + "paired/SKF_ExtRSAPriKeyOperation").c_str(), PairedExport, bits)
            ->UseManualTime();
        benchmark::RegisterBenchmark((size + "former_libtommath").c_str(), FormerLibTomMath, bits);
    }
    return true;
}();

}  // namespace
