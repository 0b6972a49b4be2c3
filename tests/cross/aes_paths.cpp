// Cross-check of the AES code path of a processor family the build machines lack (run under qemu
// by scripts/check_aarch64_paths.sh): the path gives the published answers (FIPS 197 Appendix C,
// NIST SP 800-38A F.1 and F.2) for each key length, and over long runs its many-block kernels
// agree with its one-block steps, in place and apart. The portable path (LibTomCrypt) is checked
// against OpenSSL by the unit tests on the build machines.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algrithm/aes_impl.h"

namespace {

std::vector<uint8_t> FromHex(const char* hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        out.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

struct Kat {
    const char* key;
    bool cbc;
    const char* plain;
    const char* cipher;
};

const char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

const Kat kKats[] = {
    {"000102030405060708090a0b0c0d0e0f", false, "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", false, "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", false, "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", true, kPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", true, kPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", true, kPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", false, kPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
};

int CheckKats(const aes_impl::Impl& impl) {
    int bad = 0;
    for (const Kat& k : kKats) {
        const auto key = FromHex(k.key), plain = FromHex(k.plain), cipher = FromHex(k.cipher);
        const size_t blocks = plain.size() / 16;
        aes_impl::Schedule s;
        if (!impl.expand(key.data(), key.size(), s)) return 1;
        std::vector<uint8_t> out(plain.size());
        uint8_t iv[16];
        for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(i);
        if (k.cbc)
            impl.cbcEnc(s, iv, plain.data(), out.data(), blocks);
        else
            impl.ecbEnc(s, plain.data(), out.data(), blocks);
        if (out != cipher) {
            printf("%s: known answer wrong enciphering with key %s\n", impl.name, k.key);
            bad++;
        }
        for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(i);
        if (k.cbc)
            impl.cbcDec(s, iv, cipher.data(), out.data(), blocks);
        else
            impl.ecbDec(s, cipher.data(), out.data(), blocks);
        if (out != plain) {
            printf("%s: known answer wrong deciphering with key %s\n", impl.name, k.key);
            bad++;
        }
    }
    return bad;
}

// The many-block kernels against the same kernels called one block at a time.
int CheckRuns(const aes_impl::Impl& impl) {
    int bad = 0;
    static uint8_t in[16 * 300], whole[16 * 300], steps[16 * 300];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t keyLen : {16, 24, 32}) {
        aes_impl::Schedule s;
        impl.expand(in + 5, keyLen, s);
        for (size_t n : {1, 7, 8, 9, 15, 16, 17, 300}) {
            for (int op = 0; op < 4; ++op) {
                uint8_t iv1[16] = {3}, iv2[16] = {3};
                auto run = [&](uint8_t* iv, const uint8_t* src, uint8_t* dst, size_t count) {
                    if (op == 0) impl.ecbEnc(s, src, dst, count);
                    if (op == 1) impl.ecbDec(s, src, dst, count);
                    if (op == 2) impl.cbcEnc(s, iv, src, dst, count);
                    if (op == 3) impl.cbcDec(s, iv, src, dst, count);
                };
                run(iv1, in, whole, n);
                std::memcpy(steps, in, 16 * n);
                for (size_t i = 0; i < n; ++i) run(iv2, steps + 16 * i, steps + 16 * i, 1);
                if (std::memcmp(whole, steps, 16 * n) || std::memcmp(iv1, iv2, 16)) {
                    printf("%s: op %d over %zu blocks with a %zu-byte key differs from single blocks\n", impl.name, op,
                           n, keyLen);
                    bad++;
                }
            }
        }
    }
    return bad;
}

}  // namespace

int main() {
    int bad = 0;
    for (size_t i = 0; i < aes_impl::kArchImplCount; ++i) {
        const aes_impl::Impl& impl = *aes_impl::kArchImpls[i];
        printf("aes %s: offered=%d\n", impl.name, (int)impl.available());
        if (!impl.available()) continue;
        bad += CheckKats(impl);
        bad += CheckRuns(impl);
    }
    printf("%s (%d mismatches)\n", bad ? "FAILED" : "passed", bad);
    return bad ? 1 : 0;
}
