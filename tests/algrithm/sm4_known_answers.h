#pragma once
// The published SM4 answers, one table for every check that runs them: the unit tests on every
// path (test_sm4.cpp) and the cross-check of the ARM paths under qemu (tests/cross/sm_paths.cpp).
// GB/T 32907's examples: one encryption, and the same block enciphered a million times in a row.
namespace sm4kat {

struct Kat {
    const char* key;
    const char* plain;
    const char* cipher;
    int repeat;  // the cipher is the plaintext enciphered this many times in a row
};

constexpr Kat kKats[] = {
    {"0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246", 1},
    {"0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210", "595298c7c6fd271f0402f804c33d3f66",
     1000000},
};

}  // namespace sm4kat
