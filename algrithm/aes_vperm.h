#pragma once
// Internal: AES on the byte permutes of vperm.h, for processors without AES instructions (x86 with
// SSSE3, every ARMv8 processor): the S-box by nibble look-ups in registers, ShiftRows and the
// column rotations of MixColumns as byte permutes, up to four blocks side by side. Included by
// aes_x86.cpp and aes_arm.cpp, each of which makes it a path record of its processor family. The
// round keys are in FIPS 197's byte order, as the AES instructions take them (aes_impl.h).
#include <cstring>

#include "algrithm/aes_impl.h"
#include "algrithm/vperm.h"
#include "util/SecureMemory.h"

namespace aes_impl {
namespace vperm_aes {

using vperm::V;

// Byte n of a block is row n % 4 of column n / 4.
struct Permutes {
    uint8_t shiftRows[16], invShiftRows[16], rot1[16], rot2[16];
};
constexpr Permutes MakePermutes() {
    Permutes p{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            p.shiftRows[4 * c + r] = static_cast<uint8_t>(4 * ((c + r) % 4) + r);
            p.invShiftRows[4 * c + r] = static_cast<uint8_t>(4 * ((c + 4 - r) % 4) + r);
            p.rot1[4 * c + r] = static_cast<uint8_t>(4 * c + (r + 1) % 4);
            p.rot2[4 * c + r] = static_cast<uint8_t>(4 * c + (r + 2) % 4);
        }
    }
    return p;
}
constexpr Permutes kPermutes = MakePermutes();

// Everything a call keeps in registers.
struct Consts {
    vperm::Sbox sbox;
    V shiftRows, rot1, rot2;
    VPERM_TGT Consts(const sboxmath::VpermTables& t, const uint8_t* shift)
        : sbox(t),
          shiftRows(vperm::Load(shift)),
          rot1(vperm::Load(kPermutes.rot1)),
          rot2(vperm::Load(kPermutes.rot2)) {}
};

// b_r = 2 (a_r + a_r+1) + a_r+1 + (a_r+2 + a_r+3).
VPERM_TGT inline V MixColumns(const Consts& k, V a) {
    const V r1 = vperm::Look(a, k.rot1), t = vperm::Xor(a, r1);
    return vperm::Xor(vperm::Xor(vperm::Xtime(t), r1), vperm::Look(t, k.rot2));
}

// InvMixColumns = MixColumns after a_r += 4 (a_r + a_r+2).
VPERM_TGT inline V InvMixColumns(const Consts& k, V a) {
    const V u = vperm::Xtime(vperm::Xtime(vperm::Xor(a, vperm::Look(a, k.rot2))));
    return MixColumns(k, vperm::Xor(a, u));
}

// n blocks (1 to 4) through all rounds; decryption runs the equivalent inverse cipher.
template <bool kDecrypt, int n>
VPERM_TGT inline void Rounds(const Consts& k, const uint8_t* keys, unsigned rounds, V* b) {
    V key = vperm::Load(keys);
    for (int i = 0; i < n; ++i) b[i] = vperm::Xor(b[i], key);
    for (unsigned r = 1; r <= rounds; ++r) {
        key = vperm::Load(keys + 16 * r);
        for (int i = 0; i < n; ++i) {
            V x = vperm::Look(vperm::Apply(k.sbox, b[i]), k.shiftRows);
            if (r != rounds) x = kDecrypt ? InvMixColumns(k, x) : MixColumns(k, x);
            b[i] = vperm::Xor(x, key);
        }
    }
}

template <bool kDecrypt>
VPERM_TGT void Ecb(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
    const Consts k(kDecrypt ? sboxmath::kAesInvVperm : sboxmath::kAesVperm,
                   kDecrypt ? kPermutes.invShiftRows : kPermutes.shiftRows);
    const uint8_t* keys = kDecrypt ? s.dec : s.enc;
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
        V b[4];
        for (int i = 0; i < 4; ++i) b[i] = vperm::Load(in + 16 * i);
        Rounds<kDecrypt, 4>(k, keys, s.rounds, b);
        for (int i = 0; i < 4; ++i) vperm::Store(out + 16 * i, b[i]);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        V b[1] = {vperm::Load(in)};
        Rounds<kDecrypt, 1>(k, keys, s.rounds, b);
        vperm::Store(out, b[0]);
    }
}

VPERM_TGT inline void CbcEnc(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    const Consts k(sboxmath::kAesVperm, kPermutes.shiftRows);
    V chain[1] = {vperm::Load(iv)};
    for (; blocks; --blocks, in += 16, out += 16) {
        chain[0] = vperm::Xor(chain[0], vperm::Load(in));
        Rounds<false, 1>(k, s.enc, s.rounds, chain);
        vperm::Store(out, chain[0]);
    }
    vperm::Store(iv, chain[0]);
}

// The ciphertext is held in registers, so `in` may be `out`.
VPERM_TGT inline void CbcDec(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    const Consts k(sboxmath::kAesInvVperm, kPermutes.invShiftRows);
    V prev = vperm::Load(iv);
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
        V c[4], b[4];
        for (int i = 0; i < 4; ++i) b[i] = c[i] = vperm::Load(in + 16 * i);
        Rounds<true, 4>(k, s.dec, s.rounds, b);
        vperm::Store(out, vperm::Xor(b[0], prev));
        for (int i = 1; i < 4; ++i) vperm::Store(out + 16 * i, vperm::Xor(b[i], c[i - 1]));
        prev = c[3];
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        const V c = vperm::Load(in);
        V b[1] = {c};
        Rounds<true, 1>(k, s.dec, s.rounds, b);
        vperm::Store(out, vperm::Xor(b[0], prev));
        prev = c;
    }
    vperm::Store(iv, prev);
}

inline void EcbEnc(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { Ecb<false>(s, in, out, n); }
inline void EcbDec(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { Ecb<true>(s, in, out, n); }

inline bool Expand(const uint8_t* key, size_t len, Schedule& s) {
    return ExpandKey(vperm::SubWord<sboxmath::kAesVperm>, key, len, s);
}

}  // namespace vperm_aes
}  // namespace aes_impl
