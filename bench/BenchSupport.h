// Helpers the benchmark programs share: inputs, medians, paired timing of ours beside OpenSSL's
// and an OpenSSL digest loop.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/BenchCapabilities.h"

namespace bench {

// At least `len` pseudo-random bytes (a fixed linear congruential sequence), kept for the run.
inline const std::vector<uint8_t>& PseudoRandomInput(size_t len) {
    static std::vector<uint8_t> data;
    if (data.size() < len) {
        data.resize(len);
        uint32_t x = 12345;
        for (auto& b : data) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
    }
    return data;
}

// `n` bytes of a simple counting pattern.
inline std::vector<uint8_t> PatternInput(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 17);
    return v;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The counters of a paired run: the median time of each side and their ratio (ours / OpenSSL).
inline void SetPairedCounters(benchmark::State& state, const std::vector<double>& oursNs,
                              const std::vector<double>& peerNs) {
    const double o = Median(oursNs), q = Median(peerNs);
    state.counters["ours_us"] = o / 1e3;
    state.counters["openssl_us"] = q / 1e3;
    state.counters["ratio"] = q > 0 ? o / q : 0;
}

// Ours and OpenSSL's alternately within each iteration, so that both see the same machine load.
template <class Ours, class Peer>
void Paired(benchmark::State& state, Ours ours, Peer peer) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> oursNs, peerNs;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        peer();
        const auto t2 = Clock::now();
        oursNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        peerNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    SetPairedCounters(state, oursNs, peerNs);
}

// OpenSSL's digest `md` of the `n` bytes at `p`, once an iteration.
inline void OpenSslDigestLoop(benchmark::State& state, const EVP_MD* md, const uint8_t* p, size_t n) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int outLen = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, p, n);
        EVP_DigestFinal_ex(ctx, out, &outLen);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace bench
