// The PKCS#11 block and stream mechanisms on 1 MiB beside OpenSSL's EVP ciphers with the same key
// and IV: AES-128 and AES-256 in ECB and CBC (target: at most 1.3 times OpenSSL), DES and triple
// DES in ECB and CBC (target: at most 1.5 times), RC2-CBC and RC4 (figures to watch), each
// encrypting and decrypting. Every case runs twice:
//   .../context   the session's cipher context alone (the cipher and its mode, no export)
//   .../C_        C_EncryptInit + C_Encrypt (C_DecryptInit + C_Decrypt) on a session of an
//                 emulated Mass0 key, with the module's locks and its log lines written at level 1
// Each iteration runs ours and OpenSSL's in turn, so both see the same machine load; the
// counters give the median time of each and their ratio (ours / OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchLogging.h"
#include "bench/BenchP11Module.h"
#include "bench/BenchSupport.h"
#include "include/pkcs11.h"
#include "libPkcs11/mechanism/CipherContext.h"

namespace {

constexpr size_t k1MiB = 1 << 20;

struct CipherCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_TYPE keyGen;
    CK_KEY_TYPE keyType;
    CK_ULONG keyLen;
    const char* openssl;  // the EVP cipher with the same key length and mode
};

const CipherCase kCases[] = {
    {"AES128-ECB", CKM_AES_ECB, CKM_AES_KEY_GEN, CKK_AES, 16, "AES-128-ECB"},
    {"AES128-CBC", CKM_AES_CBC, CKM_AES_KEY_GEN, CKK_AES, 16, "AES-128-CBC"},
    {"AES256-ECB", CKM_AES_ECB, CKM_AES_KEY_GEN, CKK_AES, 32, "AES-256-ECB"},
    {"AES256-CBC", CKM_AES_CBC, CKM_AES_KEY_GEN, CKK_AES, 32, "AES-256-CBC"},
    {"DES-ECB", CKM_DES_ECB, CKM_DES_KEY_GEN, CKK_DES, 8, "DES-ECB"},
    {"DES-CBC", CKM_DES_CBC, CKM_DES_KEY_GEN, CKK_DES, 8, "DES-CBC"},
    {"3DES-ECB", CKM_DES3_ECB, CKM_DES3_KEY_GEN, CKK_DES3, 24, "DES-EDE3-ECB"},
    {"3DES-CBC", CKM_DES3_CBC, CKM_DES3_KEY_GEN, CKK_DES3, 24, "DES-EDE3-CBC"},
    {"RC2-CBC", CKM_RC2_CBC, CKM_RC2_KEY_GEN, CKK_RC2, 16, "RC2-CBC"},
    {"RC4", CKM_RC4, CKM_RC4_KEY_GEN, CKK_RC4, 16, "RC4"},
};

const std::vector<uint8_t>& Input() { return bench::PseudoRandomInput(k1MiB); }

// The mechanism with its parameter: an IV of the block length for CBC (RC2: with 128 effective
// key bits, OpenSSL's default for a 16-byte key).
class Mechanism {
public:
    explicit Mechanism(const CipherCase& c) {
        m_mech.mechanism = c.mechanism;
        if (c.mechanism == CKM_RC2_CBC) {
            m_rc2.ulEffectiveBits = 128;
            for (int i = 0; i < 8; ++i) m_rc2.iv[i] = m_iv[i];
            m_mech.pParameter = &m_rc2;
            m_mech.ulParameterLen = sizeof(m_rc2);
        } else if (c.mechanism == CKM_AES_CBC) {
            m_mech.pParameter = m_iv;
            m_mech.ulParameterLen = 16;
        } else if (c.mechanism == CKM_DES_CBC || c.mechanism == CKM_DES3_CBC) {
            m_mech.pParameter = m_iv;
            m_mech.ulParameterLen = 8;
        }
    }
    Mechanism(const Mechanism&) = delete;
    Mechanism& operator=(const Mechanism&) = delete;
    CK_MECHANISM* get() { return &m_mech; }
    const uint8_t* iv() const { return m_iv; }

private:
    uint8_t m_iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    CK_RC2_CBC_PARAMS m_rc2{};
    CK_MECHANISM m_mech{0, nullptr, 0};
};

// OpenSSL's cipher of a case, without padding; DES, RC2 and RC4 come from the legacy provider.
class OpenSslCipher {
public:
    OpenSslCipher(const char* name, bool encrypt) : m_encrypt(encrypt), m_ctx(EVP_CIPHER_CTX_new()) {
        static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
        (void)legacy;
        (void)base;
        m_cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    }
    ~OpenSslCipher() {
        EVP_CIPHER_CTX_free(m_ctx);
        EVP_CIPHER_free(m_cipher);
    }
    OpenSslCipher(const OpenSslCipher&) = delete;
    OpenSslCipher& operator=(const OpenSslCipher&) = delete;
    bool ok() const { return m_cipher != nullptr; }
    void operator()(const uint8_t* key, size_t keyLen, const uint8_t* iv, const std::vector<uint8_t>& in,
                    uint8_t* out) {
        int n1 = 0, n2 = 0;
        EVP_CipherInit_ex(m_ctx, m_cipher, nullptr, nullptr, nullptr, m_encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_key_length(m_ctx, static_cast<int>(keyLen));
        if (EVP_CIPHER_is_a(m_cipher, "RC2-CBC")) EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_SET_RC2_KEY_BITS, 128, nullptr);
        EVP_CipherInit_ex(m_ctx, nullptr, nullptr, key, iv, -1);
        EVP_CIPHER_CTX_set_padding(m_ctx, 0);
        EVP_CipherUpdate(m_ctx, out, &n1, in.data(), static_cast<int>(in.size()));
        EVP_CipherFinal_ex(m_ctx, out + n1, &n2);
    }

private:
    bool m_encrypt;
    EVP_CIPHER* m_cipher = nullptr;
    EVP_CIPHER_CTX* m_ctx;
};

template <class Ours, class Peer>
void Paired(benchmark::State& state, Ours ours, Peer peer) {
    bench::Paired(state, ours, peer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * k1MiB));
}

// The cipher context alone, keyed from a fixed value.
void BM_Context(benchmark::State& state, const CipherCase* c, bool encrypt) {
    const std::vector<uint8_t>& in = Input();
    std::vector<uint8_t> out(k1MiB + 16);
    std::vector<uint8_t> keyBytes = bench::PatternInput(c->keyLen);
    P11KeyMaterial key;
    key.objectClass = CKO_SECRET_KEY;
    key.keyType = c->keyType;
    key.value = SecureBytes(keyBytes.data(), keyBytes.size());
    Mechanism mech(*c);
    CP11CipherContext cipher;
    OpenSslCipher peer(c->openssl, encrypt);
    if (!peer.ok()) {
        state.SkipWithError("OpenSSL lacks the cipher");
        return;
    }
    Paired(
        state,
        [&] {
            CK_ULONG len = static_cast<CK_ULONG>(out.size());
            cipher.Init(mech.get(), key);
            if (encrypt)
                cipher.Encrypt(in.data(), static_cast<CK_ULONG>(in.size()), out.data(), &len);
            else
                cipher.Decrypt(in.data(), static_cast<CK_ULONG>(in.size()), out.data(), &len);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            peer(keyBytes.data(), keyBytes.size(), mech.iv(), in, out.data());
            benchmark::DoNotOptimize(out.data());
        });
}

// The module over an emulated key with one session, set up once for the whole run.
bench::EmuP11Module& TheModule() {
    bench::StartLevelOneLogging("bench_p11_ciphers");
    static bench::EmuP11Module module("sgbenchc_zqw_shuikong");
    return module;
}

// A session key generated by the module, and its value read back for OpenSSL.
bool SessionKey(CK_SESSION_HANDLE session, const CipherCase& c, CK_OBJECT_HANDLE* key, std::vector<uint8_t>& value) {
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG valueLen = c.keyLen;
    CK_ATTRIBUTE tmpl[] = {{CKA_EXTRACTABLE, &yes, sizeof(yes)}, {CKA_VALUE_LEN, &valueLen, sizeof(valueLen)}};
    // DES and triple-DES keys have their length from the mechanism.
    const CK_ULONG count = c.keyType == CKK_DES || c.keyType == CKK_DES3 ? 1 : 2;
    CK_MECHANISM gen{c.keyGen, nullptr, 0};
    value.assign(c.keyLen, 0);
    CK_ATTRIBUTE read{CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())};
    return C_GenerateKey(session, &gen, tmpl, count, key) == CKR_OK &&
           C_GetAttributeValue(session, *key, &read, 1) == CKR_OK && read.ulValueLen == c.keyLen;
}

void BM_Exports(benchmark::State& state, const CipherCase* c, bool encrypt) {
    bench::EmuP11Module& module = TheModule();
    if (!module.session) {
        state.SkipWithError("no session on the emulated key");
        return;
    }
    CK_OBJECT_HANDLE key = 0;
    std::vector<uint8_t> keyBytes;
    if (!SessionKey(module.session, *c, &key, keyBytes)) {
        state.SkipWithError("no session key");
        return;
    }
    const std::vector<uint8_t>& in = Input();
    std::vector<uint8_t> out(k1MiB + 16);
    Mechanism mech(*c);
    OpenSslCipher peer(c->openssl, encrypt);
    if (!peer.ok()) {
        state.SkipWithError("OpenSSL lacks the cipher");
        return;
    }
    CK_BYTE_PTR data = const_cast<CK_BYTE_PTR>(in.data());
    const CK_ULONG dataLen = static_cast<CK_ULONG>(in.size());
    Paired(
        state,
        [&] {
            CK_ULONG len = static_cast<CK_ULONG>(out.size());
            if (encrypt) {
                C_EncryptInit(module.session, mech.get(), key);
                C_Encrypt(module.session, data, dataLen, out.data(), &len);
            } else {
                C_DecryptInit(module.session, mech.get(), key);
                C_Decrypt(module.session, data, dataLen, out.data(), &len);
            }
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            peer(keyBytes.data(), keyBytes.size(), mech.iv(), in, out.data());
            benchmark::DoNotOptimize(out.data());
        });
    C_DestroyObject(module.session, key);
}

const bool kRegistered = [] {
    for (const CipherCase& c : kCases) {
        for (bool encrypt : {true, false}) {
            const std::string base = std::string("P11/") + c.name + "-1MiB/" + (encrypt ? "encrypt" : "decrypt");
            benchmark::RegisterBenchmark((base + "/context").c_str(), BM_Context, &c, encrypt)->UseManualTime();
            benchmark::RegisterBenchmark((base + "/C_").c_str(), BM_Exports, &c, encrypt)->UseManualTime();
        }
    }
    return true;
}();

}  // namespace
