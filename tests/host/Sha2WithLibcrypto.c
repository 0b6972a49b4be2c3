/* A program that computes SHA-2 digests with libcrypto's SHA256_*, SHA384_* and SHA512_*
   functions, as OpenSSL's header declares them, and links libtoken-lib.so too, in the order its
   build gives (argv[1] names the library expected to serve the calls: "token-lib" when it is
   listed first, "crypto" otherwise). Whichever serves them, each call answers as the header
   promises (1), the digests are right and nothing past libcrypto's context is written;
   libcrypto's own digests (EVP) stay libcrypto's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>

#include "skf.h"

static int g_failures;

static void Check(int ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
}

static int Hex(const unsigned char* bytes, size_t n, const char* expected) {
    char text[2 * 64 + 1];
    for (size_t i = 0; i < n; ++i) sprintf(text + 2 * i, "%02x", bytes[i]);
    return strcmp(text, expected) == 0;
}

/* FIPS 180-2: the digests of "abc". */
static const char kSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
static const char kSha384[] =
    "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7";
static const char kSha512[] =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
    "454d4423643ce80e2a9ac94fa54ca49f";

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Dl_info where;
    Check(dladdr((void*)&SHA256_Init, &where) && strstr(where.dli_fname, argv[1]) != NULL,
          "SHA256_Init comes from the library the link order gives");
    printf("SHA256_Init from %s\n", where.dli_fname);

    const unsigned char abc[] = "abc";
    unsigned char digest[64];
    struct {
        SHA256_CTX ctx;
        unsigned char guard[64];
    } s256;
    memset(s256.guard, 0xA5, sizeof(s256.guard));
    Check(SHA256_Init(&s256.ctx) == 1, "SHA256_Init answers 1");
    Check(SHA256_Update(&s256.ctx, abc, 3) == 1, "SHA256_Update answers 1");
    Check(SHA256_Final(digest, &s256.ctx) == 1, "SHA256_Final answers 1");
    Check(Hex(digest, 32, kSha256), "SHA-256 of abc");

    struct {
        SHA512_CTX ctx;
        unsigned char guard[64];
    } s512;
    memset(s512.guard, 0xA5, sizeof(s512.guard));
    Check(SHA384_Init(&s512.ctx) == 1 && SHA384_Update(&s512.ctx, abc, 3) == 1 && SHA384_Final(digest, &s512.ctx) == 1,
          "SHA384_* answer 1");
    Check(Hex(digest, 48, kSha384), "SHA-384 of abc");
    Check(SHA512_Init(&s512.ctx) == 1 && SHA512_Update(&s512.ctx, abc, 3) == 1 && SHA512_Final(digest, &s512.ctx) == 1,
          "SHA512_* answer 1");
    Check(Hex(digest, 64, kSha512), "SHA-512 of abc");
    for (size_t i = 0; i < sizeof(s256.guard); ++i)
        Check(s256.guard[i] == 0xA5 && s512.guard[i] == 0xA5, "nothing written past the context");

    unsigned int length = 0;
    Check(EVP_Digest(abc, 3, digest, &length, EVP_sha256(), NULL) == 1 && length == 32 && Hex(digest, 32, kSha256),
          "libcrypto's own SHA-256");

    /* The library is loaded and working beside them. */
    Check(SKF_CloseHandle(NULL) == SAR_INVALIDHANDLEERR, "token-lib answers");
    return g_failures ? 1 : 0;
}
