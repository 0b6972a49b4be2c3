// SM4 on ARMv8, in two paths:
//   neon       for processors without the SM4 instructions: byte permutes (sm4_vperm.h), four
//              blocks at a time;
//   armv8-sm4  the SM4 instructions (SM4E: four rounds on one block per instruction); its key
//              schedule takes the S-box of the neon path.
// Not exercised on the x86-64 build machines (scripts/check_aarch64_paths.sh runs them under
// qemu); the start-up self-test in sm4.cpp keeps a path out of use if it ever disagrees with the
// portable code.
#include "algrithm/sm4_impl.h"

// GCC enables the instructions per function; clang (before 16) offers their intrinsics only
// when the whole build targets a processor that has them.
#if defined(__aarch64__) && (!defined(__clang__) || defined(__ARM_FEATURE_SM4))
#define SM4_ARM_PATH 1
#endif

#if defined(__aarch64__)
#include "algrithm/sm4_vperm.h"
#endif

#if defined(SM4_ARM_PATH)

#include <arm_neon.h>

#include "algrithm/cpu_features.h"

#if defined(__clang__)
#define SM4_TGT_ARM
#else
#define SM4_TGT_ARM __attribute__((target("arch=armv8.2-a+sm4")))
#endif

namespace sm4_impl {
namespace {

SM4_TGT_ARM inline uint32x4_t LoadBlock(const uint8_t* p) { return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p))); }

// The state leaves the rounds as X32..X35; the output block is X35..X32.
SM4_TGT_ARM inline void StoreBlock(uint8_t* p, uint32x4_t x) {
    x = vrev64q_u32(x);
    x = vextq_u32(x, x, 2);
    vst1q_u8(p, vrev32q_u8(vreinterpretq_u8_u32(x)));
}

SM4_TGT_ARM void EcbArm(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    uint32x4_t k[8];
    for (int i = 0; i < 8; ++i) k[i] = vld1q_u32(rk + 4 * i);
    while (blocks >= 4) {
        uint32x4_t a = LoadBlock(in), b = LoadBlock(in + 16), c = LoadBlock(in + 32), d = LoadBlock(in + 48);
        for (int i = 0; i < 8; ++i) {
            a = vsm4eq_u32(a, k[i]);
            b = vsm4eq_u32(b, k[i]);
            c = vsm4eq_u32(c, k[i]);
            d = vsm4eq_u32(d, k[i]);
        }
        StoreBlock(out, a);
        StoreBlock(out + 16, b);
        StoreBlock(out + 32, c);
        StoreBlock(out + 48, d);
        in += 64;
        out += 64;
        blocks -= 4;
    }
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        uint32x4_t a = LoadBlock(in);
        for (int i = 0; i < 8; ++i) a = vsm4eq_u32(a, k[i]);
        StoreBlock(out, a);
    }
}

void CbcDecArm(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    CbcDecWithEcb(EcbArm, 64, rk, iv, in, out, blocks);
}

SM4_TGT_ARM void CbcEncArm(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    uint32x4_t k[8];
    for (int i = 0; i < 8; ++i) k[i] = vld1q_u32(rk + 4 * i);
    uint8x16_t chain = vld1q_u8(iv);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        uint32x4_t a = vreinterpretq_u32_u8(vrev32q_u8(veorq_u8(chain, vld1q_u8(in))));
        for (int i = 0; i < 8; ++i) a = vsm4eq_u32(a, k[i]);
        StoreBlock(out, a);
        chain = vld1q_u8(out);
    }
    vst1q_u8(iv, chain);
}

bool HasSm4Instructions() { return cpu_features::Arm64Features().sm4; }

const Impl kArmSm4 = {"armv8-sm4", HasSm4Instructions, vperm_sm4::Tau, EcbArm, CbcDecArm, CbcEncArm};

}  // namespace
}  // namespace sm4_impl

#endif

#if defined(__aarch64__)

namespace sm4_impl {
namespace {

bool Always() { return true; }

const Impl kNeon = {"neon", Always, vperm_sm4::Tau, vperm_sm4::Ecb, vperm_sm4::CbcDec, vperm_sm4::CbcEnc};

}  // namespace

// Slowest first: the last available one is the default.
const Impl* const kArchImpls[] = {
    &kNeon,
#if defined(SM4_ARM_PATH)
    &kArmSm4,
#endif
};
const size_t kArchImplCount = sizeof(kArchImpls) / sizeof(kArchImpls[0]);

}  // namespace sm4_impl

#elif !defined(__x86_64__) && !defined(__i386__)

namespace sm4_impl {
const Impl* const kArchImpls[] = {nullptr};
const size_t kArchImplCount = 0;
}  // namespace sm4_impl

#endif
