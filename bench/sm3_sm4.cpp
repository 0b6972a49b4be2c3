// SM3 and SM4 beside OpenSSL on the same inputs: 8 KiB and 8 MiB.
// Each of ours runs on the path chosen from the processor's features ("best"); the other paths
// this processor can run are timed as well, for comparison.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "algrithm/sm3.h"
#include "algrithm/sm3_impl.h"
#include "algrithm/sm4.h"
#include "algrithm/sm4_impl.h"
#include "bench/BenchSupport.h"

namespace {

std::vector<uint8_t> Input(size_t n) { return bench::PatternInput(n); }

// Both our code and OpenSSL read the same generated input of the benchmark's size, so their
// figures compare like with like.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

enum Sm4Op { kEcbEnc, kEcbDec, kCbcEnc, kCbcDec };

// Switches the SM3 implementation to the named path for this benchmark and goes back to the best
// path afterwards, so later benchmarks do not inherit it; a path this processor cannot run is
// skipped before anything is timed.
void OursSm3(benchmark::State& state, const char* path) {
    if (!sm3_impl::Paths().Select(path)) {
        state.SkipWithError("path not available");
        return;
    }
    auto in = Input(static_cast<size_t>(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        sm3(in.data(), static_cast<int>(in.size()), out);
        benchmark::DoNotOptimize(out);
    }
    // Throughput is derived from the size argument, e.g. 10 iterations at 8192 bytes report 81920
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    sm3_impl::Paths().SelectBest();
}

void OpenSslSm3(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    bench::OpenSslDigestLoop(state, EVP_sm3(), in.data(), in.size());
}

void OursSm4(benchmark::State& state, Sm4Op op, const char* path) {
    if (!sm4_impl::Paths().Select(path)) {
        state.SkipWithError("path not available");
        return;
    }
    auto in = Input(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(in.size());
    sm4_context ctx;
    // Encryption and decryption need different key schedules, so the direction of the op picks
    // which one is set up.
    if (op == kEcbEnc || op == kCbcEnc)
        sm4_setkey_enc(&ctx, kKey);
    else
        sm4_setkey_dec(&ctx, kKey);
    uint8_t iv[16];
    // Both sizes are whole multiples of the 16-byte block, so neither ECB nor CBC needs padding
    // here.
    const int len = static_cast<int>(in.size());
    for (auto _ : state) {
        // The IV is restored on every iteration so each CBC run starts from the same chain value,
        // whatever the previous call left in the buffer.
        std::memcpy(iv, kIv, 16);
        if (op == kEcbEnc || op == kEcbDec)
            sm4_crypt_ecb(&ctx, op == kEcbEnc ? SM4_ENCRYPT : SM4_DECRYPT, len, in.data(), out.data());
        else
            sm4_crypt_cbc(&ctx, op == kCbcEnc ? SM4_ENCRYPT : SM4_DECRYPT, len, iv, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    sm4_impl::Paths().SelectBest();
}

void OpenSslSm4(benchmark::State& state, Sm4Op op) {
    auto in = Input(static_cast<size_t>(state.range(0)));
    // The 16 spare bytes leave room for the extra block that EVP_CipherUpdate may write past the
    // input length.
    std::vector<uint8_t> out(in.size() + 16);
    const bool ecb = op == kEcbEnc || op == kEcbDec;
    const int enc = op == kEcbEnc || op == kCbcEnc;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher, key and direction are set once, outside the timed loop; with padding off and no
    // final call, only whole blocks are processed.
    EVP_CipherInit_ex(ctx, ecb ? EVP_sm4_ecb() : EVP_sm4_cbc(), nullptr, kKey, kIv, enc);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n;
    for (auto _ : state) {
        // Passing only the IV, with enc set to -1, keeps the key and direction and restarts the
        // chain, so each iteration matches ours.
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1);
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The two sizes are 8192 bytes and 8388608 bytes.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(8 << 10)->Arg(8 << 20); }

struct Registrar {
    Registrar() {
        // The name is taken at static initialisation, before any benchmark runs, so "best" means
        // the path active at startup; other usable paths are registered only under different
        // names, so it is not timed twice.
        const char* best3 = sm3_impl::Paths().Active().name;
        benchmark::RegisterBenchmark("SM3/openssl", OpenSslSm3)->Apply(Sizes);
        benchmark::RegisterBenchmark("SM3/ours:best", OursSm3, best3)->Apply(Sizes);
        for (const auto* impl : sm3_impl::Paths().Usable())
            if (std::strcmp(impl->name, best3) != 0)
                benchmark::RegisterBenchmark((std::string("SM3/ours:") + impl->name).c_str(), OursSm3, impl->name)
                    ->Apply(Sizes);

        const char* best4 = sm4_impl::Paths().Active().name;
        const struct {
            Sm4Op op;
            const char* name;
        } ops[] = {
            {kEcbEnc, "SM4-ECB-enc"}, {kEcbDec, "SM4-ECB-dec"}, {kCbcEnc, "SM4-CBC-enc"}, {kCbcDec, "SM4-CBC-dec"}};
        for (const auto& o : ops) {
            benchmark::RegisterBenchmark((std::string(o.name) + "/openssl").c_str(), OpenSslSm4, o.op)->Apply(Sizes);
            benchmark::RegisterBenchmark((std::string(o.name) + "/ours:best").c_str(), OursSm4, o.op, best4)
                ->Apply(Sizes);
            for (const auto* impl : sm4_impl::Paths().Usable())
                if (std::strcmp(impl->name, best4) != 0)
                    benchmark::RegisterBenchmark((std::string(o.name) + "/ours:" + impl->name).c_str(), OursSm4, o.op,
                                                 impl->name)
                        ->Apply(Sizes);
        }
    }
} g_registrar;

}  // namespace
