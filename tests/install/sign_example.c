/* Connects a key, logs in to its application "Default" with the user PIN and signs with SM2: the
 * shortest road through the SKF interface, built against an installed token-lib:
 *
 *   cc sign_example.c $(pkg-config --cflags --libs token-lib) -o sign_example
 *   ./sign_example DEVICE USER-PIN
 *
 * Prints the devices SKF_EnumDev lists and each step with its result; exits 0 when the signature
 * verifies. */
#include <stdio.h>
#include <string.h>

#include "skf.h"

static int Check(const char* step, ULONG rc) {
    printf("%-20s 0x%08lX\n", step, (unsigned long)rc);
    return rc == SAR_OK;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DEVICE USER-PIN\n", argv[0]);
        return 2;
    }
    char names[1024];
    ULONG size = sizeof(names);
    if (!Check("SKF_EnumDev", SKF_EnumDev(TRUE, names, &size))) return 1;
    for (const char* n = names; *n; n += strlen(n) + 1) printf("  listed %s\n", n);

    DEVHANDLE dev = NULL;
    HAPPLICATION app = NULL;
    HCONTAINER con = NULL;
    HANDLE hash = NULL;
    ULONG tries = 0, length = 32;
    ECCPUBLICKEYBLOB pub;
    ECCSIGNATUREBLOB sig;
    BYTE digest[32];
    const char message[] = "signed on a key";
    int ok = Check("SKF_ConnectDev", SKF_ConnectDev(argv[1], &dev)) &&
             Check("SKF_OpenApplication", SKF_OpenApplication(dev, "Default", &app)) &&
             Check("SKF_VerifyPIN", SKF_VerifyPIN(app, 1, argv[2], &tries)) &&
             Check("SKF_CreateContainer", SKF_CreateContainer(app, "example", &con)) &&
             Check("SKF_GenECCKeyPair", SKF_GenECCKeyPair(con, SGD_SM2_1, &pub)) &&
             /* The value signed: the message's SM3 digest. (SM2 signatures of GM/T 0009 digest the
              * signer's Z first: SKF_DigestInit with the public key and the ID "1234567812345678",
              * which Mass0 keys do not offer.) */
             Check("SKF_DigestInit", SKF_DigestInit(dev, SGD_SM3, NULL, NULL, 0, &hash)) &&
             Check("SKF_Digest", SKF_Digest(hash, (const BYTE*)message, sizeof(message) - 1, digest, &length)) &&
             Check("SKF_ECCSignData", SKF_ECCSignData(con, digest, length, &sig)) &&
             Check("SKF_ECCVerify", SKF_ECCVerify(dev, &pub, digest, length, &sig));
    if (hash) SKF_CloseHandle(hash);
    if (con) SKF_CloseContainer(con);
    if (app) SKF_CloseApplication(app);
    if (dev) SKF_DisConnectDev(dev);
    printf("%s\n", ok ? "signed" : "failed");
    return ok ? 0 : 1;
}
