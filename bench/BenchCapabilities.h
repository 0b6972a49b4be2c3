// Like with like: OpenSSL picks its code from the processor's features less those the environment
// variable OPENSSL_ia32cap withholds, and so does our code in every benchmark program that includes
// this header (BenchSupport.h does): the same CPUID bits are withheld from our choice of paths before any benchmark
// runs. So one run with, say, OPENSSL_ia32cap=":~0x20000000" (no SHA extensions) compares the path
// that such a processor gets from us with the one it gets from OpenSSL, each chosen automatically.
//
// OPENSSL_ia32cap is "W1[:W2]", each word a number in C notation; "~" before a word withholds the
// bits it sets, a word without "~" is the whole set of bits left. W1 is CPUID leaf 1 (EDX low,
// ECX high), W2 leaf 7 (EBX low, ECX high). Some bits:
//   W1 0x1000000000000000 AVX
//   W2 0x20000000 SHA   0x200000 AVX-512 IFMA   0x80000 ADX   0x10000 AVX-512F   0x100 BMI2   0x20 AVX2
#pragma once

#include <cstdlib>
#include <string>

#include "algrithm/MontPath.h"
#include "algrithm/aes_impl.h"
#include "algrithm/cpu_features.h"
#include "algrithm/hash_dispatch.h"
#include "algrithm/sm3_impl.h"
#include "algrithm/sm4_impl.h"

namespace bench {

// The bits one word of OPENSSL_ia32cap withholds.
inline unsigned long long WithheldBits(const std::string& word) {
    if (word.empty()) return 0;
    const bool complement = word[0] == '~';
    const unsigned long long v = std::strtoull(word.c_str() + (complement ? 1 : 0), nullptr, 0);
    return complement ? v : ~v;
}

// The setting as a label for the benchmarks.
inline std::string CapabilityLabel() {
    const char* cap = std::getenv("OPENSSL_ia32cap");
    return cap ? std::string("OPENSSL_ia32cap=") + cap : std::string("all features");
}

// Withholds from our code what OPENSSL_ia32cap withholds from OpenSSL, and lets every algorithm
// choose its path again.
inline bool WithholdAsOpenSsl() {
    const char* cap = std::getenv("OPENSSL_ia32cap");
    const std::string text = cap ? cap : "";
    const size_t colon = text.find(':');
    std::string w2 = colon == std::string::npos ? "" : text.substr(colon + 1);
    w2 = w2.substr(0, w2.find(':'));  // words after the second (further CPUID leaves) are not read
    cpu_features::WithholdX86(WithheldBits(text.substr(0, colon)), WithheldBits(w2));
    mont::Paths().Reconsider();
    hashpath::Sha1Paths().Reconsider();
    hashpath::Sha256Paths().Reconsider();
    hashpath::Sha512Paths().Reconsider();
    hashpath::Md5Paths().Reconsider();
    aes_impl::Paths().Reconsider();
    sm3_impl::Paths().Reconsider();
    sm4_impl::Paths().Reconsider();
    return true;
}

// Done when the program starts, before any benchmark is registered or runs.
inline const bool kWithheldAsOpenSsl = WithholdAsOpenSsl();

}  // namespace bench
