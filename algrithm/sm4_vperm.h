#pragma once
// Internal: SM4 on the byte permutes of vperm.h, for processors without AES or SM4 instructions
// (x86 with SSSE3, every ARMv8 processor): four blocks side by side, their words transposed so
// that one 32-bit lane follows one block through the rounds; the S-box by nibble look-ups in
// registers, L by byte permutes and one rotation. Included by sm4_x86.cpp and sm4_arm.cpp, each of
// which makes it a path record of its processor family; the x86 paths with AES-NI or GFNI take
// the word steps (XorL, the block transposes) from here too.
#include <cstring>

#include "algrithm/sm4_impl.h"
#include "algrithm/vperm.h"
#include "util/SecureMemory.h"

namespace sm4_impl {
namespace vperm_sm4 {

using vperm::V;

// Byte permutes of each 32-bit lane (the lanes hold words with their first byte in the high bits).
alignas(16) constexpr uint8_t kBswap32[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
alignas(16) constexpr uint8_t kRol8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
alignas(16) constexpr uint8_t kRol16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) constexpr uint8_t kRol24[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

struct Words {
    V bswap, rol8, rol16, rol24;
    VPERM_TGT Words()
        : bswap(vperm::Load(kBswap32)),
          rol8(vperm::Load(kRol8)),
          rol16(vperm::Load(kRol16)),
          rol24(vperm::Load(kRol24)) {}
};

// x0 ^ L(t), with L(t) = t ^ rol24(t) ^ rol2(t ^ rol8(t) ^ rol16(t)).
VPERM_TGT inline V XorL(const Words& w, V x0, V t) {
    V u = vperm::Xor(vperm::Xor(t, vperm::Look(t, w.rol8)), vperm::Look(t, w.rol16));
    u = vperm::Rotl32<2>(u);
    return vperm::Xor(vperm::Xor(x0, t), vperm::Xor(vperm::Look(t, w.rol24), u));
}

// Four blocks (64 bytes) into the words x[0..3], lane j of x[i] word i of block j; and back, the
// output block being X35, X34, X33, X32.
VPERM_TGT inline void LoadBlocks(const Words& w, const uint8_t* in, V* x) {
    for (int i = 0; i < 4; ++i) x[i] = vperm::Look(vperm::Load(in + 16 * i), w.bswap);
    vperm::Transpose32(x[0], x[1], x[2], x[3]);
}

VPERM_TGT inline void StoreBlocks(const Words& w, V* x, uint8_t* out) {
    vperm::Transpose32(x[3], x[2], x[1], x[0]);
    vperm::Store(out, vperm::Look(x[3], w.bswap));
    vperm::Store(out + 16, vperm::Look(x[2], w.bswap));
    vperm::Store(out + 32, vperm::Look(x[1], w.bswap));
    vperm::Store(out + 48, vperm::Look(x[0], w.bswap));
}

// One round on K sets: x[.][A] takes STEP, an expression of x0 = x[.][A] and
// t = x[.][B] ^ x[.][C] ^ x[.][D] ^ key that gives x0 ^ L(S(t)). The word indexes are constants,
// so that the words stay in registers.
#define SM4_VECTOR_ROUND(K, x, A, B, C, D, key, STEP)                                                        \
    do {                                                                                                     \
        const ::vperm::V k_ = ::vperm::Splat32(key);                                                         \
        for (size_t s_ = 0; s_ < (K); ++s_) {                                                                \
            /* x[D] is the word the round before wrote: it comes last. */                                    \
            const ::vperm::V t = ::vperm::Xor(::vperm::Xor(::vperm::Xor(x[s_][B], x[s_][C]), k_), x[s_][D]); \
            const ::vperm::V x0 = x[s_][A];                                                                  \
            x[s_][A] = STEP;                                                                                 \
        }                                                                                                    \
    } while (0)

// The 32 rounds on K sets of four blocks.
#define SM4_VECTOR_ROUNDS(K, x, rk, STEP)                     \
    for (int r_ = 0; r_ < 32; r_ += 4) {                      \
        SM4_VECTOR_ROUND(K, x, 0, 1, 2, 3, rk[r_], STEP);     \
        SM4_VECTOR_ROUND(K, x, 1, 2, 3, 0, rk[r_ + 1], STEP); \
        SM4_VECTOR_ROUND(K, x, 2, 3, 0, 1, rk[r_ + 2], STEP); \
        SM4_VECTOR_ROUND(K, x, 3, 0, 1, 2, rk[r_ + 3], STEP); \
    }

// L folded into the S-box's output look-ups. With s = S(t) and, per byte, a = s << 2 and b = s >> 6,
// rol2(s) = a ^ rol8(b), so L(s) = s ^ rol2(s) ^ rol10(s) ^ rol18(s) ^ rol24(s)
//   = (s ^ a) ^ rol8(a ^ b) ^ rol16(a ^ b) ^ rol24(s ^ b),
// each bracket linear in s and so a pair of look-ups on io and jo; S's constant contributes
// L(0xd3d3d3d3) whatever t is.
struct FoldedTables {
    uint8_t saIo[16], saJo[16], abIo[16], abJo[16], sbIo[16], sbJo[16];
    uint32_t constant;
};
constexpr FoldedTables MakeFoldedTables(const sboxmath::VpermTables& t) {
    FoldedTables f{};
    for (int n = 0; n < 16; ++n) {
        const uint8_t sIo = t.outIo[n], sJo = t.outJo[n];
        const uint8_t aIo = static_cast<uint8_t>(sIo << 2), aJo = static_cast<uint8_t>(sJo << 2);
        const uint8_t bIo = static_cast<uint8_t>(sIo >> 6), bJo = static_cast<uint8_t>(sJo >> 6);
        f.saIo[n] = static_cast<uint8_t>(sIo ^ aIo);
        f.saJo[n] = static_cast<uint8_t>(sJo ^ aJo);
        f.abIo[n] = static_cast<uint8_t>(aIo ^ bIo);
        f.abJo[n] = static_cast<uint8_t>(aJo ^ bJo);
        f.sbIo[n] = static_cast<uint8_t>(sIo ^ bIo);
        f.sbJo[n] = static_cast<uint8_t>(sJo ^ bJo);
    }
    const uint32_t c = 0x01010101u * t.outConst;
    auto rotl = [](uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
    f.constant = c ^ rotl(c, 2) ^ rotl(c, 10) ^ rotl(c, 18) ^ rotl(c, 24);
    return f;
}
alignas(16) constexpr FoldedTables kFolded = MakeFoldedTables(sboxmath::kSm4Vperm);

struct Folded {
    V saIo, saJo, abIo, abJo, sbIo, sbJo, constant, rol8, rol16, rol24;
    VPERM_TGT Folded()
        : saIo(vperm::Load(kFolded.saIo)),
          saJo(vperm::Load(kFolded.saJo)),
          abIo(vperm::Load(kFolded.abIo)),
          abJo(vperm::Load(kFolded.abJo)),
          sbIo(vperm::Load(kFolded.sbIo)),
          sbJo(vperm::Load(kFolded.sbJo)),
          constant(vperm::Splat32(kFolded.constant)),
          rol8(vperm::Load(kRol8)),
          rol16(vperm::Load(kRol16)),
          rol24(vperm::Load(kRol24)) {}
};

// x0 ^ L(S(t)) from S's io and jo.
VPERM_TGT inline V XorLFolded(const Folded& f, V x0, V io, V jo) {
    using vperm::Look;
    using vperm::Xor;
    const V sa = Xor(Look(f.saIo, io), Look(f.saJo, jo));
    const V ab = Xor(Look(f.abIo, io), Look(f.abJo, jo));
    const V sb = Xor(Look(f.sbIo, io), Look(f.sbJo, jo));
    return Xor(Xor(Xor(x0, f.constant), Xor(sa, Look(sb, f.rol24))), Xor(Look(ab, f.rol8), Look(ab, f.rol16)));
}

template <class SboxTables>
VPERM_TGT inline V Step(const SboxTables& sbox, const Folded& f, V x0, V t) {
    V io, jo;
    vperm::Inverse(sbox, t, io, jo);
    return XorLFolded(f, x0, io, jo);
}

// K sets of four blocks.
template <size_t K>
VPERM_TGT void Kernel(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    const Words words;
    const vperm::Sbox sbox(sboxmath::kSm4Vperm);
    V x[K][4];
    for (size_t s = 0; s < K; ++s) LoadBlocks(words, in + 64 * s, x[s]);
    const Folded folded;
    SM4_VECTOR_ROUNDS(K, x, rk, Step(sbox, folded, x0, t))
    for (size_t s = 0; s < K; ++s) StoreBlocks(words, x[s], out + 64 * s);
}

// Runs a kernel over any count of blocks: `many` takes kSets sets of kSet blocks, `one` a single
// set; the last partial set goes through a zero-filled local buffer.
template <size_t kSet, size_t kSets>
inline void RunSets(void (*many)(const uint32_t*, const uint8_t*, uint8_t*),
                    void (*one)(const uint32_t*, const uint8_t*, uint8_t*), const uint32_t* rk, const uint8_t* in,
                    uint8_t* out, size_t blocks) {
    for (; blocks >= kSet * kSets; blocks -= kSet * kSets, in += 16 * kSet * kSets, out += 16 * kSet * kSets)
        many(rk, in, out);
    for (; blocks >= kSet; blocks -= kSet, in += 16 * kSet, out += 16 * kSet) one(rk, in, out);
    if (blocks) {
        alignas(64) uint8_t buf[16 * kSet];
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf, in, 16 * blocks);
        one(rk, buf, buf);
        std::memcpy(out, buf, 16 * blocks);
        SecureWipe(buf, sizeof buf);
    }
}

// CBC encryption, one block after the other (in every lane); STEP as for SM4_VECTOR_ROUND, with
// the tables it needs set up by SETUP.
#define SM4_DEFINE_VECTOR_CBC_ENC(NAME, TGT, SETUP, STEP)                                                  \
    TGT void NAME(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) { \
        const ::sm4_impl::vperm_sm4::Words words;                                                          \
        SETUP;                                                                                             \
        ::vperm::V chain = ::vperm::Load(iv);                                                              \
        for (; blocks > 0; --blocks, in += 16, out += 16) {                                                \
            const ::vperm::V b_ = ::vperm::Look(::vperm::Xor(chain, ::vperm::Load(in)), words.bswap);      \
            ::vperm::V x[1][4] = {{::vperm::Broadcast32<0>(b_), ::vperm::Broadcast32<1>(b_),               \
                                   ::vperm::Broadcast32<2>(b_), ::vperm::Broadcast32<3>(b_)}};             \
            SM4_VECTOR_ROUNDS(1, x, rk, STEP)                                                              \
            ::vperm::Transpose32(x[0][3], x[0][2], x[0][1], x[0][0]);                                      \
            chain = ::vperm::Look(x[0][3], words.bswap);                                                   \
            ::vperm::Store(out, chain);                                                                    \
        }                                                                                                  \
        ::vperm::Store(iv, chain);                                                                         \
    }

inline void Ecb(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    RunSets<4, 2>(Kernel<2>, Kernel<1>, rk, in, out, blocks);
}

inline void CbcDec(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    CbcDecWithEcb(Ecb, 64, rk, iv, in, out, blocks);
}

SM4_DEFINE_VECTOR_CBC_ENC(CbcEnc, VPERM_TGT inline, const vperm::SboxOne sbox(sboxmath::kSm4Vperm);
                          const Folded folded, Step(sbox, folded, x0, t))

inline uint32_t Tau(uint32_t x) { return vperm::SubWord<sboxmath::kSm4Vperm>(x); }

}  // namespace vperm_sm4
}  // namespace sm4_impl
