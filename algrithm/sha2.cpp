/*
 * Implements SHA-256, SHA-384 and SHA-512 over caller-allocated contexts and hands compression to
 * hashpath::Sha256Blocks and Sha512Blocks. Update fills buffer to a whole block, sends further
 * whole blocks straight from the caller's data and keeps the tail. The bit count is the only
 * record of how full buffer is. SHA-384 reuses the SHA-512 context, Update, padding and finishing
 * with its own starting words and a six-word digest. Final and End wipe the context, so it must be
 * initialised again before reuse.
 */
#include "algrithm/sha2.h"

#include <cstring>

#include "algrithm/byte_order.h"
#include "algrithm/hash_dispatch.h"
#include "util/SecureMemory.h"

namespace {

const uint32_t kSha256Init[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
// SHA-384 differs from SHA-512 only in these starting words and in how many state words are
// written out.
const uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                 0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const uint64_t kSha512Init[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                 0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Lower-case hex of n bytes and a NUL; returns the address of the NUL.
char* HexOut(const uint8_t* digest, size_t n, char* buffer) {
    // Each byte yields two characters, high nibble first, so buffer needs 2 * n + 1 bytes: 32
    // digest bytes give 64 characters and the NUL.
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        *buffer++ = kDigits[digest[i] >> 4];
        *buffer++ = kDigits[digest[i] & 15];
    }
    *buffer = '\0';
    return buffer;
}

void Sha512Start(SHA512_CTX* ctx, const uint64_t* iv) {
    std::memcpy(ctx->state, iv, sizeof(ctx->state));
    ctx->bitcount[0] = ctx->bitcount[1] = 0;
    // Clears buffer too, so no byte of an earlier message remains after Init.
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

}  // namespace

// ---- SHA-256 ----

int SHA256_Init(SHA256_CTX* ctx) {
    if (!ctx) return 0;
    std::memcpy(ctx->state, kSha256Init, sizeof(ctx->state));
    ctx->bitcount = 0;
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
    return 1;
}

int SHA256_Update(SHA256_CTX* ctx, const uint8_t* data, size_t len) {
    if (!ctx) return 0;
    if (len == 0) return 1;
    if (!data) return 0;
    // Read before the count grows. For example, 70 bytes hashed so far leave 6 in buffer; a
    // 100-byte update then uses 58 bytes to close that block, compresses it and keeps the
    // remaining 42 at the start of buffer.
    size_t used = static_cast<size_t>((ctx->bitcount >> 3) % SHA256_BLOCK_LENGTH);
    ctx->bitcount += static_cast<uint64_t>(len) << 3;
    if (used) {
        size_t take = SHA256_BLOCK_LENGTH - used;
        if (take > len) take = len;
        std::memcpy(ctx->buffer + used, data, take);
        data += take;
        len -= take;
        // The input ran out before the block was full, so nothing is compressed yet.
        if (used + take < SHA256_BLOCK_LENGTH) return 1;
        hashpath::Sha256Blocks(ctx->state, ctx->buffer, 1);
    }
    const size_t blocks = len / SHA256_BLOCK_LENGTH;
    hashpath::Sha256Blocks(ctx->state, data, blocks);
    data += blocks * SHA256_BLOCK_LENGTH;
    len -= blocks * SHA256_BLOCK_LENGTH;
    if (len) std::memcpy(ctx->buffer, data, len);
    return 1;
}

// Changes only state; bitcount and buffer keep whatever Update left in them.
void SHA256_Transform(SHA256_CTX* ctx, const uint8_t block[SHA256_BLOCK_LENGTH]) {
    if (ctx && block) hashpath::Sha256Blocks(ctx->state, block, 1);
}

int SHA256_Final(uint8_t digest[SHA256_DIGEST_LENGTH], SHA256_CTX* ctx) {
    if (!ctx) return 0;
    if (digest) {
        size_t used = static_cast<size_t>((ctx->bitcount >> 3) % SHA256_BLOCK_LENGTH);
        ctx->buffer[used++] = 0x80;
        // Fewer than 8 bytes remain after the 0x80 for the bit length. With 56 bytes buffered,
        // used becomes 57, so this block is finished with zeros and the length goes into an extra
        // block.
        if (used > SHA256_BLOCK_LENGTH - 8) {
            std::memset(ctx->buffer + used, 0, SHA256_BLOCK_LENGTH - used);
            hashpath::Sha256Blocks(ctx->state, ctx->buffer, 1);
            used = 0;
        }
        std::memset(ctx->buffer + used, 0, SHA256_BLOCK_LENGTH - 8 - used);
        byteorder::StoreBe64(ctx->buffer + SHA256_BLOCK_LENGTH - 8, ctx->bitcount);
        hashpath::Sha256Blocks(ctx->state, ctx->buffer, 1);
        for (int i = 0; i < 8; ++i) byteorder::StoreBe32(digest + 4 * i, ctx->state[i]);
    }
    // Wiped even when digest is null, so a refused Final still ends the context.
    SecureWipe(ctx, sizeof(*ctx));
    return digest ? 1 : 0;
}

char* SHA256_End(SHA256_CTX* ctx, char buffer[SHA256_DIGEST_STRING_LENGTH]) {
    if (!ctx) return nullptr;
    // Without a buffer the context is wiped and no digest is computed.
    if (!buffer) {
        SecureWipe(ctx, sizeof(*ctx));
        return nullptr;
    }
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, ctx);
    char* end = HexOut(digest, sizeof(digest), buffer);
    // The binary digest on the stack is cleared once its hex copy exists.
    SecureWipe(digest, sizeof(digest));
    return end;
}

// Runs over a stack context that End wipes before returning, and returns End's pointer to the NUL
// of the text, or null when buffer is null.
char* SHA256_Data(const uint8_t* data, size_t len, char buffer[SHA256_DIGEST_STRING_LENGTH]) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data, len);
    return SHA256_End(&ctx, buffer);
}

// ---- SHA-512 and SHA-384 ----

int SHA512_Init(SHA512_CTX* ctx) {
    if (!ctx) return 0;
    Sha512Start(ctx, kSha512Init);
    return 1;
}

int SHA384_Init(SHA384_CTX* ctx) {
    if (!ctx) return 0;
    Sha512Start(ctx, kSha384Init);
    return 1;
}

int SHA512_Update(SHA512_CTX* ctx, const uint8_t* data, size_t len) {
    if (!ctx) return 0;
    if (len == 0) return 1;
    if (!data) return 0;
    // Only the low word is needed here, because 2^64 bits is a whole number of 1024-bit blocks.
    size_t used = static_cast<size_t>((ctx->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH);
    // 128-bit bit count: len * 8 may itself carry past 64 bits.
    const uint64_t addLow = static_cast<uint64_t>(len) << 3;
    // These are the bits of len shifted out of addLow: len 2^61 bytes gives addLow 0 and addHigh
    // 1.
    const uint64_t addHigh = static_cast<uint64_t>(len) >> 61;
    ctx->bitcount[0] += addLow;
    // A low word that wrapped is now smaller than the amount added to it, which signals the carry
    // into the high word.
    ctx->bitcount[1] += addHigh + (ctx->bitcount[0] < addLow ? 1 : 0);
    if (used) {
        size_t take = SHA512_BLOCK_LENGTH - used;
        if (take > len) take = len;
        std::memcpy(ctx->buffer + used, data, take);
        data += take;
        len -= take;
        if (used + take < SHA512_BLOCK_LENGTH) return 1;
        hashpath::Sha512Blocks(ctx->state, ctx->buffer, 1);
    }
    const size_t blocks = len / SHA512_BLOCK_LENGTH;
    hashpath::Sha512Blocks(ctx->state, data, blocks);
    data += blocks * SHA512_BLOCK_LENGTH;
    len -= blocks * SHA512_BLOCK_LENGTH;
    if (len) std::memcpy(ctx->buffer, data, len);
    return 1;
}

int SHA384_Update(SHA384_CTX* ctx, const uint8_t* data, size_t len) { return SHA512_Update(ctx, data, len); }

void SHA512_Transform(SHA512_CTX* ctx, const uint8_t block[SHA512_BLOCK_LENGTH]) {
    if (ctx && block) hashpath::Sha512Blocks(ctx->state, block, 1);
}

// Pads as SHA-256 does, but with a 16-byte length field holding the high word first. With 112 or
// more bytes buffered, the length moves to an extra block.
void SHA512_Last(SHA512_CTX* ctx) {
    if (!ctx) return;
    size_t used = static_cast<size_t>((ctx->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH);
    ctx->buffer[used++] = 0x80;
    if (used > SHA512_BLOCK_LENGTH - 16) {
        std::memset(ctx->buffer + used, 0, SHA512_BLOCK_LENGTH - used);
        hashpath::Sha512Blocks(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    std::memset(ctx->buffer + used, 0, SHA512_BLOCK_LENGTH - 16 - used);
    byteorder::StoreBe64(ctx->buffer + SHA512_BLOCK_LENGTH - 16, ctx->bitcount[1]);
    byteorder::StoreBe64(ctx->buffer + SHA512_BLOCK_LENGTH - 8, ctx->bitcount[0]);
    hashpath::Sha512Blocks(ctx->state, ctx->buffer, 1);
}

namespace {

// words is 8 for SHA-512 and 6 for SHA-384, whose digest is the first six state words.
int Sha512FinishInto(uint8_t* digest, size_t words, SHA512_CTX* ctx) {
    if (!ctx) return 0;
    if (digest) {
        SHA512_Last(ctx);
        for (size_t i = 0; i < words; ++i) byteorder::StoreBe64(digest + 8 * i, ctx->state[i]);
    }
    SecureWipe(ctx, sizeof(*ctx));
    return digest ? 1 : 0;
}

}  // namespace

int SHA512_Final(uint8_t digest[SHA512_DIGEST_LENGTH], SHA512_CTX* ctx) { return Sha512FinishInto(digest, 8, ctx); }

int SHA384_Final(uint8_t digest[SHA384_DIGEST_LENGTH], SHA384_CTX* ctx) { return Sha512FinishInto(digest, 6, ctx); }

char* SHA512_End(SHA512_CTX* ctx, char buffer[SHA512_DIGEST_STRING_LENGTH]) {
    if (!ctx) return nullptr;
    if (!buffer) {
        SecureWipe(ctx, sizeof(*ctx));
        return nullptr;
    }
    uint8_t digest[SHA512_DIGEST_LENGTH];
    SHA512_Final(digest, ctx);
    char* end = HexOut(digest, sizeof(digest), buffer);
    SecureWipe(digest, sizeof(digest));
    return end;
}

char* SHA384_End(SHA384_CTX* ctx, char buffer[SHA384_DIGEST_STRING_LENGTH]) {
    if (!ctx) return nullptr;
    if (!buffer) {
        SecureWipe(ctx, sizeof(*ctx));
        return nullptr;
    }
    uint8_t digest[SHA384_DIGEST_LENGTH];
    SHA384_Final(digest, ctx);
    char* end = HexOut(digest, sizeof(digest), buffer);
    SecureWipe(digest, sizeof(digest));
    return end;
}

char* SHA512_Data(const uint8_t* data, size_t len, char buffer[SHA512_DIGEST_STRING_LENGTH]) {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    SHA512_Update(&ctx, data, len);
    return SHA512_End(&ctx, buffer);
}

char* SHA384_Data(const uint8_t* data, size_t len, char buffer[SHA384_DIGEST_STRING_LENGTH]) {
    SHA384_CTX ctx;
    SHA384_Init(&ctx);
    SHA384_Update(&ctx, data, len);
    return SHA384_End(&ctx, buffer);
}
