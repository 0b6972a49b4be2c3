// Timing by padding class (after dudect, see BenchTiming.h) of the removal of a PKCS#1 v1.5
// type-2 padding. Each sample takes one input whose decrypted block is, by a class drawn at random
// for the sample:
//   0 valid        00 02, non-zero padding, 00, a 16-byte message
//   1 no zero      00 02, non-zero bytes to the end
//   2 early zero   00 02 00, then random bytes
//   3 wrong type   00 03, non-zero padding, 00, a 16-byte message
// from a pool of such inputs with random padding and message bytes. The counters t_no_zero,
// t_early_zero and t_wrong_type are the largest |t| of the valid class against each invalid one.
//   RsaDecrypt/bits:N        SKF_RSADecrypt on an RSA exchange key of an emulated Mass1 key, the
//                            ciphertexts made with OpenSSL (raw RSA with the key's public half)
//   Removal/Type2Unpad/k:N   pkcs1::Type2Unpad on the blocks themselves
//   Removal/EarlyExitSearch  for comparison, a removal that stops at the first zero byte (as the
//                            library's SKF route once did): what a leak of a few hundred cycles
//                            looks like to this harness
// A |t| above 4.5 in one of the first two marks the benchmark failed and the program exits with
// 1; so does a |t| of 4.5 or below for early zero and wrong type in the third, where the run was
// then too noisy to show anything. The first has the card's RSA operation and the key's commands
// around the removal (hundreds of microseconds, with microseconds of jitter on a busy machine),
// so it resolves only differences far larger than the second: its counter "resolution_ns" is the
// difference in mean time (below the median) that would have reached t = 4.5 in the run.
// Logging stays off: the exit line that only a removed padding gets says no more than the result
// code does, and its file write would hide the padding's own time.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algrithm/Pkcs1Format.h"
#include "bench/BenchTiming.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "include/skf.h"
#include "linux/Pkcs_UserMutex.h"
#include "openssl_helpers.h"
#include "test_hex.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr double kThreshold = 4.5;
constexpr size_t kMessage = 16;
constexpr size_t kPool = 64;  // ciphertexts per class
constexpr const char* kInvalid[] = {"t_no_zero", "t_early_zero", "t_wrong_type"};
constexpr uint32_t kClasses = 4;

bool g_failed = false;

[[noreturn]] void Fail(const char* what, ULONG rc) {
    std::fprintf(stderr, "ct_rsa_decrypt: %s failed: 0x%08X\n", what, static_cast<unsigned>(rc));
    std::exit(2);
}

void Check(const char* what, ULONG rc) {
    if (rc != SAR_OK) Fail(what, rc);
}

struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, KeyFree>;

// An emulated Mass1 key with an application and the user's PIN verified, kept for the run, and in
// it one container for each key size with an RSA exchange key pair.
class Mass1Key {
public:
    Mass1Key() {
        Pkcs_UserMutex0::SetRetryIntervalForTest(2000);
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(kNode, emu::InquiryMass1("1.02"), node.Handler());
        Check("SKF_ConnectDev", SKF_ConnectDev(kNode, &dev));
        Check("SKF_InitDev_SN_Label", SKF_InitDev_SN_Label(dev, "SER16", "bench"));
        // The key's owner authenticates: the key's challenge under the device key, triple DES.
        Bytes challenge(8);
        Check("SKF_GenRandom", SKF_GenRandom(dev, challenge.data(), 8));
        const Bytes crypt =
            osslhelp::EncryptEcb(EVP_des_ede_ecb(), testhex::FromHex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), challenge);
        Check("SKF_DevAuth", SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size())));
        ULONG tries = 0;
        Check("SKF_CreateApplication", SKF_CreateApplication(dev, "BENCH", "admin123", 6, "user1234", 6, 0xFF, &app));
        Check("SKF_VerifyPIN", SKF_VerifyPIN(app, 1, "user1234", &tries));
    }

    // A container with an exchange key pair of `bits`, and OpenSSL's copy of its public half.
    HCONTAINER Exchange(unsigned bits, Pkey* publicKey) {
        HCONTAINER con = nullptr;
        Check("SKF_CreateContainer", SKF_CreateContainer(app, ("RSA" + std::to_string(bits)).c_str(), &con));
        RSAPUBLICKEYBLOB pub{};
        Check("SKF_GenRSAKeyPairEx", SKF_GenRSAKeyPairEx(con, 0, bits, &pub));
        const size_t k = bits / 8;
        publicKey->reset(osslhelp::NewRsaPublicKey(pub.Modulus + sizeof(pub.Modulus) - k, k, pub.PublicExponent,
                                                   sizeof(pub.PublicExponent)));
        if (!*publicKey) Fail("the public key", 0);
        return con;
    }

private:
    static constexpr const char* kNode = "/dev/sg91_zqw_sk_ukey";
    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
};

// A decrypted block of class `cls` (see the top of the file) of k bytes.
Bytes Block(uint32_t cls, size_t k, bench::Rng& rng) {
    Bytes b(k);
    for (size_t i = 2; i < k; ++i) {
        unsigned char v = 0;
        while (v == 0) v = static_cast<unsigned char>(rng.Next() >> 56);
        b[i] = v;
    }
    b[1] = 0x02;
    switch (cls) {
    case 0: b[k - kMessage - 1] = 0x00; break;
    case 1: break;
    case 2:
        b[2] = 0x00;
        for (size_t i = 3; i < k; ++i) b[i] = static_cast<unsigned char>(rng.Next() >> 56);
        break;
    default:
        b[1] = 0x03;
        b[k - kMessage - 1] = 0x00;
        break;
    }
    return b;
}

// The old route's removal: the first zero byte from index 2 on ends the padding.
bool EarlyExitSearch(const unsigned char* block, size_t k, unsigned char* out, size_t* length) {
    if (k < 12 || block[0] != 0x00 || block[1] != 0x02) return false;
    size_t i = 2;
    while (i < k && block[i] != 0x00) ++i;
    if (i >= k - 1 || i - 2 < 8) return false;
    *length = k - i - 1;
    std::memcpy(out, block + i + 1, *length);
    return true;
}

// Runs `count` samples of `run(input, cls)` (timed) over `pool`, each of a class drawn at random
// (kept in *kept when given); sets the counters and returns the largest |t| of the valid class
// against each invalid one.
template <class Run>
std::vector<double> Measure(benchmark::State& state, std::vector<Bytes> (&pool)[kClasses],
                            std::vector<bench::TimedSample>* kept, Run run) {
    const size_t count = static_cast<size_t>(state.range(1));
    bench::Rng rng;
    std::vector<bench::TimedSample> own;
    std::vector<bench::TimedSample>& samples = kept ? *kept : own;
    samples.reserve(count);
    Bytes input(pool[0][0].size());
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            const uint64_t r = rng.Next();
            const uint32_t cls = static_cast<uint32_t>(r % kClasses);
            // Every sample's input at the same address, so that where a class's inputs happen to
            // lie in memory does not set it apart.
            const Bytes& chosen = pool[cls][(r >> 8) % kPool];
            std::memcpy(input.data(), chosen.data(), chosen.size());
            const uint64_t t0 = bench::Stamp();
            run(input, cls);
            const uint64_t t1 = bench::Stamp();
            samples.push_back({cls, t1 - t0});
        }
    }
    std::vector<double> t;
    for (uint32_t cls = 1; cls < kClasses; ++cls) {
        t.push_back(bench::MaxAbsT(samples, 0, cls));
        state.counters[kInvalid[cls - 1]] = t.back();
    }
    state.counters["samples"] = static_cast<double>(samples.size());
    return t;
}

// Fails the benchmark when the time depends on the padding.
void CheckNoDifference(benchmark::State& state, const std::vector<double>& t) {
    std::string over;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] > kThreshold) over += std::string(over.empty() ? "" : ", ") + kInvalid[i];
    if (over.empty()) return;
    g_failed = true;
    state.SkipWithError(("the time depends on the padding: " + over + " above 4.5").c_str());
}

void RsaDecrypt(benchmark::State& state) {
    const unsigned bits = static_cast<unsigned>(state.range(0));
    const size_t k = bits / 8;
    static Mass1Key key;
    Pkey publicKey;
    const HCONTAINER con = key.Exchange(bits, &publicKey);
    bench::Rng rng;
    std::vector<Bytes> pool[kClasses];
    for (uint32_t cls = 0; cls < kClasses; ++cls)
        for (size_t i = 0; i < kPool; ++i) {
            pool[cls].push_back(osslhelp::RsaEncrypt(publicKey.get(), Block(cls, k, rng), RSA_NO_PADDING));
            if (pool[cls].back().size() != k) Fail("OpenSSL's raw encryption", 0);
        }
    Bytes out(k);
    std::vector<bench::TimedSample> samples;
    const auto t = Measure(state, pool, &samples, [&](const Bytes& in, uint32_t cls) {
        ULONG outLength = static_cast<ULONG>(out.size());
        const ULONG rc = SKF_RSADecrypt(con, in.data(), static_cast<ULONG>(k), out.data(), &outLength);
        if (rc != (cls == 0 ? SAR_OK : SAR_RSADECERR)) Fail("SKF_RSADecrypt", rc);
    });
    // Valid against early zero, over the samples below the median (the tightest part).
    const uint64_t median = bench::Percentile(samples, 0, 2, 0.5);
    state.counters["resolution_ns"] = kThreshold * bench::WelchTest(samples, 0, 2, median).se / bench::StampsPerNs();
    CheckNoDifference(state, t);
}

// The blocks of each class, for the measurements without the key.
void BlockPool(size_t k, std::vector<Bytes> (&pool)[kClasses]) {
    bench::Rng rng;
    for (uint32_t cls = 0; cls < kClasses; ++cls)
        for (size_t i = 0; i < kPool; ++i) pool[cls].push_back(Block(cls, k, rng));
}

// The removal on the blocks themselves: pkcs1::Type2Unpad, or for comparison the early exit.
void Removal(benchmark::State& state, bool earlyExit) {
    const size_t k = static_cast<size_t>(state.range(0));
    std::vector<Bytes> pool[kClasses];
    BlockPool(k, pool);
    Bytes out(k);
    const auto t = Measure(state, pool, nullptr, [&](const Bytes& in, uint32_t cls) {
        size_t length = 0;
        const bool ok = earlyExit ? EarlyExitSearch(in.data(), k, out.data(), &length)
                                  : pkcs1::Type2Unpad(in.data(), k, out.data(), out.size(), &length);
        if (ok != (cls == 0)) Fail("the removal", 0);
        benchmark::DoNotOptimize(out.data());
    });
    if (!earlyExit) return CheckNoDifference(state, t);
    // Early zero and wrong type stop long before the valid class's separator.
    if (t[1] <= kThreshold || t[2] <= kThreshold) {
        g_failed = true;
        state.SkipWithError("the early exit did not show: the run was too noisy to tell anything");
    }
}

BENCHMARK(RsaDecrypt)
    ->ArgNames({"bits", "samples"})
    ->Args({1024, 100000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Removal, Type2Unpad, false)
    ->ArgNames({"k", "samples"})
    ->Args({128, 1 << 20})
    ->Args({256, 1 << 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Removal, EarlyExitSearch, true)
    ->ArgNames({"k", "samples"})
    ->Args({256, 1 << 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
