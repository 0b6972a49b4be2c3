// AES alone (algrithm/aes.h, no mechanism layer) on 1 MiB beside OpenSSL's EVP cipher with the
// same key and IV: AES-128 and AES-256, ECB and CBC, each way, on every code path the processor
// can run (target for the automatic choice: at most 1.3 times OpenSSL). Each iteration runs ours
// and OpenSSL's in turn, so both see the same machine load; the counters give the median time of
// each and their ratio (ours / OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algrithm/aes.h"
#include "algrithm/aes_impl.h"
#include "bench/BenchSupport.h"

namespace {

constexpr size_t k1MiB = 1 << 20;

struct Case {
    const char* name;
    size_t keyLen;
    bool cbc;
    bool encrypt;
};

const Case kCases[] = {
    {"AES128-ECB/encrypt", 16, false, true}, {"AES128-ECB/decrypt", 16, false, false},
    {"AES128-CBC/encrypt", 16, true, true},  {"AES128-CBC/decrypt", 16, true, false},
    {"AES256-ECB/encrypt", 32, false, true}, {"AES256-ECB/decrypt", 32, false, false},
    {"AES256-CBC/encrypt", 32, true, true},  {"AES256-CBC/decrypt", 32, true, false},
};

const EVP_CIPHER* PeerCipher(const Case& c) {
    if (c.keyLen == 16) return c.cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    return c.cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
}

// `path` null: the automatic choice.
void BM_Aes(benchmark::State& state, const Case* c, const char* path) {
    if (path && !aes_impl::Paths().Select(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    const std::vector<uint8_t>& in = bench::PseudoRandomInput(k1MiB);
    std::vector<uint8_t> out(k1MiB + 16);
    const std::vector<uint8_t> keyBytes = bench::PatternInput(c->keyLen);
    const uint8_t iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    aes::Key key;
    key.Set(keyBytes.data(), keyBytes.size());
    state.SetLabel(aes_impl::Paths().Active().name);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const size_t blocks = k1MiB / 16;
    bench::Paired(
        state,
        [&] {
            uint8_t chain[16];
            std::copy(iv, iv + 16, chain);
            if (c->cbc && c->encrypt)
                key.EncryptCbc(chain, in.data(), out.data(), blocks);
            else if (c->cbc)
                key.DecryptCbc(chain, in.data(), out.data(), blocks);
            else if (c->encrypt)
                key.EncryptEcb(in.data(), out.data(), blocks);
            else
                key.DecryptEcb(in.data(), out.data(), blocks);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            int n1 = 0, n2 = 0;
            EVP_CipherInit_ex(ctx, PeerCipher(*c), nullptr, keyBytes.data(), iv, c->encrypt ? 1 : 0);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(k1MiB));
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
            benchmark::DoNotOptimize(out.data());
        });
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * k1MiB));
    aes_impl::Paths().SelectBest();
}

const bool kRegistered = [] {
    for (const Case& c : kCases) {
        const std::string base = std::string(c.name) + "-1MiB/alone";
        benchmark::RegisterBenchmark((base + "/auto").c_str(), BM_Aes, &c, nullptr)->UseManualTime();
        for (const aes_impl::Impl* impl : aes_impl::Paths().All())
            benchmark::RegisterBenchmark((base + "/path:" + impl->name).c_str(), BM_Aes, &c, impl->name)
                ->UseManualTime();
    }
    return true;
}();

}  // namespace
