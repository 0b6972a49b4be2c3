// Cross-check of the AES code paths on a processor family the build machines lack (run under qemu
// by scripts/check_aarch64_paths.sh): every path the processor offers (the portable one, the NEON
// byte permutes, the cryptography extensions) gives the published answers (FIPS 197 Appendix C,
// NIST SP 800-38A F.1 and F.2) for each key length, and over long runs its many-block kernels
// agree with its one-block steps, in place and apart; each passed its start-up self-test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algrithm/aes_impl.h"
#include "tests/algrithm/aes_known_answers.h"

namespace {

std::vector<uint8_t> FromHex(const char* hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        out.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

int CheckKats(const aes_impl::Impl& impl) {
    int bad = 0;
    for (const aeskat::Kat& k : aeskat::kKats) {
        const auto key = FromHex(k.key), plain = FromHex(k.plain), cipher = FromHex(k.cipher),
                   ivBytes = FromHex(aeskat::kIv);
        const size_t blocks = plain.size() / 16;
        aes_impl::Schedule s;
        if (!impl.expand(key.data(), key.size(), s)) return 1;
        std::vector<uint8_t> out(plain.size());
        uint8_t iv[16];
        std::memcpy(iv, ivBytes.data(), 16);
        if (k.cbc)
            impl.cbcEnc(s, iv, plain.data(), out.data(), blocks);
        else
            impl.ecbEnc(s, plain.data(), out.data(), blocks);
        if (out != cipher) {
            printf("%s: known answer wrong enciphering with key %s\n", impl.name, k.key);
            bad++;
        }
        std::memcpy(iv, ivBytes.data(), 16);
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
    const std::vector<const aes_impl::Impl*> usable = aes_impl::Paths().Usable();
    for (const aes_impl::Impl* impl : aes_impl::Paths().All()) {
        const bool passed = std::find(usable.begin(), usable.end(), impl) != usable.end();
        printf("aes %s: offered=%d usable=%d\n", impl->name, (int)impl->available(), (int)passed);
        if (!impl->available()) continue;
        if (!passed) bad++;
        bad += CheckKats(*impl);
        bad += CheckRuns(*impl);
    }
    printf("%s (%d mismatches)\n", bad ? "FAILED" : "passed", bad);
    return bad ? 1 : 0;
}
