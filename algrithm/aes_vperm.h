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
    uint8_t shiftRot[4][16];  // ShiftRows, then row r of each column taking row r + k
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
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) p.shiftRot[k][4 * c + r] = p.shiftRows[4 * c + (r + k) % 4];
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

// One block enciphered with the least latency a round (CBC encryption is one chain): MixColumns
// is folded into the S-box's output look-ups, each round's result being the sum of byte permutes
// of S(x) and 2 S(x) and the round key, b_r = 2 s_r + 2 s_r+1 + s_r+1 + s_r+2 + s_r+3 over the
// shifted rows. S's constant goes with the key: MixColumns leaves a constant of every byte as it
// is.
struct OneBlock {
    vperm::SboxOne sbox;
    V p0, p1, p2, p3, c;
    VPERM_TGT OneBlock()
        : sbox(sboxmath::kAesVperm),
          p0(vperm::Load(kPermutes.shiftRot[0])),
          p1(vperm::Load(kPermutes.shiftRot[1])),
          p2(vperm::Load(kPermutes.shiftRot[2])),
          p3(vperm::Load(kPermutes.shiftRot[3])),
          c(vperm::Splat8(sboxmath::kAesVperm.outConst)) {}
};

VPERM_TGT inline V EncryptOne(const OneBlock& k, const uint8_t* keys, unsigned rounds, V b) {
    using vperm::Look;
    using vperm::Xor;
    b = Xor(b, vperm::Load(keys));
    for (unsigned r = 1; r <= rounds; ++r) {
        V io, jo;
        vperm::Inverse(k.sbox, b, io, jo);
        const V u = Xor(Look(k.sbox.outIo, io), Look(k.sbox.outJo, jo));
        const V key = Xor(vperm::Load(keys + 16 * r), k.c);
        if (r == rounds) return Xor(Look(u, k.p0), key);
        const V u2 = Xor(Look(k.sbox.outIo2, io), Look(k.sbox.outJo2, jo));
        b = Xor(Xor(Xor(Look(u2, k.p0), Look(u2, k.p1)), Xor(Look(u, k.p1), Look(u, k.p2))), Xor(Look(u, k.p3), key));
    }
    return b;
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
    if (!kDecrypt && blocks) {
        const OneBlock one;
        for (; blocks; --blocks, in += 16, out += 16)
            vperm::Store(out, EncryptOne(one, keys, s.rounds, vperm::Load(in)));
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        V b[1] = {vperm::Load(in)};
        Rounds<kDecrypt, 1>(k, keys, s.rounds, b);
        vperm::Store(out, b[0]);
    }
}

VPERM_TGT inline void CbcEnc(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    const OneBlock k;
    V chain = vperm::Load(iv);
    for (; blocks; --blocks, in += 16, out += 16) {
        chain = EncryptOne(k, s.enc, s.rounds, vperm::Xor(chain, vperm::Load(in)));
        vperm::Store(out, chain);
    }
    vperm::Store(iv, chain);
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
