// The PKCS#11 mechanisms beside OpenSSL on 1 MiB: a SHA-256 digest through the session's
// digest context (target: at most 1.2 times OpenSSL's SHA-256) and AES-128-CBC encryption
// through the session's cipher context (a figure to watch). Each iteration runs ours and
// OpenSSL's in turn, so both see the same machine load; the counters give the median time of
// each and their ratio (ours / OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/CipherContext.h"
#include "libPkcs11/mechanism/DigestContext.h"

namespace {

constexpr size_t k1MiB = 1 << 20;

const std::vector<uint8_t>& Input() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(k1MiB);
        uint32_t x = 12345;
        for (auto& b : d) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        return d;
    }();
    return data;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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
    const double o = Median(oursNs), q = Median(peerNs);
    state.counters["ours_us"] = o / 1e3;
    state.counters["openssl_us"] = q / 1e3;
    state.counters["ratio"] = q > 0 ? o / q : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * k1MiB));
}

void BM_Sha256(benchmark::State& state) {
    const std::vector<uint8_t>& in = Input();
    uint8_t out[EVP_MAX_MD_SIZE];
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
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
            unsigned int len = 0;
            EVP_DigestInit_ex(evp, md, nullptr);
            EVP_DigestUpdate(evp, in.data(), in.size());
            EVP_DigestFinal_ex(evp, out, &len);
            benchmark::DoNotOptimize(out);
        });
    EVP_MD_CTX_free(evp);
    EVP_MD_free(md);
}

void BM_Aes128Cbc(benchmark::State& state) {
    const std::vector<uint8_t>& in = Input();
    std::vector<uint8_t> out(k1MiB + 16);
    const uint8_t keyBytes[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                  0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    uint8_t iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    P11KeyMaterial key;
    key.objectClass = CKO_SECRET_KEY;
    key.keyType = CKK_AES;
    key.value = SecureBytes(keyBytes, sizeof(keyBytes));
    CK_MECHANISM mech{CKM_AES_CBC, iv, sizeof(iv)};
    CP11CipherContext cipher;
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
    Paired(
        state,
        [&] {
            CK_ULONG len = static_cast<CK_ULONG>(out.size());
            cipher.Init(&mech, key);
            cipher.Encrypt(in.data(), static_cast<CK_ULONG>(in.size()), out.data(), &len);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            int n1 = 0, n2 = 0;
            EVP_EncryptInit_ex(evp, aes, nullptr, keyBytes, iv);
            EVP_CIPHER_CTX_set_padding(evp, 0);
            EVP_EncryptUpdate(evp, out.data(), &n1, in.data(), static_cast<int>(in.size()));
            EVP_EncryptFinal_ex(evp, out.data() + n1, &n2);
            benchmark::DoNotOptimize(out.data());
        });
    EVP_CIPHER_CTX_free(evp);
    EVP_CIPHER_free(aes);
}

}  // namespace

BENCHMARK(BM_Sha256)->Name("P11/SHA256-1MiB/paired")->UseManualTime();
BENCHMARK(BM_Aes128Cbc)->Name("P11/AES128-CBC-1MiB/paired")->UseManualTime();
