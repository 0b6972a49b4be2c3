// SHA-1, SHA-256, SHA-512 and MD5: ours beside OpenSSL's on the same 8 KiB, 1 MiB and 8 MiB
// inputs. The ratio ours/OpenSSL of the real times is the figure of merit; the paired benchmarks
// measure it within one run. OPENSSL_ia32cap withholds processor features from both libraries
// alike (BenchCapabilities.h): with ":~0x20000000", for one, each runs what a processor without the
// SHA extensions gets. bench/paired_ratios.sh runs the settings and prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algrithm/hash_dispatch.h"
#include "algrithm/md5.h"
#include "algrithm/sha1.h"
#include "algrithm/sha2.h"
#include "bench/BenchCapabilities.h"
#include "bench/BenchSupport.h"

namespace {

const std::vector<uint8_t>& Input(size_t len) { return bench::PseudoRandomInput(len); }

void Sha1Ours(const uint8_t* p, size_t n, uint8_t* out) {
    tagSHA_CTX ctx;
    A_SHAInit(&ctx);
    A_SHAUpdate(&ctx, p, static_cast<unsigned>(n));
    A_SHAFinal(&ctx, reinterpret_cast<unsigned int*>(out));
}
void Sha256Ours(const uint8_t* p, size_t n, uint8_t* out) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, p, n);
    SHA256_Final(out, &ctx);
}
void Sha512Ours(const uint8_t* p, size_t n, uint8_t* out) {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    SHA512_Update(&ctx, p, n);
    SHA512_Final(out, &ctx);
}
void Md5Ours(const uint8_t* p, size_t n, uint8_t* out) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, p, static_cast<unsigned>(n));
    MD5Final(&ctx);
    std::memcpy(out, ctx.digest, 16);
}

template <void (*Fn)(const uint8_t*, size_t, uint8_t*)>
void BM_Ours(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const uint8_t* p = Input(n).data();
    alignas(16) uint8_t out[64];
    for (auto _ : state) {
        Fn(p, n, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_OpenSsl(benchmark::State& state, const char* name) {
    const size_t n = static_cast<size_t>(state.range(0));
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    bench::OpenSslDigestLoop(state, md, Input(n).data(), n);
    EVP_MD_free(md);
}

// Ours and OpenSSL's alternately within each iteration, so that both see the same machine
// load; the counters give the median time of each and their ratio (ours / OpenSSL).
void BM_Paired(benchmark::State& state, void (*ours)(const uint8_t*, size_t, uint8_t*), const char* name) {
    const size_t n = static_cast<size_t>(state.range(0));
    const uint8_t* p = Input(n).data();
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    alignas(16) uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int outLen = 0;
    bench::Paired(
        state,
        [&] {
            ours(p, n, out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, p, n);
            EVP_DigestFinal_ex(ctx, out, &outLen);
            benchmark::DoNotOptimize(out);
        });
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

// The same on a path forced by name.
template <class Impl>
void BM_PairedOnPath(benchmark::State& state, ImplPaths<Impl>* paths, const char* path,
                     void (*ours)(const uint8_t*, size_t, uint8_t*), const char* name) {
    if (!paths->Select(path)) {
        state.SkipWithError("path not available");
        return;
    }
    BM_Paired(state, ours, name);
    paths->SelectBest();
}

constexpr int64_t k8KiB = 8 << 10;
constexpr int64_t k1MiB = 1 << 20;
constexpr int64_t k8MiB = 8 << 20;

// Each code path of our block functions on its own, forced for the run of one benchmark.
template <class Impl>
void BM_OursOnPath(benchmark::State& state, ImplPaths<Impl>* paths, const char* path,
                   void (*fn)(const uint8_t*, size_t, uint8_t*)) {
    if (!paths->Select(path)) {
        state.SkipWithError("path not available");
        return;
    }
    const size_t n = static_cast<size_t>(state.range(0));
    const uint8_t* p = Input(n).data();
    alignas(16) uint8_t out[64];
    for (auto _ : state) {
        fn(p, n, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    paths->SelectBest();
}

template <class Impl>
void RegisterPaths(const char* digest, ImplPaths<Impl>& paths, void (*fn)(const uint8_t*, size_t, uint8_t*)) {
    for (const Impl* impl : paths.Usable()) {
        const std::string name = std::string(digest) + "/path:" + impl->name;
        benchmark::RegisterBenchmark(name.c_str(), BM_OursOnPath<Impl>, &paths, impl->name, fn)
            ->Arg(k8KiB)
            ->Arg(k1MiB)
            ->Arg(k8MiB);
        benchmark::RegisterBenchmark((std::string(digest) + "/paired/path:" + impl->name).c_str(),
                                     BM_PairedOnPath<Impl>, &paths, impl->name, fn, digest)
            ->Arg(k8KiB)
            ->Arg(k1MiB)
            ->Arg(k8MiB)
            ->UseManualTime();
    }
}

const bool kPathBenchmarks = [] {
    RegisterPaths("SHA1", hashpath::Sha1Paths(), Sha1Ours);
    RegisterPaths("SHA256", hashpath::Sha256Paths(), Sha256Ours);
    RegisterPaths("SHA512", hashpath::Sha512Paths(), Sha512Ours);
    RegisterPaths("MD5", hashpath::Md5Paths(), Md5Ours);
    return true;
}();

}  // namespace

BENCHMARK_TEMPLATE(BM_Ours, Sha1Ours)->Name("SHA1/ours")->Arg(k8KiB)->Arg(k8MiB);
BENCHMARK_CAPTURE(BM_OpenSsl, sha1, "SHA1")->Name("SHA1/openssl")->Arg(k8KiB)->Arg(k8MiB);
BENCHMARK_TEMPLATE(BM_Ours, Sha256Ours)->Name("SHA256/ours")->Arg(k8KiB)->Arg(k8MiB);
BENCHMARK_CAPTURE(BM_OpenSsl, sha256, "SHA256")->Name("SHA256/openssl")->Arg(k8KiB)->Arg(k8MiB);
BENCHMARK_TEMPLATE(BM_Ours, Sha512Ours)->Name("SHA512/ours")->Arg(k8KiB)->Arg(k8MiB);
BENCHMARK_CAPTURE(BM_OpenSsl, sha512, "SHA512")->Name("SHA512/openssl")->Arg(k8KiB)->Arg(k8MiB);
BENCHMARK_TEMPLATE(BM_Ours, Md5Ours)->Name("MD5/ours")->Arg(k8KiB)->Arg(k8MiB);
BENCHMARK_CAPTURE(BM_OpenSsl, md5, "MD5")->Name("MD5/openssl")->Arg(k8KiB)->Arg(k8MiB);

BENCHMARK_CAPTURE(BM_Paired, sha1, Sha1Ours, "SHA1")
    ->Name("SHA1/paired")
    ->Arg(k8KiB)
    ->Arg(k1MiB)
    ->Arg(k8MiB)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Paired, sha256, Sha256Ours, "SHA256")
    ->Name("SHA256/paired")
    ->Arg(k8KiB)
    ->Arg(k1MiB)
    ->Arg(k8MiB)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Paired, sha512, Sha512Ours, "SHA512")
    ->Name("SHA512/paired")
    ->Arg(k8KiB)
    ->Arg(k1MiB)
    ->Arg(k8MiB)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Paired, md5, Md5Ours, "MD5")
    ->Name("MD5/paired")
    ->Arg(k8KiB)
    ->Arg(k1MiB)
    ->Arg(k8MiB)
    ->UseManualTime();
