// Cross-check of the SM3/SM4 code paths on a processor family the build machines lack (run under
// qemu by scripts/check_aarch64_paths.sh): every SM4 path the processor offers gives the
// standard's answers and agrees with the portable code over runs of blocks; SM3 likewise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algrithm/sm3.h"
#include "algrithm/sm3_impl.h"
#include "algrithm/sm4.h"
#include "algrithm/sm4_impl.h"
#include "tests/algrithm/sm4_known_answers.h"

namespace {

// Reads two hex digits per output byte until the string's terminating zero, so a string of 2n
// digits fills n bytes and out must have room for them; for example "0a1b" writes 0x0a and then
// 0x1b.
void FromHex(const char* hex, uint8_t* out) {
    for (size_t i = 0; hex[2 * i]; ++i) {
        // Each pair is copied into its own zero-terminated buffer so that strtoul reads exactly
        // two digits instead of running on through the rest of the string.
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        out[i] = (uint8_t)strtoul(pair, nullptr, 16);
    }
}

// The standard's answers on one path, enciphering and deciphering.
int CheckKats(const sm4_impl::Impl& impl) {
    // Failures are counted rather than ending the loop, so every wrong vector on this path is
    // printed.
    int bad = 0;
    for (const sm4kat::Kat& k : sm4kat::kKats) {
        uint8_t key[16], block[16], plain[16], cipher[16];
        uint32_t rk[32], rkDec[32];
        FromHex(k.key, key);
        FromHex(k.plain, plain);
        FromHex(k.cipher, cipher);
        sm4_impl::ExpandKey(impl.tau, key, rk);
        // The deciphering keys are the enciphering round keys in reverse order (rkDec[0] is
        // rk[31], rkDec[31] is rk[0]), so the same ecb routine deciphers.
        for (int i = 0; i < 32; ++i) rkDec[i] = rk[31 - i];
        memcpy(block, plain, 16);
        // The block is enciphered in place repeat times; a vector with repeat above one gives the
        // block after that many successive encipherings.
        for (int i = 0; i < k.repeat; ++i) impl.ecb(rk, block, block, 1);
        if (memcmp(block, cipher, 16)) {
            printf("%s: known answer wrong enciphering (%d times)\n", impl.name, k.repeat);
            bad++;
        }
        // Deciphering is checked only for single-encipherment vectors, because one decipherment
        // cannot undo several encipherings.
        if (k.repeat != 1) continue;
        impl.ecb(rkDec, block, block, 1);
        if (memcmp(block, plain, 16)) {
            printf("%s: known answer wrong deciphering\n", impl.name);
            bad++;
        }
    }
    return bad;
}

}  // namespace

int main() {
    int bad = 0;
    // A path the processor offers must have passed its start-up self-test.
    for (auto* impl : sm4_impl::Paths().All()) {
        bool usable = false;
        // A path counts as usable when the very same object, compared by pointer, also appears in
        // Usable().
        for (auto* u : sm4_impl::Paths().Usable()) usable = usable || u == impl;
        printf("sm4 %s: offered=%d usable=%d\n", impl->name, (int)impl->available(), (int)usable);
        // Offered but not usable is a failure; a path the processor does not offer is only
        // printed.
        if (impl->available() && !usable) bad++;
    }
    for (auto* impl : sm3_impl::Paths().All()) {
        bool usable = false;
        for (auto* u : sm3_impl::Paths().Usable()) usable = usable || u == impl;
        printf("sm3 %s: offered=%d usable=%d\n", impl->name, (int)impl->available(), (int)usable);
        if (impl->available() && !usable) bad++;
    }
    static uint8_t in[16 * 300], ref[16 * 300], got[16 * 300];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = (uint8_t)(i * 37 + 11);
    uint32_t rk[32];
    // The first 16 bytes of the input pattern serve as the key, expanded with the portable tau, so
    // every path works from the same round keys.
    sm4_impl::ExpandKey(sm4_impl::TauPortable, in, rk);
    for (auto* impl : sm4_impl::Paths().All()) {
        if (!impl->available()) continue;
        bad += CheckKats(*impl);
        // The counts fall on both sides of 16 and 64, and 300 blocks fill the whole buffer.
        for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 300}) {
            sm4_impl::EcbPortable(rk, in, ref, n);
            impl->ecb(rk, in, got, n);
            if (memcmp(ref, got, 16 * n)) {
                printf("%s ecb mismatch %zu\n", impl->name, n);
                bad++;
            }
            // Both IVs start equal, first byte 1 and the rest zero; the later comparison also
            // requires each path to leave its IV equal to the portable one.
            uint8_t iv1[16] = {1}, iv2[16] = {1};
            sm4_impl::CbcEncPortable(rk, iv1, in, ref, n);
            impl->cbc_enc(rk, iv2, in, got, n);
            if (memcmp(ref, got, 16 * n) || memcmp(iv1, iv2, 16)) {
                printf("%s cbc enc mismatch %zu\n", impl->name, n);
                bad++;
            }
            // Decryption reuses the IVs as encryption left them, so they start equal only if the
            // encryption check passed.
            sm4_impl::CbcDecPortable(rk, iv1, in, ref, n);
            impl->cbc_dec(rk, iv2, in, got, n);
            if (memcmp(ref, got, 16 * n) || memcmp(iv1, iv2, 16)) {
                printf("%s cbc dec mismatch %zu\n", impl->name, n);
                bad++;
            }
        }
    }
    for (auto* impl : sm3_impl::Paths().All()) {
        if (!impl->available()) continue;
        for (size_t n : {1, 2, 3, 70}) {
            // Both states start from the same eight words, so only the compression step itself is
            // compared across paths.
            uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            sm3_impl::CompressPortable(a, in, n);
            impl->compress(b, in, n);
            if (memcmp(a, b, 32)) {
                printf("%s sm3 mismatch %zu\n", impl->name, n);
                bad++;
            }
        }
    }
    static const uint8_t kAbc[32] = {0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4,
                                     0x6b, 0xdc, 0x10, 0xe4, 0xe2, 0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2,
                                     0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
    uint8_t d[32];
    // The full hash of the three bytes "abc" through sm3(), compared with kAbc below.
    sm3((const uint8_t*)"abc", 3, d);
    if (memcmp(d, kAbc, 32)) {
        printf("sm3(abc) wrong\n");
        bad++;
    }
    printf("%s (%d mismatches)\n", bad ? "FAILED" : "passed", bad);
    // The exit status is 1 when any mismatch was counted.
    return bad ? 1 : 0;
}
