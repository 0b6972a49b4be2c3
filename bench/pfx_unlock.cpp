// Unlocking a .PFX token (key derivation, MAC check, decryption of key and certificate): the
// token application's PIN verification with its container listening, beside OpenSSL's
// PKCS12_parse of the same file read from disk. Both run alternately within each iteration, so
// that both see the same machine load; the counters give the median time of each and their
// ratio (ours / OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchCertificate.h"
#include "bench/BenchSupport.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/UKeyBase.h"

namespace {

constexpr char kPin[] = "bench-pin-1234";

// A PKCS#12 file of one RSA-2048 key and its certificate, as openssl pkcs12 -export writes it
// with 2048 iterations and an HMAC-SHA1: key under triple DES, certificate under `certPbe`.
std::string MakeFile(const char* name, int certPbe) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/token_bench_pfx_XXXXXX";
        if (!mkdtemp(tmpl)) return std::string();
        dir = tmpl;
    }
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    X509* x = bench::SelfSignedCertificate(key);
    PKCS12* p12 =
        x ? PKCS12_create(kPin, nullptr, key, x, nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, certPbe, 2048, -1, 0)
          : nullptr;
    // The MAC of a file a token reads: HMAC-SHA1 (the library's default is another digest).
    if (p12 && !PKCS12_set_mac(p12, kPin, -1, nullptr, 0, 2048, EVP_sha1())) {
        PKCS12_free(p12);
        p12 = nullptr;
    }
    const std::string path = dir + "/" + name;
    FILE* f = p12 ? std::fopen(path.c_str(), "wb") : nullptr;
    const bool ok = f && i2d_PKCS12_fp(f, p12);
    if (f) std::fclose(f);
    PKCS12_free(p12);
    X509_free(x);
    EVP_PKEY_free(key);
    return ok ? path : std::string();
}

bool ParseWithOpenSsl(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    PKCS12* p12 = d2i_PKCS12_fp(f, nullptr);
    std::fclose(f);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const bool ok = p12 && PKCS12_parse(p12, kPin, &key, &cert, &ca) == 1;
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);
    return ok;
}

void BM_UnlockPaired(benchmark::State& state, const char* name, int certPbe) {
    using Clock = std::chrono::steady_clock;
    OSSL_PROVIDER_load(nullptr, "legacy");  // RC2 of the legacy files
    OSSL_PROVIDER_load(nullptr, "default");
    const std::string path = MakeFile(name, certPbe);
    uint32_t rc = 1;
    CUKeyBase* device = path.empty() ? nullptr : CUKeyBase::getOrConnect(path.c_str(), &rc);
    CApplicationBase* app = device ? CApplicationBase::OpenApplication(device, "Default", &rc) : nullptr;
    void* container = nullptr;
    if (app) {
        CObjectLockGuard lock(app);
        rc = lock.result() ? lock.result() : app->PerformContainerOpen("Default", &container);
    }
    if (!app || rc != 0 || !ParseWithOpenSsl(path)) {
        state.SkipWithError("the token or its file could not be set up");
    } else {
        std::vector<double> oursNs, peerNs;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            unsigned tries = 0;
            uint32_t verified;
            {
                CObjectLockGuard lock(app);
                verified = lock.result() ? lock.result() : app->PerformVerifyPIN(1, kPin, &tries);
            }
            const auto t1 = Clock::now();
            const bool parsed = ParseWithOpenSsl(path);
            const auto t2 = Clock::now();
            if (verified != 0 || !parsed) {
                state.SkipWithError(
                    ("unlocking failed: " + std::to_string(verified) + " " + std::to_string(parsed)).c_str());
                break;
            }
            oursNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            peerNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
            state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        }
        bench::SetPairedCounters(state, oursNs, peerNs);
    }
    if (container) CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(container));
    if (app) app->Release();
    if (device) device->Release();
}

BENCHMARK_CAPTURE(BM_UnlockPaired, TripleDes, "3des.pfx", NID_pbe_WithSHA1And3_Key_TripleDES_CBC)->UseManualTime();
BENCHMARK_CAPTURE(BM_UnlockPaired, Rc2Certificate, "rc2.pfx", NID_pbe_WithSHA1And40BitRC2_CBC)->UseManualTime();

}  // namespace
