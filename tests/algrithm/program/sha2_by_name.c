/* token-lib's SHA-2 functions called by name, as a C caller that reads none of their results
   declares them, in a program that links -ltoken-lib before -lcrypto. Kept apart from the test's C++ source,
   which sees OpenSSL's declarations of the same names. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct {
    uint32_t state[8];
    uint64_t bitcount;
    uint8_t buffer[64];
} SHA256_CTX;

typedef struct {
    uint64_t state[8];
    uint64_t bitcount[2];
    uint8_t buffer[128];
} SHA512_CTX;

void SHA256_Init(SHA256_CTX* ctx);
void SHA256_Update(SHA256_CTX* ctx, const uint8_t* data, size_t len);
void SHA256_Final(uint8_t digest[32], SHA256_CTX* ctx);
char* SHA256_Data(const uint8_t* data, size_t len, char buffer[65]);
void SHA384_Init(SHA512_CTX* ctx);
void SHA384_Update(SHA512_CTX* ctx, const uint8_t* data, size_t len);
void SHA384_Final(uint8_t digest[48], SHA512_CTX* ctx);
void SHA512_Init(SHA512_CTX* ctx);
void SHA512_Update(SHA512_CTX* ctx, const uint8_t* data, size_t len);
void SHA512_Final(uint8_t digest[64], SHA512_CTX* ctx);

void TokenSha256(const uint8_t* data, size_t len, uint8_t out[32]) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data, len);
    SHA256_Final(out, &ctx);
}

void TokenSha384(const uint8_t* data, size_t len, uint8_t out[48]) {
    SHA512_CTX ctx;
    SHA384_Init(&ctx);
    SHA384_Update(&ctx, data, len);
    SHA384_Final(out, &ctx);
}

void TokenSha512(const uint8_t* data, size_t len, uint8_t out[64]) {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    SHA512_Update(&ctx, data, len);
    SHA512_Final(out, &ctx);
}

char* TokenSha256Hex(const uint8_t* data, size_t len, char out[65]) { return SHA256_Data(data, len, out); }

/* The context an Init call by name fills, and what follows it: token-lib's functions write their
   own context and nothing beyond it. Returns how many of the bytes after the context changed. */
int TokenSha256InitWritesBeyond(void) {
    struct {
        SHA256_CTX ctx;
        unsigned char beyond[16];
    } area;
    memset(&area, 0xEE, sizeof(area));
    SHA256_Init(&area.ctx);
    int changed = 0;
    for (size_t i = 0; i < sizeof(area.beyond); ++i) changed += area.beyond[i] != 0xEE;
    return changed;
}

int TokenSha512InitWritesBeyond(void) {
    struct {
        SHA512_CTX ctx;
        unsigned char beyond[16];
    } area;
    memset(&area, 0xEE, sizeof(area));
    SHA512_Init(&area.ctx);
    int changed = 0;
    for (size_t i = 0; i < sizeof(area.beyond); ++i) changed += area.beyond[i] != 0xEE;
    return changed;
}
