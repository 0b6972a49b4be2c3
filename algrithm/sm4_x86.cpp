// SM4 on x86-64 with vector instructions: several blocks at once, words of the blocks
// transposed so that one 32-bit lane follows one block through the rounds (CBC encryption, which
// cannot run blocks side by side, one block in one lane). The ssse3 path (sm4_vperm.h) is for
// processors without AES-NI or GFNI.
//
// The S-box is affine-equivalent to inversion in GF(2^8): S(x) = A.inv(A.x + C) + C in the
// field with polynomial x^8+x^7+x^6+x^5+x^4+x^2+1. Mapping that field onto the AES field lets
// the processor's inversion do the work: with GFNI one affine step before and one combined
// inverse-and-affine step after; with AES-NI the AES S-box (inversion plus its own affine map),
// wrapped in two affine maps done as 4-bit table look-ups. All these paths are free of
// data-dependent memory accesses.
#include "algrithm/sm4_impl.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register value.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <cstring>

#include "algrithm/cpu_features.h"
#include "algrithm/sm4_vperm.h"
#include "util/SecureMemory.h"

// Each path's functions carry their own target attribute, so this file builds without global
// instruction-set flags, and code for a wider set runs only through an Impl record whose Has*
// check passed. SM4_TGT_AVX2 covers just the helpers that the GFNI and VAES 256-bit kernels share.
#define SM4_TGT_AVX2 __attribute__((target("avx2")))
#define SM4_TGT_GFNI2 __attribute__((target("avx2,gfni")))
#define SM4_TGT_VAES2 __attribute__((target("avx2,aes,vaes")))
#define SM4_TGT_GFNI512 __attribute__((target("avx512f,avx512bw,avx512vl,gfni")))
#define SM4_TGT_AESNI __attribute__((target("avx,aes")))

namespace sm4_impl {
namespace {

// Affine maps into and out of the AES field, as GFNI matrices (row of output bit i in byte 7-i).
constexpr long long kGfniPre = 0x4c287db91a22505dLL;
// Constant byte that gf2p8affine XORs in after the pre matrix; together they give, per byte, the
// value that the next step inverts.
constexpr int kGfniPreConst = 0x3e;
// Applied by gf2p8affineinv after it inverts each byte in the AES field. The value exceeds the
// range of long long, hence the cast from unsigned.
constexpr long long kGfniPost = static_cast<long long>(0xf3ab34a974a6b589ULL);
constexpr int kGfniPostConst = 0xd3;

// The same maps for the AES-NI path, each as two 4-bit look-up tables (low and high nibble,
// constants folded into the low table); the post map also undoes the AES S-box's affine step.
alignas(16) constexpr uint8_t kPreLo[16] = {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07,
                                            0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98};
// The high table holds only the linear part, so its entry 0 is 0. A byte's image is the XOR of two
// look-ups; for example, 0x5a gives kPreLo[0xa] ^ kPreHi[0x5].
alignas(16) constexpr uint8_t kPreHi[16] = {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37,
                                            0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f};
// Applied to the AESENCLAST output in the same two-look-up way as kPreLo and kPreHi.
alignas(16) constexpr uint8_t kPostLo[16] = {0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20,
                                             0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47};
alignas(16) constexpr uint8_t kPostHi[16] = {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d,
                                             0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed};
// AESENCLAST applies ShiftRows after SubBytes; moving the bytes by the inverse permutation
// first leaves each byte in its place.
alignas(16) constexpr uint8_t kInvShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};

using vperm::V;
using vperm_sm4::kBswap32;
using vperm_sm4::kRol16;
using vperm_sm4::kRol24;
using vperm_sm4::kRol8;
using vperm_sm4::RunSets;

// ---------------------------------------------------------------- AVX-512 with GFNI, 16 blocks

SM4_TGT_GFNI512 inline void Transpose(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    // Transposes 32-bit words inside each 128-bit segment separately, since the unpack
    // instructions never cross segments. Segment q of a, b, c and d holds four blocks; afterwards,
    // element j of segment q in the i-th register is word i of the j-th of them.
    __m512i t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpacklo_epi32(c, d);
    __m512i t2 = _mm512_unpackhi_epi32(a, b), t3 = _mm512_unpackhi_epi32(c, d);
    a = _mm512_unpacklo_epi64(t0, t1);
    b = _mm512_unpackhi_epi64(t0, t1);
    c = _mm512_unpacklo_epi64(t2, t3);
    d = _mm512_unpackhi_epi64(t2, t3);
}

// One SM4 round on 16 lanes: x0 becomes x0 ^ L(S(x1 ^ x2 ^ x3 ^ rk)). Immediate 0x96 makes
// ternarylogic a three-way XOR, so the three-word sum and the five terms of x0 ^ L(s) each take
// fewer instructions, and the rotations use AVX-512's native lane rotate.
SM4_TGT_GFNI512 inline void Round512(__m512i& x0, __m512i x1, __m512i x2, __m512i x3, __m512i rk) {
    __m512i t = _mm512_xor_si512(_mm512_ternarylogic_epi32(x1, x2, x3, 0x96), rk);
    // The two GFNI steps give S per byte: first the pre map, then inversion followed by the post
    // map with its constant.
    t = _mm512_gf2p8affine_epi64_epi8(t, _mm512_set1_epi64(kGfniPre), kGfniPreConst);
    t = _mm512_gf2p8affineinv_epi64_epi8(t, _mm512_set1_epi64(kGfniPost), kGfniPostConst);
    __m512i a = _mm512_ternarylogic_epi32(x0, t, _mm512_rol_epi32(t, 2), 0x96);
    __m512i b =
        _mm512_ternarylogic_epi32(_mm512_rol_epi32(t, 10), _mm512_rol_epi32(t, 18), _mm512_rol_epi32(t, 24), 0x96);
    x0 = _mm512_xor_si512(a, b);
}

// K independent sets of 16 blocks: two keep the execution units busy.
template <size_t K>
SM4_TGT_GFNI512 void Kernel512(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    // bswap is copied into all four segments because the byte shuffle indexes only within each
    // 128-bit segment. It turns the big-endian words of the blocks into native 32-bit values.
    const __m512i bswap = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kBswap32)));
    __m512i x[K][4];
    for (size_t s = 0; s < K; ++s) {
        const uint8_t* p = in + 256 * s;
        // The 64 bytes at p + 64*i are blocks 4i..4i+3, one per segment. After the transpose,
        // element j of segment q in x[s][i] is word i of block 4j+q; for example, block 5 sits in
        // element 1 of segment 1.
        for (int i = 0; i < 4; ++i) x[s][i] = _mm512_shuffle_epi8(_mm512_loadu_si512(p + 64 * i), bswap);
        Transpose(x[s][0], x[s][1], x[s][2], x[s][3]);
    }
    // Four rounds per pass with the word roles rotating, so no words are moved: round r overwrites
    // word r mod 4. The inner loops over s give the processor K independent chains between
    // dependent rounds.
    for (int r = 0; r < 32; r += 4) {
        __m512i k0 = _mm512_set1_epi32(static_cast<int>(rk[r])), k1 = _mm512_set1_epi32(static_cast<int>(rk[r + 1]));
        __m512i k2 = _mm512_set1_epi32(static_cast<int>(rk[r + 2])),
                k3 = _mm512_set1_epi32(static_cast<int>(rk[r + 3]));
        for (size_t s = 0; s < K; ++s) Round512(x[s][0], x[s][1], x[s][2], x[s][3], k0);
        for (size_t s = 0; s < K; ++s) Round512(x[s][1], x[s][2], x[s][3], x[s][0], k1);
        for (size_t s = 0; s < K; ++s) Round512(x[s][2], x[s][3], x[s][0], x[s][1], k2);
        for (size_t s = 0; s < K; ++s) Round512(x[s][3], x[s][0], x[s][1], x[s][2], k3);
    }
    // Transposing in reverse order puts the final words X35..X32 of block 4k+q into segment q of
    // x[s][3-k], which is stored at p + 64k. Every block thus returns to the place it was read
    // from.
    for (size_t s = 0; s < K; ++s) {
        Transpose(x[s][3], x[s][2], x[s][1], x[s][0]);
        uint8_t* p = out + 256 * s;
        _mm512_storeu_si512(p, _mm512_shuffle_epi8(x[s][3], bswap));
        _mm512_storeu_si512(p + 64, _mm512_shuffle_epi8(x[s][2], bswap));
        _mm512_storeu_si512(p + 128, _mm512_shuffle_epi8(x[s][1], bswap));
        _mm512_storeu_si512(p + 192, _mm512_shuffle_epi8(x[s][0], bswap));
    }
}

// VEX-encoded 128-bit GFNI, used by the one-block CBC encryption and the key schedule of both GFNI
// paths.
#define SM4_TGT_GFNI1 __attribute__((target("avx,gfni")))
SM4_TGT_GFNI1 inline __m128i SboxGfni128(__m128i v) {
    v = _mm_gf2p8affine_epi64_epi8(v, _mm_set1_epi64x(kGfniPre), kGfniPreConst);
    return _mm_gf2p8affineinv_epi64_epi8(v, _mm_set1_epi64x(kGfniPost), kGfniPostConst);
}

// The word goes into lane 0, and the S-box acts on each byte independently, so the byte order
// needs no swap; the zero bytes of the other lanes are transformed and dropped.
SM4_TGT_GFNI1 uint32_t TauGfni(uint32_t x) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(SboxGfni128(_mm_cvtsi32_si128(static_cast<int>(x)))));
}

// GFNI needs no tables in registers, so SETUP is empty. Each block is broadcast to all four lanes,
// so the 128-bit S-box is enough.
SM4_DEFINE_VECTOR_CBC_ENC(CbcEncGfni, SM4_TGT_GFNI1, (void)0, vperm_sm4::XorL(words, x0, SboxGfni128(t)))

void EcbGfni512(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    // The two-set kernel takes 32 blocks per call and the single set 16. For example, 50 blocks
    // take one Kernel512<2> call and one Kernel512<1> call, and the last 2 go through RunSets'
    // zero-filled 16-block buffer.
    RunSets<16, 2>(Kernel512<2>, Kernel512<1>, rk, in, out, blocks);
}
void CbcDecGfni512(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    CbcDecWithEcb(EcbGfni512, 64, rk, iv, in, out, blocks);
}
// Requires BMI1 as well as GFNI and the AVX-512 subsets that the kernel is compiled for.
bool HasGfni512() {
    const auto& f = cpu_features::X86Features();
    return f.avx512f && f.avx512bw && f.avx512vl && f.gfni && f.bmi1;
}

// ---------------------------------------------------------------- AVX2 (GFNI or VAES), 8 blocks

SM4_TGT_AVX2 inline __m256i Bcast128(const uint8_t* p) {
    // This is an aligned load, so p must be 16-byte aligned, as the alignas(16) tables are. The
    // table is duplicated into both halves because _mm256_shuffle_epi8 looks up only within each
    // 128-bit half.
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

// Works like the 512-bit Transpose, per 128-bit half: element j of half q in the i-th register
// ends up as word i of block 2j+q; for example, block 5 lands in element 2 of half 1.
SM4_TGT_AVX2 inline void Transpose(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
}

// x0 ^= L(t) with L(t) = t ^ rol24(t) ^ rol2(t ^ rol8(t) ^ rol16(t)).
SM4_TGT_AVX2 inline __m256i XorL256(__m256i x0, __m256i t) {
    // Rotations by 8, 16 and 24 move whole bytes, so they are byte shuffles. The rotation by 2
    // needs two shifts and an OR, since AVX2 has no lane rotate.
    const __m256i r8 = Bcast128(kRol8), r16 = Bcast128(kRol16), r24 = Bcast128(kRol24);
    __m256i u = _mm256_xor_si256(_mm256_xor_si256(t, _mm256_shuffle_epi8(t, r8)), _mm256_shuffle_epi8(t, r16));
    u = _mm256_or_si256(_mm256_slli_epi32(u, 2), _mm256_srli_epi32(u, 30));
    return _mm256_xor_si256(_mm256_xor_si256(x0, t), _mm256_xor_si256(_mm256_shuffle_epi8(t, r24), u));
}

// The same two GFNI steps as in Round512, on 32 bytes.
SM4_TGT_GFNI2 inline __m256i SboxGfni256(__m256i t) {
    t = _mm256_gf2p8affine_epi64_epi8(t, _mm256_set1_epi64x(kGfniPre), kGfniPreConst);
    return _mm256_gf2p8affineinv_epi64_epi8(t, _mm256_set1_epi64x(kGfniPost), kGfniPostConst);
}

// Per byte, the steps are: undo ShiftRows in advance, apply the pre map by two nibble look-ups,
// apply the AES S-box by AESENCLAST with a zero round key (so its final XOR does nothing), then
// apply the post map. VAES runs this on each 128-bit half separately, which is why every table is
// broadcast per half.
SM4_TGT_VAES2 inline __m256i SboxVaes256(__m256i t) {
    // Shifting 16-bit lanes right by 4 pulls bits of the neighbouring byte into each high nibble;
    // this mask clears them, leaving indexes 0..15.
    const __m256i mask = _mm256_set1_epi8(0x0f);
    t = _mm256_shuffle_epi8(t, Bcast128(kInvShiftRows));
    __m256i y =
        _mm256_xor_si256(_mm256_shuffle_epi8(Bcast128(kPreLo), _mm256_and_si256(t, mask)),
                         _mm256_shuffle_epi8(Bcast128(kPreHi), _mm256_and_si256(_mm256_srli_epi16(t, 4), mask)));
    y = _mm256_aesenclast_epi128(y, _mm256_setzero_si256());
    return _mm256_xor_si256(_mm256_shuffle_epi8(Bcast128(kPostLo), _mm256_and_si256(y, mask)),
                            _mm256_shuffle_epi8(Bcast128(kPostHi), _mm256_and_si256(_mm256_srli_epi16(y, 4), mask)));
}

// Kernel over K sets of eight blocks for any 32-byte S-box SBOX. Round r overwrites x[r & 3] using
// x[(r+1) & 3], x[(r+2) & 3] and x[(r+3) & 3]; for example, r = 5 overwrites x[1] from x[2], x[3]
// and x[0].
#define SM4_KERNEL256(NAME, TGT, SBOX)                                                                             \
    template <size_t K>                                                                                            \
    TGT void NAME(const uint32_t* rk, const uint8_t* in, uint8_t* out) {                                           \
        const __m256i bswap = Bcast128(kBswap32);                                                                  \
        __m256i x[K][4];                                                                                           \
        for (size_t s = 0; s < K; ++s) {                                                                           \
            const uint8_t* p = in + 128 * s;                                                                       \
            for (int i = 0; i < 4; ++i)                                                                            \
                x[s][i] =                                                                                          \
                    _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i)), bswap);  \
            Transpose(x[s][0], x[s][1], x[s][2], x[s][3]);                                                         \
        }                                                                                                          \
        for (int r = 0; r < 32; ++r) {                                                                             \
            const __m256i k = _mm256_set1_epi32(static_cast<int>(rk[r]));                                          \
            const int i0 = r & 3, i1 = (r + 1) & 3, i2 = (r + 2) & 3, i3 = (r + 3) & 3;                            \
            for (size_t s = 0; s < K; ++s) {                                                                       \
                __m256i t = _mm256_xor_si256(_mm256_xor_si256(x[s][i1], x[s][i2]), _mm256_xor_si256(x[s][i3], k)); \
                x[s][i0] = XorL256(x[s][i0], SBOX(t));                                                             \
            }                                                                                                      \
        }                                                                                                          \
        for (size_t s = 0; s < K; ++s) {                                                                           \
            Transpose(x[s][3], x[s][2], x[s][1], x[s][0]);                                                         \
            __m256i* p = reinterpret_cast<__m256i*>(out + 128 * s);                                                \
            _mm256_storeu_si256(p, _mm256_shuffle_epi8(x[s][3], bswap));                                           \
            _mm256_storeu_si256(p + 1, _mm256_shuffle_epi8(x[s][2], bswap));                                       \
            _mm256_storeu_si256(p + 2, _mm256_shuffle_epi8(x[s][1], bswap));                                       \
            _mm256_storeu_si256(p + 3, _mm256_shuffle_epi8(x[s][0], bswap));                                       \
        }                                                                                                          \
    }

// The two instantiations differ only in S-box and target; both use Bcast128, Transpose and XorL256
// from above.
SM4_KERNEL256(KernelGfni256, SM4_TGT_GFNI2, SboxGfni256)
SM4_KERNEL256(KernelVaes256, SM4_TGT_VAES2, SboxVaes256)

void EcbGfni256(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    // 16 blocks per call with two sets and 8 with one; a tail of fewer than 8 blocks goes through
    // the padded buffer.
    RunSets<8, 2>(KernelGfni256<2>, KernelGfni256<1>, rk, in, out, blocks);
}
void CbcDecGfni256(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    CbcDecWithEcb(EcbGfni256, 64, rk, iv, in, out, blocks);
}
// The 256-bit GFNI instructions need AVX2 beside GFNI, and BMI1 is required here as well.
bool HasGfni256() {
    const auto& f = cpu_features::X86Features();
    return f.avx2 && f.gfni && f.bmi1;
}

void EcbVaes256(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    RunSets<8, 2>(KernelVaes256<2>, KernelVaes256<1>, rk, in, out, blocks);
}
void CbcDecVaes256(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    CbcDecWithEcb(EcbVaes256, 64, rk, iv, in, out, blocks);
}
bool HasVaes256() {
    const auto& f = cpu_features::X86Features();
    return f.avx2 && f.aes && f.vaes && f.bmi1;
}

// ---------------------------------------------------------------- AES-NI on 128-bit registers, 4 blocks

SM4_TGT_AESNI inline __m128i Ld(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The 128-bit form of SboxVaes256. Ld's aligned load relies on the tables' alignas(16).
SM4_TGT_AESNI inline __m128i SboxAesni(__m128i t) {
    const __m128i mask = _mm_set1_epi8(0x0f);
    t = _mm_shuffle_epi8(t, Ld(kInvShiftRows));
    __m128i y = _mm_xor_si128(_mm_shuffle_epi8(Ld(kPreLo), _mm_and_si128(t, mask)),
                              _mm_shuffle_epi8(Ld(kPreHi), _mm_and_si128(_mm_srli_epi16(t, 4), mask)));
    y = _mm_aesenclast_si128(y, _mm_setzero_si128());
    return _mm_xor_si128(_mm_shuffle_epi8(Ld(kPostLo), _mm_and_si128(y, mask)),
                         _mm_shuffle_epi8(Ld(kPostHi), _mm_and_si128(_mm_srli_epi16(y, 4), mask)));
}

// K independent sets of four blocks.
template <size_t K>
SM4_TGT_AESNI void KernelAesni(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    // Words loads the bswap and rotate tables once per call. LoadBlocks gives lane j of x[s][i] as
    // word i of block 4s+j.
    const vperm_sm4::Words words;
    V x[K][4];
    for (size_t s = 0; s < K; ++s) vperm_sm4::LoadBlocks(words, in + 64 * s, x[s]);
    // STEP is XorL with the AES-NI S-box, giving the x0 ^ L(S(t)) that SM4_VECTOR_ROUND expects.
    SM4_VECTOR_ROUNDS(K, x, rk, vperm_sm4::XorL(words, x0, SboxAesni(t)))
    for (size_t s = 0; s < K; ++s) vperm_sm4::StoreBlocks(words, x[s], out + 64 * s);
}

SM4_DEFINE_VECTOR_CBC_ENC(CbcEncAesni, SM4_TGT_AESNI, (void)0, vperm_sm4::XorL(words, x0, SboxAesni(t)))

// The S-box on the four bytes of a word, for the key schedule.
SM4_TGT_AESNI uint32_t TauAesni(uint32_t x) {
    // Serves as Tau for both kAesni and kVaes256.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(SboxAesni(_mm_cvtsi32_si128(static_cast<int>(x)))));
}

// KernelAesni<4> takes 16 blocks per call and KernelAesni<1> takes four. For example, 23 blocks
// give one call of each and a 3-block tail padded to 4.
void EcbAesni(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    RunSets<4, 4>(KernelAesni<4>, KernelAesni<1>, rk, in, out, blocks);
}
void CbcDecAesni(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    CbcDecWithEcb(EcbAesni, 64, rk, iv, in, out, blocks);
}
// Matches SM4_TGT_AESNI: the VEX encoding needs AVX and the byte shuffles need SSSE3.
bool HasAesni() {
    const auto& f = cpu_features::X86Features();
    return f.avx && f.ssse3 && f.aes;
}
// The vperm path needs only PSHUFB, so SSSE3 alone admits it. Being first in kArchImpls, it is
// chosen only when no later record is available.
bool HasSsse3() { return cpu_features::X86Features().ssse3; }

// Field order, by value: name, availability check, Tau for the key schedule, ECB, CBC decryption,
// CBC encryption. The wide paths reuse a 128-bit CBC encryption because each of its blocks depends
// on the one before.
const Impl kSsse3 = {"ssse3", HasSsse3, vperm_sm4::Tau, vperm_sm4::Ecb, vperm_sm4::CbcDec, vperm_sm4::CbcEnc};
const Impl kAesni = {"aesni-avx", HasAesni, TauAesni, EcbAesni, CbcDecAesni, CbcEncAesni};
const Impl kVaes256 = {"vaes-avx2", HasVaes256, TauAesni, EcbVaes256, CbcDecVaes256, CbcEncAesni};
const Impl kGfni256 = {"gfni-avx2", HasGfni256, TauGfni, EcbGfni256, CbcDecGfni256, CbcEncGfni};
const Impl kGfni512 = {"gfni-avx512", HasGfni512, TauGfni, EcbGfni512, CbcDecGfni512, CbcEncGfni};

}  // namespace

// Slowest first: the last available one is the default.
const Impl* const kArchImpls[] = {&kSsse3, &kAesni, &kVaes256, &kGfni256, &kGfni512};
// Five records, taken from the array's size, so the count stays in step if a record is added.
const size_t kArchImplCount = sizeof(kArchImpls) / sizeof(kArchImpls[0]);

}  // namespace sm4_impl

#endif
