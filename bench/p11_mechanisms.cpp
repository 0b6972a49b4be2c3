// The PKCS#11 mechanisms beside OpenSSL on 1 MiB: a SHA-256 digest through the session's
// digest context and through C_Digest (target: at most 1.2 times OpenSSL's SHA-256) and
// AES-128-CBC encryption through the session's cipher context and through C_Encrypt with a
// generated session key (a figure to watch). The C_ functions run on a session of an emulated
// Mass0 key, with their log lines. Each iteration runs ours and
// OpenSSL's in turn, so both see the same machine load; the counters give the median time of
// each and their ratio (ours / OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "bench/BenchP11Module.h"
#include "bench/BenchSupport.h"
#include "include/pkcs11.h"
#include "libPkcs11/mechanism/CipherContext.h"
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

// OpenSSL's AES-128-CBC encryption without padding, the peer of the cipher benchmarks.
class OpenSslAes128Cbc {
public:
    OpenSslAes128Cbc() : m_aes(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr)), m_ctx(EVP_CIPHER_CTX_new()) {}
    ~OpenSslAes128Cbc() {
        EVP_CIPHER_CTX_free(m_ctx);
        EVP_CIPHER_free(m_aes);
    }
    OpenSslAes128Cbc(const OpenSslAes128Cbc&) = delete;
    OpenSslAes128Cbc& operator=(const OpenSslAes128Cbc&) = delete;
    void operator()(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& in, uint8_t* out) {
        int n1 = 0, n2 = 0;
        EVP_EncryptInit_ex(m_ctx, m_aes, nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(m_ctx, 0);
        EVP_EncryptUpdate(m_ctx, out, &n1, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(m_ctx, out + n1, &n2);
    }

private:
    EVP_CIPHER* m_aes;
    EVP_CIPHER_CTX* m_ctx;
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
    OpenSslAes128Cbc aes;
    Paired(
        state,
        [&] {
            CK_ULONG len = static_cast<CK_ULONG>(out.size());
            cipher.Init(&mech, key);
            cipher.Encrypt(in.data(), static_cast<CK_ULONG>(in.size()), out.data(), &len);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            aes(keyBytes, iv, in, out.data());
            benchmark::DoNotOptimize(out.data());
        });
}

// The module over an emulated key with one session, set up once for the whole run.
bench::EmuP11Module& TheModule() {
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

void BM_CEncryptAes128Cbc(benchmark::State& state) {
    bench::EmuP11Module& module = TheModule();
    if (!module.session) {
        state.SkipWithError("no session on the emulated key");
        return;
    }
    const std::vector<uint8_t>& in = Input();
    std::vector<uint8_t> out(k1MiB + 16);
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG valueLen = 16;
    CK_ATTRIBUTE tmpl[] = {{CKA_VALUE_LEN, &valueLen, sizeof(valueLen)}, {CKA_EXTRACTABLE, &yes, sizeof(yes)}};
    CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    uint8_t keyBytes[16] = {};
    CK_ATTRIBUTE value{CKA_VALUE, keyBytes, sizeof(keyBytes)};
    if (C_GenerateKey(module.session, &gen, tmpl, 2, &key) != CKR_OK ||
        C_GetAttributeValue(module.session, key, &value, 1) != CKR_OK) {
        state.SkipWithError("no AES key");
        return;
    }
    uint8_t iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    CK_MECHANISM mech{CKM_AES_CBC, iv, sizeof(iv)};
    OpenSslAes128Cbc aes;
    Paired(
        state,
        [&] {
            CK_ULONG len = static_cast<CK_ULONG>(out.size());
            C_EncryptInit(module.session, &mech, key);
            C_Encrypt(module.session, const_cast<CK_BYTE_PTR>(in.data()), static_cast<CK_ULONG>(in.size()), out.data(),
                      &len);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            aes(keyBytes, iv, in, out.data());
            benchmark::DoNotOptimize(out.data());
        });
}

}  // namespace

BENCHMARK(BM_CDigestSha256)->Name("P11/C_Digest-SHA256-1MiB/paired")->UseManualTime();
BENCHMARK(BM_CEncryptAes128Cbc)->Name("P11/C_Encrypt-AES128-CBC-1MiB/paired")->UseManualTime();
BENCHMARK(BM_Sha256)->Name("P11/SHA256-1MiB/paired")->UseManualTime();
BENCHMARK(BM_Aes128Cbc)->Name("P11/AES128-CBC-1MiB/paired")->UseManualTime();
