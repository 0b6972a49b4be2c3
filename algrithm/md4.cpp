/*
 * Computes MD4 over a byte stream. MD4Init loads the four starting words and clears the bit count.
 * MD4Update and MD4Final pass the context's count, state and buffer to the shared mdcommon
 * buffering and padding, with Md4Blocks as the block function, and MD4Final leaves the digest in
 * ctx->digest. Every function returns at once on a null context.
 */
#include "algrithm/md4.h"

#include "algrithm/byte_order.h"
#include "algrithm/md_common.h"

namespace {

using byteorder::LoadLe32;
using byteorder::Rol32;

// Takes c where b has a 1 bit and d where it has a 0 bit, written without a NOT.
#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The bitwise majority of b, c and d.
#define MD4_G(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD4_R1(a, b, c, d, k, s) a = Rol32(a + MD4_F(b, c, d) + X[k], s);
#define MD4_R2(a, b, c, d, k, s) a = Rol32(a + MD4_G(b, c, d) + X[k] + 0x5A827999u, s);
#define MD4_R3(a, b, c, d, k, s) a = Rol32(a + MD4_H(b, c, d) + X[k] + 0x6ED9EBA1u, s);

// MD4 compression (RFC 1320): three rounds of 16 steps. Nothing in the library hashes bulk data
// with MD4, so it has only this portable form.
void Md4Blocks(uint32_t* state, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t X[16];
        for (int i = 0; i < 16; ++i) X[i] = LoadLe32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        // Each pass of four steps shifts the roles of a, b, c and d by one place, so after four
        // steps they are back where they started.
        for (int i = 0; i < 16; i += 4) {
            MD4_R1(a, b, c, d, i, 3)
            MD4_R1(d, a, b, c, i + 1, 7)
            MD4_R1(c, d, a, b, i + 2, 11)
            MD4_R1(b, c, d, a, i + 3, 19)
        }
        // Round 2 takes the words by column: i, i+4, i+8, i+12.
        for (int i = 0; i < 4; ++i) {
            MD4_R2(a, b, c, d, i, 3)
            MD4_R2(d, a, b, c, i + 4, 5)
            MD4_R2(c, d, a, b, i + 8, 9)
            MD4_R2(b, c, d, a, i + 12, 13)
        }
        // Together with the offsets 8, 4 and 12 below, round 3 visits the words as 0, 8, 4, 12, 2,
        // 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15.
        static const int kOrder3[4] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i) {
            const int k = kOrder3[i];
            MD4_R3(a, b, c, d, k, 3)
            MD4_R3(d, a, b, c, k + 8, 9)
            MD4_R3(c, d, a, b, k + 4, 11)
            MD4_R3(b, c, d, a, k + 12, 15)
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

}  // namespace

void MD4Init(MD4_CTX* ctx) {
    if (!ctx) return;
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    ctx->count[0] = ctx->count[1] = 0;
}

void MD4Update(MD4_CTX* ctx, const unsigned char* data, unsigned int len) {
    // Null data or a zero length returns before the bit count changes.
    if (!ctx || !data || len == 0) return;
    mdcommon::Update(ctx->count, ctx->state, ctx->buffer, data, len, Md4Blocks);
}

void MD4Final(MD4_CTX* ctx) {
    if (!ctx) return;
    mdcommon::Final(ctx->count, ctx->state, ctx->buffer, ctx->digest, Md4Blocks);
}
