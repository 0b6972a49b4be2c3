#pragma once
// Internal: the S-boxes of AES and SM4 worked out at compile time from the field arithmetic they
// are made of, for the code paths that compute them instead of looking them up (a look-up at an
// address made from key or data bytes is a cache-timing exposure).
//
// Both S-boxes are an affine map, the inversion in GF(2^8) and another affine map. AES inverts in
// the field with the polynomial x^8+x^4+x^3+x+1; SM4 in the one with x^8+x^7+x^6+x^5+x^4+x^2+1,
// which a linear map (x -> beta, beta a root of SM4's polynomial in the AES field) carries onto
// the AES field. So every S-box here is Out(inv(In(x))) with inv in the AES field:
//   AES S-box          In = identity,                  Out = the AES affine map
//   AES inverse S-box  In = the inverse AES affine,    Out = identity
//   SM4 S-box          In = phi(A x + C),              Out = A phi^-1(y) + C
// where S_SM4(x) = A inv_SM4(A x + C) + C (A the circulant of rows 11100101..., C = 0xd3; bits
// least significant first).
//
// Two computations use these maps:
// - Bit-sliced circuits (the portable paths): the AES S-box circuit of Boyar and Peralta, with
//   SM4 as Out' o S_AES o In (Out' = Out o AES-affine^-1, both affine maps applied to bit planes).
// - Vector permutes (the SSSE3 and NEON paths): GF(2^8) is GF(16)[w]/(w^2 + a w + a) with GF(16)
//   the subfield of the AES field, a byte x = i w + k with nibbles i, k. Its norm is
//   D = a i^2 + a i k + k^2 and x^-1 = (i w' + k) / D; with j = i + k,
//     io = j + 1 / (1/i + a/k) = D / (k + a i),   jo = i + 1 / (1/j + a/k) = D / (k + a j),
//   whose inverses are GF(16)-linear coordinates of x^-1 (M. Hamburg, "Accelerating AES with
//   vector permute instructions", CHES 2009). Each step is a 16-entry table look-up on a nibble,
//   which one byte-permute instruction does for 16 bytes at once. A division by zero gives 0x80,
//   which the permute instructions turn into 0 at the next look-up, so 0 needs no special case.
#include <array>
#include <cstdint>

namespace sboxmath {

// y = xor of col[j] over the set bits j of x, xor c.
struct Affine {
    uint8_t col[8];
    uint8_t c;
};

constexpr uint8_t Apply(const Affine& a, uint8_t x) {
    uint8_t y = a.c;
    for (int j = 0; j < 8; ++j)
        if ((x >> j) & 1) y = static_cast<uint8_t>(y ^ a.col[j]);
    return y;
}

// f o g.
constexpr Affine Compose(const Affine& f, const Affine& g) {
    Affine r{};
    const uint8_t base = Apply(f, g.c);
    for (int j = 0; j < 8; ++j)
        r.col[j] = static_cast<uint8_t>(Apply(f, Apply(g, static_cast<uint8_t>(1 << j))) ^ base);
    r.c = base;
    return r;
}

// The inverse of an invertible affine map f(x) = L x ^ c: L^-1 y ^ L^-1 c, L^-1 found column by
// column by search.
constexpr Affine Inverse(const Affine& f) {
    Affine r{};
    for (int j = 0; j < 8; ++j)
        for (int x = 0; x < 256; ++x)
            if ((Apply(f, static_cast<uint8_t>(x)) ^ f.c) == (1 << j)) r.col[j] = static_cast<uint8_t>(x);
    for (int j = 0; j < 8; ++j)
        if ((f.c >> j) & 1) r.c = static_cast<uint8_t>(r.c ^ r.col[j]);
    return r;
}

// Multiplication in the AES field.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if ((b >> i) & 1) r = static_cast<uint8_t>(r ^ a);
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    }
    return r;
}

// Powers of the generator 3 and their logarithms, for inverses.
struct LogTables {
    uint8_t exp[256];
    uint8_t log[256];
};
constexpr LogTables MakeLogTables() {
    LogTables t{};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        t.exp[i] = x;
        t.log[x] = static_cast<uint8_t>(i);
        x = Mul(x, 3);
    }
    t.exp[255] = 1;
    return t;
}
constexpr LogTables kLogTables = MakeLogTables();

// The inverse in the AES field, 0 for 0.
constexpr uint8_t Inv(uint8_t a) { return a ? kLogTables.exp[(255 - kLogTables.log[a]) % 255] : 0; }

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// The AES affine map b ^ rotl(b, 1..4) ^ 0x63.
constexpr Affine MakeAesAffine() {
    Affine a{};
    for (int j = 0; j < 8; ++j) {
        const uint8_t b = static_cast<uint8_t>(1 << j);
        a.col[j] = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4));
    }
    a.c = 0x63;
    return a;
}
constexpr Affine kAesAffine = MakeAesAffine();
constexpr Affine kIdentity = {{1, 2, 4, 8, 16, 32, 64, 128}, 0};

constexpr uint8_t AesSbox(uint8_t x) { return Apply(kAesAffine, Inv(x)); }

// SM4's affine map A x + C: row i of A gives output bit i, its characters the input bits 0..7.
constexpr Affine MakeSm4Affine() {
    const char* rows[8] = {"11100101", "11110010", "01111001", "10111100",
                           "01011110", "00101111", "10010111", "11001011"};
    Affine a{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if (rows[i][j] == '1') a.col[j] = static_cast<uint8_t>(a.col[j] | (1 << i));
    a.c = 0xd3;
    return a;
}
constexpr Affine kSm4Affine = MakeSm4Affine();

// phi: SM4's field onto the AES field, x -> beta for the first root beta of SM4's polynomial.
constexpr Affine MakePhi() {
    uint8_t beta = 0;
    for (int z = 2; z < 256 && !beta; ++z) {
        uint8_t v = 0;  // Horner over the coefficients of x^8+x^7+x^6+x^5+x^4+x^2+1
        for (int t = 8; t >= 0; --t) v = static_cast<uint8_t>(Mul(v, static_cast<uint8_t>(z)) ^ ((0x1f5 >> t) & 1));
        if (v == 0) beta = static_cast<uint8_t>(z);
    }
    Affine a{};
    uint8_t p = 1;
    for (int j = 0; j < 8; ++j) {
        a.col[j] = p;
        p = Mul(p, beta);
    }
    a.c = 0;
    return a;
}
constexpr Affine kPhi = MakePhi();

// The maps around the AES field's inversion for each S-box.
constexpr Affine kSm4In = Compose(kPhi, kSm4Affine);
constexpr Affine kSm4Out = Compose(kSm4Affine, Inverse(kPhi));
constexpr Affine kAesInvAffine = Inverse(kAesAffine);

// The bit-sliced circuits compute S_AES; these wrap it into the other S-boxes:
// S_SM4 = kSm4AfterAes o S_AES o kSm4In, S_AES^-1 = kAesInvAffine o S_AES o kAesInvAffine.
constexpr Affine kSm4AfterAes = Compose(kSm4Out, kAesInvAffine);

// The nibble tables of one S-box's vector-permute form, 16 bytes each.
struct VpermTables {
    uint8_t inLo[16];   // the coordinates (i << 4 | k) of In(x) for the low nibble of x, In's constant in
    uint8_t inHi[16];   // ... for the high nibble, linear part only
    uint8_t inv[16];    // 1/n in GF(16), 0x80 for 0
    uint8_t aInv[16];   // a/n, 0x80 for 0
    uint8_t outIo[16];  // Out's linear part of the coordinate 1/io of x^-1
    uint8_t outJo[16];  // ... of 1/jo
    uint8_t outConst;   // Out's constant
    // For one block at a time, where the steps' latency counts: i, k and j = i ^ k straight from
    // the nibbles of x (In's constant in the low tables), and 2 times the output tables (MixColumns
    // folded into the look-ups).
    uint8_t iLo[16], iHi[16], kLo[16], kHi[16], jLo[16], jHi[16];
    uint8_t outIo2[16], outJo2[16];
};

// GF(16) inside the AES field: the elements with z^16 = z.
constexpr bool InSubfield(uint8_t z) {
    uint8_t p = z;
    for (int i = 0; i < 4; ++i) p = Mul(p, p);
    return p == z;
}

// The representation: a, w and a basis of GF(16) over GF(2) for the nibbles.
struct Tower {
    uint8_t a = 0, w = 0;
    uint8_t basis[4] = {};
    constexpr uint8_t Elem(int n) const {
        uint8_t e = 0;
        for (int t = 0; t < 4; ++t)
            if ((n >> t) & 1) e = static_cast<uint8_t>(e ^ basis[t]);
        return e;
    }
    constexpr int Nibble(uint8_t e) const {
        for (int n = 0; n < 16; ++n)
            if (Elem(n) == e) return n;
        return -1;
    }
};

constexpr Tower MakeTower() {
    Tower t{};
    // a with z^2 + a z + a irreducible over GF(16): the GF(16)/GF(2) trace of 1/a is 1.
    for (int z = 1; z < 256 && !t.a; ++z) {
        const uint8_t c = static_cast<uint8_t>(z);
        if (!InSubfield(c)) continue;
        const uint8_t y = Inv(c);
        const uint8_t y2 = Mul(y, y), y4 = Mul(y2, y2), y8 = Mul(y4, y4);
        if ((y ^ y2 ^ y4 ^ y8) == 1) t.a = c;
    }
    for (int z = 2; z < 256 && !t.w; ++z) {
        const uint8_t c = static_cast<uint8_t>(z);
        if (!InSubfield(c) && (Mul(c, c) ^ Mul(t.a, c) ^ t.a) == 0) t.w = c;
    }
    // Basis: subfield elements taken greedily while they add to the span.
    int size = 0;
    for (int z = 1; z < 256 && size < 4; ++z) {
        const uint8_t c = static_cast<uint8_t>(z);
        if (!InSubfield(c)) continue;
        bool spanned = false;
        for (int n = 0; n < (1 << size); ++n) {
            uint8_t e = 0;
            for (int k = 0; k < size; ++k)
                if ((n >> k) & 1) e = static_cast<uint8_t>(e ^ t.basis[k]);
            spanned = spanned || e == c;
        }
        if (!spanned) t.basis[size++] = c;
    }
    return t;
}
constexpr Tower kTower = MakeTower();

// The coordinates of x as (i << 4 | k) with x = i w + k: linear in x.
constexpr uint8_t Coordinates(uint8_t x) {
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 16; ++k)
            if ((Mul(kTower.Elem(i), kTower.w) ^ kTower.Elem(k)) == x) return static_cast<uint8_t>(i << 4 | k);
    return 0;
}

constexpr VpermTables MakeVpermTables(const Affine& in, const Affine& out) {
    VpermTables t{};
    const uint8_t a = kTower.a, w = kTower.w, ia = Inv(a);
    // x^-1 = u gamma + v delta for u = 1/io and v = 1/jo.
    const uint8_t gamma = static_cast<uint8_t>(1 ^ Mul(w, static_cast<uint8_t>(ia ^ Mul(ia, ia))));
    const uint8_t delta = Mul(w, Mul(ia, ia));
    const uint8_t in0 = Coordinates(Apply(in, 0));
    for (int n = 0; n < 16; ++n) {
        t.inLo[n] = Coordinates(Apply(in, static_cast<uint8_t>(n)));
        t.inHi[n] = static_cast<uint8_t>(Coordinates(Apply(in, static_cast<uint8_t>(n << 4))) ^ in0);
        const uint8_t e = kTower.Elem(n);
        t.inv[n] = n ? static_cast<uint8_t>(kTower.Nibble(Inv(e))) : 0x80;
        t.aInv[n] = n ? static_cast<uint8_t>(kTower.Nibble(Mul(a, Inv(e)))) : 0x80;
        t.outIo[n] = n ? static_cast<uint8_t>(Apply(out, Mul(gamma, Inv(e))) ^ out.c) : 0;
        t.outJo[n] = n ? static_cast<uint8_t>(Apply(out, Mul(delta, Inv(e))) ^ out.c) : 0;
        t.outIo2[n] = Mul(2, t.outIo[n]);
        t.outJo2[n] = Mul(2, t.outJo[n]);
    }
    for (int n = 0; n < 16; ++n) {
        t.iLo[n] = t.inLo[n] >> 4;
        t.iHi[n] = t.inHi[n] >> 4;
        t.kLo[n] = t.inLo[n] & 15;
        t.kHi[n] = t.inHi[n] & 15;
        t.jLo[n] = static_cast<uint8_t>(t.iLo[n] ^ t.kLo[n]);
        t.jHi[n] = static_cast<uint8_t>(t.iHi[n] ^ t.kHi[n]);
    }
    t.outConst = out.c;
    return t;
}

// One byte through the vector-permute steps, as the instructions do them (an index with its top
// bit set gives 0): the compile-time check of the tables.
constexpr uint8_t Look(const uint8_t* table, uint8_t index) { return (index & 0x80) ? 0 : table[index & 15]; }
constexpr uint8_t VpermSbox(const VpermTables& t, uint8_t x) {
    const uint8_t v = static_cast<uint8_t>(t.inLo[x & 15] ^ t.inHi[x >> 4]);
    const uint8_t k = v & 15, i = v >> 4, j = i ^ k;
    const uint8_t ak = Look(t.aInv, k);
    const uint8_t io = static_cast<uint8_t>(Look(t.inv, static_cast<uint8_t>(Look(t.inv, i) ^ ak)) ^ j);
    const uint8_t jo = static_cast<uint8_t>(Look(t.inv, static_cast<uint8_t>(Look(t.inv, j) ^ ak)) ^ i);
    return static_cast<uint8_t>(Look(t.outIo, io) ^ Look(t.outJo, jo) ^ t.outConst);
}

constexpr VpermTables kAesVperm = MakeVpermTables(kIdentity, kAesAffine);
constexpr VpermTables kAesInvVperm = MakeVpermTables(kAesInvAffine, kIdentity);
constexpr VpermTables kSm4Vperm = MakeVpermTables(kSm4In, kSm4Out);

}  // namespace sboxmath
