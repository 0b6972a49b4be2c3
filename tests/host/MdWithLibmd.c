/* A program that computes MD5 and MD4 digests with libmd's functions (MD5Final(digest, ctx), the
   order of libmd's and libbsd's header), and links libtoken-lib.so too, in the order its build
   gives. argv[1] names the library expected to serve the calls. Listed first, libmd (or libbsd,
   which takes them from libmd) serves them and they answer as its header promises. Listed after
   token-lib, the program's calls reach token-lib's functions of the same names, which keep the
   digest in the context and a larger context (the README says so): the program then makes no such
   call, it only shows where they would go. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#ifdef WITH_LIBBSD
#include <bsd/md5.h>
#else
#include <md5.h>
#endif
#include <md4.h>

#include "skf.h"

static int g_failures;

static void Check(int ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
}

static int Hex(const unsigned char* bytes, size_t n, const char* expected) {
    char text[2 * 16 + 1];
    for (size_t i = 0; i < n; ++i) sprintf(text + 2 * i, "%02x", bytes[i]);
    return strcmp(text, expected) == 0;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Dl_info md5, md4;
    Check(dladdr((void*)&MD5Final, &md5) && strstr(md5.dli_fname, argv[1]) != NULL,
          "MD5Final comes from the library the link order gives");
    Check(dladdr((void*)&MD4Final, &md4) && strstr(md4.dli_fname, argv[1]) != NULL,
          "MD4Final comes from the library the link order gives");
    printf("MD5Final from %s, MD4Final from %s\n", md5.dli_fname, md4.dli_fname);
    Check(SKF_CloseHandle(NULL) == SAR_INVALIDHANDLEERR, "token-lib answers");
    if (strcmp(argv[1], "libmd") != 0) return g_failures ? 1 : 0;

    /* RFC 1321 and RFC 1320: the digests of "abc". */
    const unsigned char abc[] = "abc";
    struct {
        unsigned char digest[16];
        unsigned char guard[32];
    } out;
    memset(out.guard, 0xA5, sizeof(out.guard));
    MD5_CTX c5;
    MD5Init(&c5);
    MD5Update(&c5, abc, 3);
    MD5Final(out.digest, &c5);
    Check(Hex(out.digest, 16, "900150983cd24fb0d6963f7d28e17f72"), "MD5 of abc");
    MD4_CTX c4;
    MD4Init(&c4);
    MD4Update(&c4, abc, 3);
    MD4Final(out.digest, &c4);
    Check(Hex(out.digest, 16, "a448017aaf21d8525fc10ae87aa6729d"), "MD4 of abc");
    for (size_t i = 0; i < sizeof(out.guard); ++i) Check(out.guard[i] == 0xA5, "nothing written past the digest");
    return g_failures ? 1 : 0;
}
