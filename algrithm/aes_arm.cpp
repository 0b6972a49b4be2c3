// AES on ARMv8, in two paths:
//   neon       for processors without the cryptography extensions (a Raspberry Pi 4's Cortex-A72):
//              byte permutes (aes_vperm.h), four blocks at a time;
//   armv8-aes  the cryptography extensions (AESE/AESMC, AESD/AESIMC), eight blocks at a time where
//              the mode allows it (ECB both ways, CBC decryption).
// Not exercised on the x86-64 build machines (scripts/check_aarch64_paths.sh runs them under
// qemu); the start-up self-test in aes.cpp keeps a path out of use if it ever disagrees with the
// portable code.
#include "algrithm/aes_impl.h"

// GCC enables the instructions per function; clang offers their intrinsics only when the whole
// build targets a processor that has them.
#if defined(__aarch64__) && \
    (defined(__ARM_FEATURE_CRYPTO) || defined(__ARM_FEATURE_AES) || (defined(__GNUC__) && !defined(__clang__)))
#define AES_ARM_PATH 1
#endif

#if defined(__aarch64__)
#include "algrithm/aes_vperm.h"
#endif

#if defined(AES_ARM_PATH)

#include <arm_neon.h>

#include "algrithm/cpu_features.h"
#include "util/SecureMemory.h"

#if defined(__clang__)
#define AES_TGT_ARM
#else
#define AES_TGT_ARM __attribute__((target("+crypto")))
#endif

namespace aes_impl {
namespace {

// The round keys of a call; wiped after the call.
struct RoundKeys {
    uint8x16_t k[15];
    unsigned rounds;
    AES_TGT_ARM RoundKeys(const uint8_t* bytes, unsigned r) : rounds(r) {
        for (unsigned i = 0; i <= r; ++i) k[i] = vld1q_u8(bytes + 16 * i);
    }
    ~RoundKeys() { SecureWipe(k, sizeof(k)); }
};

// AESE adds the round key before SubBytes and ShiftRows: round i is AESMC(AESE(x, k[i])), and the
// last key is added after the final AESE.
AES_TGT_ARM inline uint8x16_t EncryptOne(const RoundKeys& keys, uint8x16_t b) {
    const unsigned r = keys.rounds;
    for (unsigned i = 0; i + 1 < r; ++i) b = vaesmcq_u8(vaeseq_u8(b, keys.k[i]));
    return veorq_u8(vaeseq_u8(b, keys.k[r - 1]), keys.k[r]);
}

// The same with the keys of the equivalent inverse cipher.
AES_TGT_ARM inline uint8x16_t DecryptOne(const RoundKeys& keys, uint8x16_t b) {
    const unsigned r = keys.rounds;
    for (unsigned i = 0; i + 1 < r; ++i) b = vaesimcq_u8(vaesdq_u8(b, keys.k[i]));
    return veorq_u8(vaesdq_u8(b, keys.k[r - 1]), keys.k[r]);
}

template <bool kDecrypt>
AES_TGT_ARM inline void Rounds8(const RoundKeys& keys, uint8x16_t* b) {
    const unsigned r = keys.rounds;
    for (unsigned i = 0; i + 1 < r; ++i) {
        for (int j = 0; j < 8; ++j)
            b[j] = kDecrypt ? vaesimcq_u8(vaesdq_u8(b[j], keys.k[i])) : vaesmcq_u8(vaeseq_u8(b[j], keys.k[i]));
    }
    for (int j = 0; j < 8; ++j)
        b[j] = veorq_u8(kDecrypt ? vaesdq_u8(b[j], keys.k[r - 1]) : vaeseq_u8(b[j], keys.k[r - 1]), keys.k[r]);
}

template <bool kDecrypt>
AES_TGT_ARM void EcbArm(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
    const RoundKeys keys(kDecrypt ? s.dec : s.enc, s.rounds);
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
        uint8x16_t b[8];
        for (int j = 0; j < 8; ++j) b[j] = vld1q_u8(in + 16 * j);
        Rounds8<kDecrypt>(keys, b);
        for (int j = 0; j < 8; ++j) vst1q_u8(out + 16 * j, b[j]);
    }
    for (; blocks; --blocks, in += 16, out += 16)
        vst1q_u8(out, kDecrypt ? DecryptOne(keys, vld1q_u8(in)) : EncryptOne(keys, vld1q_u8(in)));
}

void EcbEncArm(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { EcbArm<false>(s, in, out, n); }
void EcbDecArm(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { EcbArm<true>(s, in, out, n); }

AES_TGT_ARM void CbcEncArm(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    const RoundKeys keys(s.enc, s.rounds);
    uint8x16_t chain = vld1q_u8(iv);
    for (; blocks; --blocks, in += 16, out += 16) {
        chain = EncryptOne(keys, veorq_u8(chain, vld1q_u8(in)));
        vst1q_u8(out, chain);
    }
    vst1q_u8(iv, chain);
}

// The ciphertext is held in registers, so `in` may be `out`.
AES_TGT_ARM void CbcDecArm(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    const RoundKeys keys(s.dec, s.rounds);
    uint8x16_t prev = vld1q_u8(iv);
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
        uint8x16_t c[8], b[8];
        for (int j = 0; j < 8; ++j) b[j] = c[j] = vld1q_u8(in + 16 * j);
        Rounds8<true>(keys, b);
        vst1q_u8(out, veorq_u8(b[0], prev));
        for (int j = 1; j < 8; ++j) vst1q_u8(out + 16 * j, veorq_u8(b[j], c[j - 1]));
        prev = c[7];
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        const uint8x16_t c = vld1q_u8(in);
        vst1q_u8(out, veorq_u8(DecryptOne(keys, c), prev));
        prev = c;
    }
    vst1q_u8(iv, prev);
}

// The S-box on each byte of a word: AESE with a zero key on the word in every column (where
// ShiftRows moves nothing).
AES_TGT_ARM uint32_t SubWordArm(uint32_t w) {
    const uint8x16_t x = vreinterpretq_u8_u32(vdupq_n_u32(w));
    return vgetq_lane_u32(vreinterpretq_u32_u8(vaeseq_u8(x, vdupq_n_u8(0))), 0);
}

bool ExpandArm(const uint8_t* key, size_t len, Schedule& s) { return ExpandKey(SubWordArm, key, len, s); }

bool HasAesInstructions() { return cpu_features::Arm64Features().aes; }

const Impl kArmAes = {"armv8-aes", HasAesInstructions, ExpandArm, EcbEncArm, EcbDecArm, CbcEncArm, CbcDecArm};

}  // namespace
}  // namespace aes_impl

#endif

#if defined(__aarch64__)

namespace aes_impl {
namespace {

bool Always() { return true; }

const Impl kNeon = {
    "neon", Always, vperm_aes::Expand, vperm_aes::EcbEnc, vperm_aes::EcbDec, vperm_aes::CbcEnc, vperm_aes::CbcDec};

}  // namespace

// Slowest first: the last available one is the default.
const Impl* const kArchImpls[] = {
    &kNeon,
#if defined(AES_ARM_PATH)
    &kArmAes,
#endif
};
const size_t kArchImplCount = sizeof(kArchImpls) / sizeof(kArchImpls[0]);

}  // namespace aes_impl

#elif !defined(__x86_64__) && !defined(__i386__)

namespace aes_impl {
const Impl* const kArchImpls[] = {nullptr};
const size_t kArchImplCount = 0;
}  // namespace aes_impl

#endif
