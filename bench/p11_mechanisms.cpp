// The PKCS#11 digest mechanisms beside OpenSSL on 1 MiB: a SHA-256 digest through the session's
// digest context and through C_Digest (target: at most 1.2 times OpenSSL's SHA-256). The C_
// functions run on a session of an emulated Mass0 key, with their log lines written at level 1.
// Each iteration runs ours and OpenSSL's in turn, so both see the same machine load; the counters
// give the median time of each and their ratio (ours / OpenSSL). The ciphers are in
// p11_ciphers.cpp.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "bench/BenchLogging.h"
#include "bench/BenchP11Module.h"
#include "bench/BenchSupport.h"
#include "include/pkcs11.h"
#include "libPkcs11/mechanism/DigestContext.h"

namespace {

constexpr size_t k1MiB = 1 << 20;

const std::vector<uint8_t>& Input() { return bench::PseudoRandomInput(k1MiB); }

template <class Ours, class Peer>
void Paired(benchmark::State& state, Ours ours, Peer peer) {
    bench::Paired(state, ours, peer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * k1MiB));
}

// OpenSSL's SHA-256, the peer of the digest benchmarks.
class OpenSslSha256 {
public:
    OpenSslSha256() : m_md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), m_ctx(EVP_MD_CTX_new()) {}
    ~OpenSslSha256() {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
    }
    OpenSslSha256(const OpenSslSha256&) = delete;
    OpenSslSha256& operator=(const OpenSslSha256&) = delete;
    void operator()(const std::vector<uint8_t>& in, uint8_t* out) {
        unsigned int len = 0;
        EVP_DigestInit_ex(m_ctx, m_md, nullptr);
        EVP_DigestUpdate(m_ctx, in.data(), in.size());
        EVP_DigestFinal_ex(m_ctx, out, &len);
    }

private:
    EVP_MD* m_md;
    EVP_MD_CTX* m_ctx;
};

void BM_Sha256(benchmark::State& state) {
    const std::vector<uint8_t>& in = Input();
    uint8_t out[EVP_MAX_MD_SIZE];
    OpenSslSha256 sha256;
    CP11DigestContext digest;
    CK_MECHANISM mech{CKM_SHA256, nullptr, 0};
    Paired(
        state,
        [&] {
            CK_ULONG len = sizeof(out);
            digest.Init(&mech);
            digest.Digest(in.data(), static_cast<CK_ULONG>(in.size()), out, &len);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            sha256(in, out);
            benchmark::DoNotOptimize(out);
        });
}

// The module over an emulated key with one session, set up once for the whole run.
bench::EmuP11Module& TheModule() {
    bench::StartLevelOneLogging("bench_p11_mechanisms");
    static bench::EmuP11Module module("sgbenchm_zqw_shuikong");
    return module;
}

void BM_CDigestSha256(benchmark::State& state) {
    bench::EmuP11Module& module = TheModule();
    if (!module.session) {
        state.SkipWithError("no session on the emulated key");
        return;
    }
    const std::vector<uint8_t>& in = Input();
    uint8_t out[EVP_MAX_MD_SIZE];
    OpenSslSha256 sha256;
    CK_MECHANISM mech{CKM_SHA256, nullptr, 0};
    Paired(
        state,
        [&] {
            CK_ULONG len = sizeof(out);
            C_DigestInit(module.session, &mech);
            C_Digest(module.session, const_cast<CK_BYTE_PTR>(in.data()), static_cast<CK_ULONG>(in.size()), out, &len);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            sha256(in, out);
            benchmark::DoNotOptimize(out);
        });
}

}  // namespace

BENCHMARK(BM_CDigestSha256)->Name("P11/C_Digest-SHA256-1MiB/paired")->UseManualTime();
BENCHMARK(BM_Sha256)->Name("P11/SHA256-1MiB/paired")->UseManualTime();
