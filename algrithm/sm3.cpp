/*
 * Computes SM3 digests and HMAC-SM3 through a streaming context, with the block compression chosen
 * at run time. sm3_starts loads the initial value, and sm3_update buffers partial blocks in the
 * context and hands whole 64-byte blocks to the path returned by Paths(). sm3_finish feeds the
 * padding and the bit length back through sm3_update. The HMAC functions run that sequence twice,
 * over the ipad block and the message and then over the opad block and the inner digest, keeping
 * both pads in the same context. The processor-specific paths are handed to ImplPaths with a
 * self-test that compares them against CompressPortable.
 */
#include "algrithm/sm3.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "algrithm/sm3_impl.h"
#include "algrithm/sm3_rounds.h"
#include "util/Endian.h"
#include "util/SecureMemory.h"

namespace sm3_impl {
namespace {

// The message word that round j + 4 needs is expanded in round j, so that the expansion fills
// the gaps of the rounds' dependency chain instead of running as a separate pass.
// w is a window of the last 16 message words: w[j & 15] holds W[j] until W[j + 16] replaces it.
#define SM3_EXPAND(j) \
    w[(j)&15] =       \
        P1(w[(j)&15] ^ w[((j)-9) & 15] ^ Rotl(w[((j)-3) & 15], 15)) ^ Rotl(w[((j)-13) & 15], 7) ^ w[((j)-6) & 15]
// WPJ needs W[j + 4], so that word is expanded before round j. Its slot held W[j - 12], which is
// no longer needed. Words 0-15 come from the block, and round 63 needs nothing past W[67], hence
// the 16..67 bounds.
#define SM3_ROUND_PORTABLE(A, B, C, D, E, F, G, H, j, FF, GG)                                   \
    do {                                                                                        \
        if ((j) + 4 >= 16 && (j) + 4 < 68) SM3_EXPAND((j) + 4);                                 \
        SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG, w[(j)&15], w[(j)&15] ^ w[((j) + 4) & 15]); \
    } while (0)

}  // namespace

// blocks = 0 leaves state untouched. SM3 feeds the chaining value forward by XOR, not by addition.
void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
    uint32_t w[16];
    for (; blocks > 0; --blocks, data += 64) {
        for (int j = 0; j < 16; ++j) w[j] = LoadBE32(data + 4 * j);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Each SM3_ROUND4 returns the roles to a..h, so after the 64 rounds a..h line up with
        // state[0..7] again.
        SM3_ROUNDS64(SM3_ROUND_PORTABLE);
        state[0] ^= a;
        state[1] ^= b;
        state[2] ^= c;
        state[3] ^= d;
        state[4] ^= e;
        state[5] ^= f;
        state[6] ^= g;
        state[7] ^= h;
    }
}

namespace {

bool Always() { return true; }
const Impl kPortable = {"portable", Always, CompressPortable};

// A path joins only when the processor offers its instructions and it agrees with the
// portable code over a few blocks.
bool PassesSelfTest(const Impl& impl) {
    uint8_t data[64 * 5];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    // Both runs start from the same arbitrary chaining value, so the comparison needs no IV.
    uint32_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8}, got[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CompressPortable(want, data, 5);
    impl.compress(got, data, 5);
    return std::memcmp(want, got, sizeof want) == 0;
}

IMPL_PATHS_CONSTINIT ImplPaths<Impl> g_paths(kPortable, kArchImpls, kArchImplCount, PassesSelfTest);

}  // namespace

ImplPaths<Impl>& Paths() { return g_paths; }

}  // namespace sm3_impl

namespace {

constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

}  // namespace

// Only the count and the chaining value are reset; the buffer is overwritten before it is read,
// and the HMAC pads survive the restarts in sm3_hmac_starts and sm3_hmac_finish.
void sm3_starts(sm3_context* ctx) {
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    std::memcpy(ctx->state, kIv, sizeof kIv);
}

// total is a 64-bit byte count held as two words. A carry shows as wraparound: 0xFFFFFFF0 + 0x20
// leaves total[0] = 0x10, which is below 0x20, so total[1] is incremented.
void sm3_update(sm3_context* ctx, const unsigned char* input, int ilen) {
    if (ilen <= 0) return;
    size_t left = ctx->total[0] & 63;
    size_t len = static_cast<size_t>(ilen);
    ctx->total[0] += static_cast<uint32_t>(ilen);
    if (ctx->total[0] < static_cast<uint32_t>(ilen)) ctx->total[1]++;

    const auto compress = sm3_impl::Paths().Active().compress;
    // The buffered block is completed first. With left = 60 and len = 10, 4 bytes complete and
    // compress it, and the other 6 reach the buffer start below.
    if (left) {
        size_t fill = 64 - left;
        if (len < fill) {
            std::memcpy(ctx->buffer + left, input, len);
            return;
        }
        std::memcpy(ctx->buffer + left, input, fill);
        compress(ctx->state, ctx->buffer, 1);
        input += fill;
        len -= fill;
    }
    // Whole blocks are compressed directly from input without copying.
    if (len >= 64) {
        compress(ctx->state, input, len / 64);
        input += len & ~size_t(63);
        len &= 63;
    }
    if (len) std::memcpy(ctx->buffer, input, len);
}

void sm3_finish(sm3_context* ctx, unsigned char output[32]) {
    static const unsigned char kPadding[64] = {0x80};
    // Bit count = bytes × 8 over 64 bits; the top three bits of total[0] move into high. It is
    // taken before the padding updates below change total.
    const uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
    const uint32_t low = ctx->total[0] << 3;
    unsigned char bits[8];
    StoreBE32(bits, high);
    StoreBE32(bits + 4, low);
    const uint32_t last = ctx->total[0] & 63;
    // Pads to 56 mod 64, leaving room for the 8 length bytes. last = 60 gives 60 bytes (120 in
    // all); last = 56 gives the 64 bytes kPadding holds.
    const int padn = static_cast<int>(last < 56 ? 56 - last : 120 - last);
    sm3_update(ctx, kPadding, padn);
    sm3_update(ctx, bits, 8);
    for (int i = 0; i < 8; ++i) StoreBE32(output + 4 * i, ctx->state[i]);
}

void sm3(const unsigned char* input, int ilen, unsigned char output[32]) {
    sm3_context ctx;
    sm3_starts(&ctx);
    sm3_update(&ctx, input, ilen);
    sm3_finish(&ctx, output);
    SecureWipe(&ctx, sizeof ctx);
}

int sm3_file(const char* path, unsigned char output[32]) {
    if (!path) return 1;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    sm3_context ctx;
    sm3_starts(&ctx);
    unsigned char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) sm3_update(&ctx, buf, static_cast<int>(n));
    sm3_finish(&ctx, output);
    SecureWipe(&ctx, sizeof ctx);
    SecureWipe(buf, sizeof buf);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? 2 : 0;
}

void sm3_hmac_starts(sm3_context* ctx, const unsigned char* key, int keylen) {
    unsigned char digest[32];
    // Keys longer than the 64-byte block are replaced by their digest; a keylen of 0 or less
    // leaves both pads as plain constants.
    if (keylen > 64) {
        sm3(key, keylen, digest);
        key = digest;
        keylen = 32;
    }
    std::memset(ctx->ipad, 0x36, 64);
    std::memset(ctx->opad, 0x5C, 64);
    for (int i = 0; i < keylen; ++i) {
        ctx->ipad[i] ^= key[i];
        ctx->opad[i] ^= key[i];
    }
    sm3_starts(ctx);
    sm3_update(ctx, ctx->ipad, 64);
    SecureWipe(digest, sizeof digest);
}

void sm3_hmac_update(sm3_context* ctx, const unsigned char* input, int ilen) { sm3_update(ctx, input, ilen); }

void sm3_hmac_finish(sm3_context* ctx, unsigned char output[32]) {
    unsigned char inner[32];
    sm3_finish(ctx, inner);
    // The context restarts for the outer hash; ipad and opad survive because sm3_starts does not
    // touch them.
    sm3_starts(ctx);
    sm3_update(ctx, ctx->opad, 64);
    sm3_update(ctx, inner, 32);
    sm3_finish(ctx, output);
    SecureWipe(inner, sizeof inner);
}

void sm3_hmac(const unsigned char* key, int keylen, const unsigned char* input, int ilen, unsigned char output[32]) {
    sm3_context ctx;
    sm3_hmac_starts(&ctx, key, keylen);
    sm3_hmac_update(&ctx, input, ilen);
    sm3_hmac_finish(&ctx, output);
    SecureWipe(&ctx, sizeof ctx);
}
