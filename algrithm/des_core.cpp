/*
 * Implements DES on a 64-bit value whose bit 1 is the most significant. MakeRoundKeys derives
 * sixteen 48-bit round keys through PC-1, per-round rotations of two 28-bit halves, and PC-2.
 * Encrypt and Decrypt share Rounds and differ only in walking those keys forward or backward.
 * Rounds applies the initial permutation, sixteen Feistel rounds and the inverse permutation. The
 * merged S-box/P tables and the nibble tables for both permutations are built at compile time by
 * constexpr functions, so the work per block is table lookups.
 */
#include "algrithm/des_core.h"

#include <cstddef>

namespace descore {
namespace {

// Bit numbers below follow FIPS 46-3: bit 1 is the most significant bit of the block.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                             14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                             27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2,  8, 4, 6, 15, 11, 1, 10, 9, 3,  14, 5,  0, 12, 7, 1, 15, 13, 8, 10, 3,  7, 4,  12, 5,  6, 11, 0, 14, 9, 2,
     7,  11, 4, 1, 9, 12, 14, 2, 0,  6, 10, 13, 15, 3, 5,  8, 2, 1,  14, 7, 4,  10, 8, 13, 15, 12, 9, 0,  3, 5,  6, 11},
};

// Bit `pos` (1 = most significant) of a value `width` bits wide.
constexpr uint64_t Bit(uint64_t v, unsigned pos, unsigned width) { return (v >> (width - pos)) & 1; }

// Output bit j (1 = most significant of outBits) is input bit table[j - 1] of an inBits-wide value.
constexpr uint64_t Permute(uint64_t in, unsigned inBits, const uint8_t* table, unsigned outBits) {
    uint64_t out = 0;
    // The output is built from the top down: each step shifts the earlier bits left and appends
    // the chosen source bit, so table[0] ends as the most significant of outBits.
    for (unsigned j = 0; j < outBits; ++j) out = (out << 1) | Bit(in, table[j], inBits);
    return out;
}

// S-box i merged with P: index is the 6 bits entering the box, value the 32-bit round output
// those bits contribute after P.
struct SpTables {
    uint32_t t[8][64];
};
constexpr SpTables MakeSp() {
    SpTables sp{};
    for (unsigned box = 0; box < 8; ++box) {
        for (unsigned v = 0; v < 64; ++v) {
            // The row is the box input's outer bits and the column its middle four: v = 33
            // (100001) gives row 2 | 1 = 3 and column (33 >> 1) & 15 = 0.
            const unsigned row = ((v >> 4) & 2) | (v & 1);
            const unsigned col = (v >> 1) & 15;
            // Box 0's four output bits go to the top nibble of the 32-bit word (shift 28) and box
            // 7's to the bottom (shift 0), so P moves only that box's bits.
            const uint64_t placed = uint64_t{kS[box][row * 16 + col]} << (28 - 4 * box);
            sp.t[box][v] = static_cast<uint32_t>(Permute(placed, 32, kP, 32));
        }
    }
    return sp;
}

// A 64-bit permutation split into 16 lookups, one per input nibble.
struct NibbleTables {
    uint64_t t[16][16];
};
constexpr NibbleTables MakeNibbles(const uint8_t* table) {
    NibbleTables n{};
    for (unsigned outBit = 1; outBit <= 64; ++outBit) {
        const unsigned src = table[outBit - 1] - 1u;  // 0-based source bit from the top
        const unsigned nibble = src / 4;
        // Source bit 0 is the top bit of nibble 0, so 8 >> (src % 4) picks the bit inside its
        // nibble; for example, src 57 falls in nibble 14 with mask 4.
        const unsigned mask = 8u >> (src % 4);
        for (unsigned v = 0; v < 16; ++v)
            if (v & mask) n.t[nibble][v] |= uint64_t{1} << (64 - outBit);
    }
    return n;
}
struct InverseTable {
    uint8_t t[64];
};
constexpr InverseTable Inverse(const uint8_t* table) {
    InverseTable inv{};
    // Entry table[i] - 1 of the inverse gets i + 1, so a table followed by its inverse returns
    // every bit to its place; this is how kFP undoes kIP.
    for (unsigned i = 0; i < 64; ++i) inv.t[table[i] - 1] = static_cast<uint8_t>(i + 1);
    return inv;
}

constexpr SpTables kSp = MakeSp();
constexpr InverseTable kFP = Inverse(kIP);
constexpr NibbleTables kIpNibbles = MakeNibbles(kIP);
constexpr NibbleTables kFpNibbles = MakeNibbles(kFP.t);

uint64_t ApplyNibbles(const NibbleTables& n, uint64_t in) {
    uint64_t out = 0;
    // Each of the sixteen input nibbles, taken from the top, indexes its own table, and the
    // partial results are ORed together, since each output bit has a single source bit.
    for (unsigned i = 0; i < 16; ++i) out |= n.t[i][(in >> (60 - 4 * i)) & 15];
    return out;
}

uint32_t Feistel(uint32_t r, uint64_t k) {
    // E: the eight 6-bit groups are overlapping windows of R extended by its last bit in front
    // and its first bit behind (34 bits).
    const uint64_t rr = (uint64_t{r & 1} << 33) | (uint64_t{r} << 1) | (r >> 31);
    uint32_t out = 0;
    for (unsigned i = 0; i < 8; ++i) {
        // Group i is rr bits 33-4i down to 28-4i, which overlap each neighbour by two bits, XORed
        // with round-key bits 47-6i down to 42-6i; for i = 0 these are the top six of each.
        const unsigned six = static_cast<unsigned>(((rr >> (28 - 4 * i)) ^ (k >> (42 - 6 * i))) & 63);
        out |= kSp.t[i][six];
    }
    return out;
}

uint64_t Rounds(uint64_t block, const RoundKeys& keys, bool decrypt) {
    const uint64_t x = ApplyNibbles(kIpNibbles, block);
    uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
    for (int i = 0; i < 16; ++i) {
        // Decryption runs the same rounds with the keys in reverse, K16 first.
        const uint32_t t = l ^ Feistel(r, keys.k[decrypt ? 15 - i : i]);
        l = r;
        r = t;
    }
    // The halves enter the final permutation as R then L, which undoes the swap made in the last
    // round.
    return ApplyNibbles(kFpNibbles, (uint64_t{r} << 32) | l);
}

}  // namespace

void MakeRoundKeys(const uint8_t key[8], RoundKeys& out) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
    const uint64_t cd = Permute(k, 64, kPC1, 56);
    // The 56-bit PC-1 result splits into C (the top 28 bits) and D (the bottom 28).
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int i = 0; i < 16; ++i) {
        const unsigned s = kShifts[i];
        // Each 28-bit half rotates left by 1 or 2, and the mask drops the bits pushed past bit 27.
        // The sixteen shifts sum to 28, so C and D return to their start after round 16.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        out.k[i] = Permute((uint64_t{c} << 28) | d, 56, kPC2, 48);
    }
}

uint64_t Encrypt(uint64_t block, const RoundKeys& keys) { return Rounds(block, keys, false); }
uint64_t Decrypt(uint64_t block, const RoundKeys& keys) { return Rounds(block, keys, true); }

}  // namespace descore
