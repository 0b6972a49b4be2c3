// Timing by key class (after dudect: O. Reparaz, J. Balasch, I. Verbauwhede, "Dude, is my code
// constant time?", 2017) for AES and SM4 on every code path the processor runs. Each sample sets a
// key and enciphers four blocks; the key is either always the same one (class 0) or a fresh
// random one (class 1), the class of each sample drawn at random, the plaintext the same for both.
// Welch's t statistic compares the two classes' times, over all samples and over those below the
// 50th, 75th, 90th and 99th percentiles (the upper tail is mostly interruptions); the counter
// "t_max" is the largest |t|. Above 4.5 the time depends on the key (dudect's threshold); below,
// this many samples found nothing. A table look-up by key bytes shows up here as the cache lines
// and banks a key touches.
//   bench_ct_timing --benchmark_filter=portable       the paths for processors without AES-NI,
//                                                     GFNI or the ARMv8 cryptography extensions
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algrithm/aes.h"
#include "algrithm/aes_impl.h"
#include "algrithm/sm4.h"
#include "algrithm/sm4_impl.h"
#include "bench/BenchTiming.h"

namespace {

constexpr size_t kBlocks = 4;

// `run(key, plain, out)` sets the key and enciphers kBlocks blocks.
template <class Run>
void Measure(benchmark::State& state, size_t keyLen, Run run) {
    const size_t count = static_cast<size_t>(state.range(0));
    bench::Rng rng;
    std::vector<bench::TimedSample> samples;
    samples.reserve(count);
    uint8_t plain[16 * kBlocks], out[16 * kBlocks];
    for (size_t i = 0; i < sizeof(plain); ++i) plain[i] = static_cast<uint8_t>(31 * i + 7);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            // Both classes make their key with the same stores, so that only its value differs.
            const uint32_t cls = static_cast<uint32_t>(rng.Next() & 1);
            const uint64_t keep = uint64_t(cls) - 1;  // all ones for class 0
            uint8_t key[32];
            for (size_t j = 0; j < sizeof(key); j += 8) {
                const uint64_t word = (0x0123456789abcdefull * (j + 1) & keep) | (rng.Next() & ~keep);
                std::memcpy(key + j, &word, 8);
            }
            const uint64_t t0 = bench::Stamp();
            run(key, keyLen, plain, out);
            const uint64_t t1 = bench::Stamp();
            benchmark::DoNotOptimize(out);
            samples.push_back({cls, t1 - t0});
        }
    }
    state.counters["t_max"] = bench::MaxAbsT(samples, 0, 1);
    state.counters["samples"] = static_cast<double>(samples.size());
}

void Aes(benchmark::State& state, const char* path, size_t keyLen) {
    if (!aes_impl::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    state.SetLabel(path);
    Measure(state, keyLen, [](const uint8_t* key, size_t len, const uint8_t* in, uint8_t* out) {
        aes::Key k;
        k.Set(key, len);
        k.EncryptEcb(in, out, kBlocks);
    });
    aes_impl::Paths().SelectBest();
}

void Sm4(benchmark::State& state, const char* path) {
    if (!sm4_impl::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    state.SetLabel(path);
    Measure(state, 16, [](const uint8_t* key, size_t, const uint8_t* in, uint8_t* out) {
        sm4_context ctx;
        sm4_setkey_enc(&ctx, key);
        sm4_crypt_ecb(&ctx, SM4_ENCRYPT, static_cast<int>(16 * kBlocks), in, out);
    });
    sm4_impl::Paths().SelectBest();
}

const bool kRegistered = [] {
    constexpr int64_t kSamples = 1 << 20;
    for (const aes_impl::Impl* impl : aes_impl::Paths().All()) {
        for (size_t keyLen : {16, 32}) {
            const std::string name = "ct/AES" + std::to_string(8 * keyLen) + "/" + impl->name;
            benchmark::RegisterBenchmark(name.c_str(), Aes, impl->name, keyLen)
                ->Arg(kSamples)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const sm4_impl::Impl* impl : sm4_impl::Paths().All())
        benchmark::RegisterBenchmark((std::string("ct/SM4/") + impl->name).c_str(), Sm4, impl->name)
            ->Arg(kSamples)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
