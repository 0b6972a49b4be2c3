/* A program that uses LibTomCrypt itself, with GNU MP as its big-number layer (ltc_mp = gmp_desc,
   as LibTomCrypt lets a program choose) and a PRNG it registers, and links libtoken-lib.so too.
   The library generates an RSA key on the host for a Mass2 key (SKF_GenExtRSAKey, LibTomCrypt
   inside) and runs a public operation on a key blob; the program's LibTomCrypt must be left as
   the program set it: the same math descriptor and no PRNG of the library's in its table, so
   that its own keys still work (with LibTomMath put in their place, its next RSA operation on a
   GNU MP key crashes).

   argv[1]: the Mass2 key's device name. Run by `token-emu run --cards=mass2+ready:...`. */
#define GMP_DESC
#include <stdio.h>
#include <string.h>
#include <tomcrypt.h>

#include "skf.h"

static int g_failures;

static void Check(int ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
}

/* The program's LibTomCrypt as it set it up. */
static int HostStateKept(int prng) {
    return ltc_mp.name == gmp_desc.name && find_prng("sprng") == prng && find_prng("token-secure-random") == -1;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ltc_mp = gmp_desc;
    const int prng = register_prng(&sprng_desc);
    if (prng < 0) return 2;

    DEVHANDLE device = NULL;
    Check(SKF_ConnectDev(argv[1], &device) == SAR_OK, "SKF_ConnectDev");
    RSAPRIVATEKEYBLOB generated;
    memset(&generated, 0, sizeof generated);
    Check(SKF_GenExtRSAKey(device, 1024, &generated) == SAR_OK, "SKF_GenExtRSAKey");
    Check(HostStateKept(prng), "the program's math descriptor and PRNG table after SKF_GenExtRSAKey");

    /* A public operation on the generated key: 2 to the power 65537 modulo N. */
    RSAPUBLICKEYBLOB pub;
    memset(&pub, 0, sizeof pub);
    pub.AlgID = generated.AlgID;
    pub.BitLen = generated.BitLen;
    memcpy(pub.Modulus, generated.Modulus, sizeof pub.Modulus);
    memcpy(pub.PublicExponent, generated.PublicExponent, sizeof pub.PublicExponent);
    BYTE in[128] = {0}, out[128];
    in[127] = 2;
    ULONG outLen = sizeof out;
    Check(SKF_ExtRSAPubKeyOperation(device, &pub, in, sizeof in, out, &outLen) == SAR_OK && outLen == sizeof out,
          "SKF_ExtRSAPubKeyOperation");
    Check(SKF_DisConnectDev(device) == SAR_OK, "SKF_DisConnectDev");
    Check(HostStateKept(prng), "the program's math descriptor and PRNG table after the public operation");

    /* The program's own LibTomCrypt on GNU MP: a key, an encryption and its decryption. */
    if (HostStateKept(prng)) {
        rsa_key key;
        Check(rsa_make_key(NULL, prng, 128, 65537, &key) == CRYPT_OK, "the program's rsa_make_key");
        const unsigned char message[] = "the program's own message";
        unsigned char sealed[128], opened[128];
        unsigned long sealedLen = sizeof sealed, openedLen = sizeof opened;
        int valid = 0;
        Check(rsa_encrypt_key_ex(message, sizeof message, sealed, &sealedLen, NULL, 0, NULL, prng, 0, LTC_PKCS_1_V1_5,
                                 &key) == CRYPT_OK,
              "the program's rsa_encrypt_key_ex");
        Check(rsa_decrypt_key_ex(sealed, sealedLen, opened, &openedLen, NULL, 0, 0, LTC_PKCS_1_V1_5, &valid, &key) ==
                      CRYPT_OK &&
                  valid && openedLen == sizeof message && memcmp(opened, message, sizeof message) == 0,
              "the program's rsa_decrypt_key_ex");
        rsa_free(&key);
    }

    if (g_failures == 0) printf("the program's LibTomCrypt kept as it set it up\n");
    return g_failures == 0 ? 0 : 1;
}
