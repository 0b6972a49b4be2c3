/* A host whose threads use the three interfaces of the library on one key at once, as three parts
   of one program written against each would: one signs through SKF (connecting, opening and
   closing as it goes), one reads the container's key through PKCS#11 (a session opened and closed
   each time, the token's information asked), one signs through Crypt (a context opened, logged in
   and closed for each signature). Each call must answer with its result, never the busy answer a
   wait for another thread ends with; every signature is checked against the container's public
   key, and the key PKCS#11 finds is that key.

   argv[1]: the rounds each thread makes (20 when left out).

   Run by `token-emu run --cards mass2+ready:sg4` (a ready key: "Default" and its user PIN; a
   Mass2 key keeps one log-in state for each application, so listing the applications, as the
   Crypt interface's opening does, logs no other part of the program out). */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cryptapi.h"
#include "pkcs11.h"
#include "skf.h"

enum { kDefaultRounds = 20 };

static const char kKey[] = "/dev/sg4";
static const char kContainer[] = "together";
static const char kContainerPath[] = "/dev/sg4/together";
static const char kPin[] = "39517264";
static const ULONG kUserPin = 1;

/* What every signature signs, and its SHA-1 DigestInfo (what SKF_RSASignData is handed). */
static const BYTE kMessage[] = "three interfaces at once";
static const BYTE kDigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                                   0x00, 0x04, 0x14, 0x94, 0xeb, 0x02, 0x4e, 0x15, 0x71, 0x51, 0x5d, 0x51,
                                   0xf6, 0x5e, 0xa7, 0x1d, 0x77, 0x6f, 0xd5, 0x96, 0x0f, 0x58, 0x16};

static int g_rounds = kDefaultRounds;
static DEVHANDLE g_device;
static RSAPUBLICKEYBLOB g_public;
static CK_SLOT_ID g_slot;
static atomic_int g_failures;

static int Fails(const char* who, const char* call, unsigned long rc) {
    fprintf(stderr, "%s: %s answered 0x%lx\n", who, call, rc);
    atomic_fetch_add(&g_failures, 1);
    return 1;
}

static int Verified(const char* who, const BYTE* signature, ULONG length) {
    const ULONG rc = SKF_RSAVerify(g_device, &g_public, kDigestInfo, sizeof(kDigestInfo), signature, length);
    return rc == SAR_OK ? 1 : !Fails(who, "SKF_RSAVerify", rc);
}

#define SKF_STEP(call)                                    \
    do {                                                  \
        const ULONG rc_ = (call);                         \
        if (rc_ != SAR_OK) return Fails(who, #call, rc_); \
    } while (0)

static int SkfRound(void) {
    static const char who[] = "SKF";
    DEVHANDLE device = NULL;
    HAPPLICATION app = NULL;
    HCONTAINER container = NULL;
    BYTE signature[256];
    ULONG length = sizeof(signature);
    SKF_STEP(SKF_ConnectDev(kKey, &device));
    SKF_STEP(SKF_OpenApplication(device, "Default", &app));
    SKF_STEP(SKF_OpenContainer(app, kContainer, &container));
    SKF_STEP(SKF_RSASignData(container, kDigestInfo, sizeof(kDigestInfo), signature, &length));
    SKF_STEP(SKF_CloseContainer(container));
    SKF_STEP(SKF_CloseApplication(app));
    SKF_STEP(SKF_DisConnectDev(device));
    return Verified(who, signature, length) ? 0 : 1;
}

#define P11_STEP(call)                                    \
    do {                                                  \
        const CK_RV rv_ = (call);                         \
        if (rv_ != CKR_OK) return Fails(who, #call, rv_); \
    } while (0)

/* The session logged in for the whole run: the module's log-in stays while the other sessions
   come and go. */
static CK_SESSION_HANDLE g_loggedIn;

static int Pkcs11Round(void) {
    static const char who[] = "PKCS#11";
    CK_TOKEN_INFO token;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_CLASS type = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE query[] = {{CKA_CLASS, &type, sizeof(type)}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    BYTE modulus[256];
    CK_ATTRIBUTE read[] = {{CKA_MODULUS, modulus, sizeof(modulus)}};
    P11_STEP(C_GetTokenInfo(g_slot, &token));
    P11_STEP(C_OpenSession(g_slot, CKF_SERIAL_SESSION, NULL, NULL, &session));
    P11_STEP(C_FindObjectsInit(session, query, 1));
    P11_STEP(C_FindObjects(session, &key, 1, &found));
    P11_STEP(C_FindObjectsFinal(session));
    if (found != 1) return Fails(who, "C_FindObjects (the signing key)", found);
    P11_STEP(C_GetAttributeValue(session, key, read, 1));
    P11_STEP(C_CloseSession(session));
    /* The key found is the container's. */
    const ULONG bytes = g_public.BitLen / 8;
    if (read[0].ulValueLen != bytes || memcmp(modulus, g_public.Modulus + sizeof(g_public.Modulus) - bytes, bytes) != 0)
        return Fails(who, "CKA_MODULUS (the container's key)", read[0].ulValueLen);
    return 0;
}

#define CRYPT_STEP(call)                                       \
    do {                                                       \
        const int rc_ = (call);                                \
        if (rc_ != 0) return Fails(who, #call, (unsigned)rc_); \
    } while (0)

static int CryptRound(void) {
    static const char who[] = "Crypt";
    void* context = NULL;
    BYTE signature[256];
    uint32_t length = sizeof(signature);
    /* Each round opens the context anew: the last close of the round before destroyed it. */
    CRYPT_STEP(Crypt_OpenDevice(&context, kContainerPath, "", 0, 0));
    CRYPT_STEP(Crypt_Login(context, kPin));
    CRYPT_STEP(Crypt_Sign(context, kMessage, sizeof(kMessage) - 1, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, signature,
                          &length));
    CRYPT_STEP(Crypt_CloseDevice(context));
    return Verified(who, signature, length) ? 0 : 1;
}

static void* Rounds(void* round) {
    int (*body)(void) = (int (*)(void))round;
    for (int i = 0; i < g_rounds; ++i)
        if (body() != 0) break;
    return NULL;
}

/* The container with a fresh RSA signing pair; the program's own log-in on the key stays for the
   whole run (the other callers' log-ins come and go beside it). 0 when every step worked. */
static int Prepare(HAPPLICATION* app) {
    HCONTAINER container = NULL;
    ULONG retries = 0;
    CK_SLOT_ID slots[2];
    CK_ULONG count = 2;
    if (SKF_ConnectDev(kKey, &g_device) != SAR_OK) return 1;
    if (SKF_OpenApplication(g_device, "Default", app) != SAR_OK) return 2;
    if (SKF_VerifyPIN(*app, kUserPin, kPin, &retries) != SAR_OK) return 3;
    if (SKF_CreateContainer(*app, kContainer, &container) != SAR_OK) return 4;
    if (SKF_GenRSAKeyPair(container, 1024, &g_public) != SAR_OK) return 5;
    SKF_CloseContainer(container);
    if (C_Initialize(NULL) != CKR_OK) return 6;
    if (C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count != 1) return 7;
    g_slot = slots[0];
    if (C_OpenSession(g_slot, CKF_SERIAL_SESSION, NULL, NULL, &g_loggedIn) != CKR_OK) return 8;
    if (C_Login(g_loggedIn, CKU_USER, (CK_UTF8CHAR_PTR)kPin, (CK_ULONG)strlen(kPin)) != CKR_OK) return 9;
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1) g_rounds = atoi(argv[1]);
    HAPPLICATION app = NULL;
    const int prepared = Prepare(&app);
    if (prepared) {
        printf("the key could not be prepared (step %d)\n", prepared);
        return 2;
    }
    int (*bodies[])(void) = {SkfRound, Pkcs11Round, CryptRound};
    enum { kThreads = sizeof(bodies) / sizeof(bodies[0]) };
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&threads[i], NULL, Rounds, (void*)bodies[i]) != 0) return 2;
    for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
    C_CloseSession(g_loggedIn);
    const CK_RV finalized = C_Finalize(NULL);
    SKF_CloseApplication(app);
    SKF_DisConnectDev(g_device);
    printf("%d rounds of each interface at once: %d failed calls\n", g_rounds, atomic_load(&g_failures));
    return atomic_load(&g_failures) == 0 && finalized == CKR_OK ? 0 : 1;
}
