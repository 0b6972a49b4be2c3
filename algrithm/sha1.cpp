/*
 * Computes SHA-1 incrementally over a caller-allocated tagSHA_CTX. Update keeps partial input in
 * buffer and passes whole 64-byte blocks to hashpath::Sha1Blocks. Final pads the message, appends
 * its bit length and writes the chaining words big-endian. How full buffer is comes from the byte
 * count in lengthHigh:lengthLow, so no separate fill counter is kept.
 */
#include "algrithm/sha1.h"

#include <cstring>

#include "algrithm/byte_order.h"
#include "algrithm/hash_dispatch.h"
#include "util/SecureMemory.h"

namespace {

// Leaves buffer as it is; its old bytes are not read again, because the fill level comes from the
// length this zeroes.
void Sha1Start(tagSHA_CTX* ctx) {
    ctx->H[0] = 0x67452301u;
    ctx->H[1] = 0xEFCDAB89u;
    ctx->H[2] = 0x98BADCFEu;
    ctx->H[3] = 0x10325476u;
    ctx->H[4] = 0xC3D2E1F0u;
    ctx->lengthHigh = 0;
    ctx->lengthLow = 0;
}

uint64_t Sha1Length(const tagSHA_CTX* ctx) { return (uint64_t{ctx->lengthHigh} << 32) | ctx->lengthLow; }

}  // namespace

void A_SHAInit(tagSHA_CTX* ctx) {
    if (ctx) Sha1Start(ctx);
}

void A_SHAUpdate(tagSHA_CTX* ctx, const unsigned char* data, unsigned int len) {
    if (!ctx || !data || len == 0) return;
    const uint64_t before = Sha1Length(ctx);
    const uint64_t after = before + len;
    ctx->lengthHigh = static_cast<uint32_t>(after >> 32);
    ctx->lengthLow = static_cast<uint32_t>(after);

    // Bytes already waiting in buffer. For example, with 60 buffered and len 10, the first 4 bytes
    // close that block, which is compressed, and the other 6 are kept at the start of buffer.
    size_t used = static_cast<size_t>(before & 63);
    size_t left = len;
    if (used) {
        size_t take = 64 - used;
        if (take > left) take = left;
        std::memcpy(ctx->buffer + used, data, take);
        data += take;
        left -= take;
        if (used + take < 64) return;
        hashpath::Sha1Blocks(ctx->H, ctx->buffer, 1);
    }
    const size_t blocks = left / 64;
    hashpath::Sha1Blocks(ctx->H, data, blocks);
    data += blocks * 64;
    left -= blocks * 64;
    if (left) std::memcpy(ctx->buffer, data, left);
}

void A_SHAFinal(tagSHA_CTX* ctx, unsigned int out[5]) {
    if (!ctx) return;
    const uint64_t bits = Sha1Length(ctx) << 3;
    size_t used = static_cast<size_t>(ctx->lengthLow & 63);
    ctx->buffer[used++] = 0x80;
    // No room is left for the 8-byte length. With 56 bytes buffered, the 0x80 makes used 57, so
    // this block is zero-filled and compressed, and the length goes into a fresh block.
    if (used > 56) {
        std::memset(ctx->buffer + used, 0, 64 - used);
        hashpath::Sha1Blocks(ctx->H, ctx->buffer, 1);
        used = 0;
    }
    std::memset(ctx->buffer + used, 0, 56 - used);
    byteorder::StoreBe64(ctx->buffer + 56, bits);
    hashpath::Sha1Blocks(ctx->H, ctx->buffer, 1);

    if (out) {
        auto* bytes = reinterpret_cast<uint8_t*>(out);
        for (int i = 0; i < 5; ++i) byteorder::StoreBe32(bytes + 4 * i, ctx->H[i]);
    }
    // The message may be a secret (a PIN hashed into a key): leave none of it behind.
    SecureWipe(ctx->buffer, sizeof(ctx->buffer));
    Sha1Start(ctx);
}
