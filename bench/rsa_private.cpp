// The host RSA-2048 private operation of the .PFX token's signature (a PKCS#1 v1.5 type-1 block
// of a SHA-256 DigestInfo through CRSASoft::RSA_Decrypt) beside OpenSSL's EVP_PKEY_sign of the
// same digest with the same key, in the same run: once on each of our code paths the processor
// can run ("ours/portable", "ours/ifma"), and on the one chosen automatically. The earlier
// LibTomMath path (Garner over mp_exptmod, unblinded and unchecked) is timed as well.
//
// OpenSSL picks its own code path from the processor when it loads, unless the environment
// variable OPENSSL_ia32cap masks features. Two runs compare like with like:
//   bench_rsa_private                                  ours/ifma against OpenSSL's default
//   OPENSSL_ia32cap=":~0x200000" bench_rsa_private     ours/portable against OpenSSL without
//                                                      AVX-512 IFMA (bit 64+21 cleared)
// The label of the OpenSSL benchmark shows which of the two it is. bench/rsa_private_ratios.sh
// makes both runs with interleaved repetitions and prints the two ratios from their medians.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tommath.h>

#include "algrithm/MontPath.h"
#include "algrithm/Pkcs1Format.h"
#include "algrithm/RSASoft.h"

namespace {

struct Key {
    EVP_PKEY* pkey = nullptr;
    Struct_RSAPRIVATEKEYBLOB blob;
    std::vector<unsigned char> block;  // the padded DigestInfo
    unsigned char digest[32];
};

void Put(EVP_PKEY* p, const char* name, BYTE* field, size_t width) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(p, name, &bn);
    BN_bn2binpad(bn, field, static_cast<int>(width));
    BN_clear_free(bn);
}

const Key& TheKey() {
    static Key k = [] {
        Key t;
        t.pkey = EVP_RSA_gen(2048);
        std::memset(&t.blob, 0, sizeof(t.blob));
        t.blob.AlgID = 0x00010000;
        t.blob.BitLen = 2048;
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_N, t.blob.Modulus, sizeof(t.blob.Modulus));
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_E, t.blob.PublicExponent, sizeof(t.blob.PublicExponent));
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_D, t.blob.PrivateExponent, sizeof(t.blob.PrivateExponent));
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, t.blob.Prime1, sizeof(t.blob.Prime1));
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, t.blob.Prime2, sizeof(t.blob.Prime2));
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, t.blob.Prime1Exponent, sizeof(t.blob.Prime1Exponent));
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, t.blob.Prime2Exponent, sizeof(t.blob.Prime2Exponent));
        Put(t.pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, t.blob.Coefficient, sizeof(t.blob.Coefficient));
        const char msg[] = "quarterly report";
        unsigned int len = 0;
        EVP_Digest(msg, sizeof(msg) - 1, t.digest, &len, EVP_sha256(), nullptr);
        std::vector<unsigned char> di = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                         0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        di.insert(di.end(), t.digest, t.digest + 32);
        t.block.resize(256);
        rsa_format_block(di.data(), static_cast<unsigned>(di.size()), t.block.data(), 256, 1);
        return t;
    }();
    return k;
}

void Sign(benchmark::State& state) {
    const Key& k = TheKey();
    std::vector<unsigned char> sig;
    sig.reserve(256);
    for (auto _ : state) {
        sig.clear();
        if (CRSASoft::RSA_Decrypt(&k.blob, k.block.data(), 256, sig) != 0) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig.data());
    }
}

void Ours(benchmark::State& state) {
    mont::ResetPath();
    state.SetLabel(mont::PathName(mont::ActivePath()));
    Sign(state);
}
BENCHMARK(Ours)->Name("rsa2048_sign/ours");

void OursOnPath(benchmark::State& state, mont::Path path) {
    if (!mont::ForcePath(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    Sign(state);
    mont::ResetPath();
}
BENCHMARK_CAPTURE(OursOnPath, portable, mont::Path::Portable)->Name("rsa2048_sign/ours/portable");
BENCHMARK_CAPTURE(OursOnPath, ifma, mont::Path::Ifma)->Name("rsa2048_sign/ours/ifma");

void OpenSsl(benchmark::State& state) {
    const Key& k = TheKey();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    const char* cap = std::getenv("OPENSSL_ia32cap");
    state.SetLabel(cap ? std::string("OPENSSL_ia32cap=") + cap : std::string("default"));
    unsigned char sig[256];
    for (auto _ : state) {
        size_t len = sizeof(sig);
        if (EVP_PKEY_sign(ctx, sig, &len, k.digest, 32) != 1) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(OpenSsl)->Name("rsa2048_sign/openssl");

// The former path: Garner's recombination over LibTomMath's mp_exptmod.
void FormerLibTomMath(benchmark::State& state) {
    const Key& k = TheKey();
    mp_int x, p, q, dp, dq, qp, a, b;
    if (mp_init_multi(&x, &p, &q, &dp, &dq, &qp, &a, &b, NULL) != MP_OKAY) return;
    bool ok = mp_from_ubin(&p, k.blob.Prime1, 128) == MP_OKAY && mp_from_ubin(&q, k.blob.Prime2, 128) == MP_OKAY &&
              mp_from_ubin(&dp, k.blob.Prime1Exponent, 128) == MP_OKAY &&
              mp_from_ubin(&dq, k.blob.Prime2Exponent, 128) == MP_OKAY &&
              mp_from_ubin(&qp, k.blob.Coefficient, 128) == MP_OKAY;
    for (auto _ : state) {
        ok = ok && mp_from_ubin(&x, k.block.data(), 256) == MP_OKAY && mp_exptmod(&x, &dp, &p, &a) == MP_OKAY &&
             mp_exptmod(&x, &dq, &q, &b) == MP_OKAY && mp_sub(&a, &b, &x) == MP_OKAY &&
             mp_mulmod(&x, &qp, &p, &x) == MP_OKAY && mp_mul(&x, &q, &x) == MP_OKAY && mp_add(&x, &b, &x) == MP_OKAY;
        benchmark::DoNotOptimize(x.dp);
    }
    if (!ok) state.SkipWithError("LibTomMath failed");
    mp_clear_multi(&x, &p, &q, &dp, &dq, &qp, &a, &b, NULL);
}
BENCHMARK(FormerLibTomMath)->Name("rsa2048_sign/former_libtommath");

}  // namespace
