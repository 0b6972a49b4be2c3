/*
 * Computes MD5 through the shared mdcommon buffering with hashpath::Md5Blocks, so the digest is
 * the same whichever code path was chosen. HMAC-MD5 is built on it. HMACMD5Init hashes the padded
 * key into ctx->inner at once and keeps the outer pad for later. HMACMD5Update only feeds
 * ctx->inner. HMACMD5Final finishes the inner hash, then hashes the outer pad followed by the
 * inner digest in a fresh context.
 */
#include "algrithm/md5.h"

#include <cstring>

#include "algrithm/hash_dispatch.h"
#include "algrithm/md_common.h"
#include "util/SecureMemory.h"

void MD5Init(MD5_CTX* ctx) {
    if (!ctx) return;
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
}

void MD5Update(MD5_CTX* ctx, const unsigned char* data, unsigned int len) {
    if (!ctx || !data || len == 0) return;
    mdcommon::Update(ctx->count, ctx->state, ctx->buffer, data, len, hashpath::Md5Blocks);
}

void MD5Final(MD5_CTX* ctx) {
    if (!ctx) return;
    mdcommon::Final(ctx->count, ctx->state, ctx->buffer, ctx->digest, hashpath::Md5Blocks);
}

void HMACMD5Init(HMAC_MD5_CTX* ctx, const unsigned char* key, unsigned int keyLen) {
    if (!ctx) return;
    // A null key counts as an empty one, which leaves the block all zero.
    if (!key) keyLen = 0;
    uint8_t block[64] = {0};
    // For example, a 100-byte key becomes its 16-byte digest followed by 48 zero bytes, while a
    // key of exactly 64 bytes is used as it stands.
    if (keyLen > sizeof(block)) {
        MD5_CTX keyHash;
        MD5Init(&keyHash);
        MD5Update(&keyHash, key, keyLen);
        MD5Final(&keyHash);
        std::memcpy(block, keyHash.digest, sizeof(keyHash.digest));
        SecureWipe(&keyHash, sizeof(keyHash));
    } else if (keyLen) {
        std::memcpy(block, key, keyLen);
    }
    uint8_t ipad[64];
    for (size_t i = 0; i < sizeof(block); ++i) {
        ipad[i] = block[i] ^ 0x36;
        // The outer pad is kept in the context because it is needed only at HMACMD5Final; the
        // inner pad is hashed right away and then wiped.
        ctx->opad[i] = block[i] ^ 0x5C;
    }
    MD5Init(&ctx->inner);
    MD5Update(&ctx->inner, ipad, sizeof(ipad));
    SecureWipe(block, sizeof(block));
    SecureWipe(ipad, sizeof(ipad));
}

void HMACMD5Update(HMAC_MD5_CTX* ctx, const unsigned char* data, unsigned int len) {
    if (ctx) MD5Update(&ctx->inner, data, len);
}

void HMACMD5Final(HMAC_MD5_CTX* ctx, unsigned char out[16]) {
    if (!ctx) return;
    MD5Final(&ctx->inner);
    MD5_CTX outer;
    MD5Init(&outer);
    MD5Update(&outer, ctx->opad, sizeof(ctx->opad));
    MD5Update(&outer, ctx->inner.digest, sizeof(ctx->inner.digest));
    MD5Final(&outer);
    // With a null out the result is dropped, but the outer context is still wiped.
    if (out) std::memcpy(out, outer.digest, sizeof(outer.digest));
    SecureWipe(&outer, sizeof(outer));
}
