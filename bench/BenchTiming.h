// Timing by input class, after dudect (O. Reparaz, J. Balasch, I. Verbauwhede, "Dude, is my code
// constant time?", 2017): a time stamp, a cheap random source for drawing each sample's class,
// and Welch's t statistic of two classes' times. Above 4.5 the time depends on the class
// (dudect's threshold); below, the samples taken found nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace bench {

// A time stamp: the processor's cycle counter where it has one, nanoseconds elsewhere.
inline uint64_t Stamp() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned aux;
    _mm_lfence();
    const uint64_t t = __rdtscp(&aux);
    _mm_lfence();
    return t;
#else
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

// xorshift64*: classes and random inputs (its output needs no quality beyond variety).
struct Rng {
    uint64_t s = 0x9e3779b97f4a7c15ull;
    uint64_t Next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545f4914f6cdd1dull;
    }
};

struct TimedSample {
    uint32_t cls;
    uint64_t time;
};

struct Welch {
    double t = 0;
    double se = 0;  // the standard error of the difference of the means
};

// Welch's test of classes `a` and `b` over their samples whose time is below `limit`.
inline Welch WelchTest(const std::vector<TimedSample>& samples, uint32_t a, uint32_t b, uint64_t limit) {
    double n[2] = {}, mean[2] = {}, m2[2] = {};
    for (const TimedSample& s : samples) {
        if (s.time >= limit || (s.cls != a && s.cls != b)) continue;
        const int c = s.cls == a ? 0 : 1;
        n[c] += 1;
        const double d = static_cast<double>(s.time) - mean[c];
        mean[c] += d / n[c];
        m2[c] += d * (static_cast<double>(s.time) - mean[c]);
    }
    if (n[0] < 2 || n[1] < 2) return {};
    const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
    const double se = std::sqrt(v0 / n[0] + v1 / n[1]);
    return {se > 0 ? (mean[0] - mean[1]) / se : 0, se};
}

inline double WelchT(const std::vector<TimedSample>& samples, uint32_t a, uint32_t b, uint64_t limit) {
    return WelchTest(samples, a, b, limit).t;
}

// Stamp()'s units per nanosecond, measured over 20 ms.
inline double StampsPerNs() {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t s0 = Stamp();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
    }
    const uint64_t s1 = Stamp();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return ns > 0 ? static_cast<double>(s1 - s0) / ns : 1;
}

// The time below which the fraction `q` of the samples of classes `a` and `b` lie.
inline uint64_t Percentile(const std::vector<TimedSample>& samples, uint32_t a, uint32_t b, double q) {
    std::vector<uint64_t> times;
    times.reserve(samples.size());
    for (const TimedSample& s : samples)
        if (s.cls == a || s.cls == b) times.push_back(s.time);
    if (times.empty()) return 0;
    const size_t at = static_cast<size_t>(q * static_cast<double>(times.size() - 1));
    std::nth_element(times.begin(), times.begin() + static_cast<long>(at), times.end());
    return times[at];
}

// The largest |t| of classes `a` and `b` over all their samples and over those below the 50th,
// 75th, 90th and 99th percentiles of their times (the upper tail is mostly interruptions).
inline double MaxAbsT(const std::vector<TimedSample>& samples, uint32_t a, uint32_t b) {
    double worst = std::fabs(WelchT(samples, a, b, UINT64_MAX));
    for (double q : {0.50, 0.75, 0.90, 0.99})
        worst = std::max(worst, std::fabs(WelchT(samples, a, b, Percentile(samples, a, b, q))));
    return worst;
}

}  // namespace bench
