/* A host whose threads use the three interfaces of the library on one key at once, as three parts
   of one program written against each would: one signs through SKF (connecting, opening and
   closing as it goes), one through PKCS#11 (a session opened and closed for each signature, the
   token's information asked), one through Crypt (a context opened, logged in and closed for each
   signature). Each call must answer at once with its result, never the busy answer a wait for
   another thread ends with; every signature is checked against the container's public key.

   argv[1]: the rounds each thread makes (20 when left out).

   Run by `token-emu run --cards mass1+ready:sg3_zqw_sk_ukey` (a ready key: "Default" and its
   user PIN). */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cryptapi.h"
#include "pkcs11.h"
#include "skf.h"

enum { kDefaultRounds = 20 };

static const char kKey[] = "/dev/sg3_zqw_sk_ukey";
static const char kContainer[] = "together";
static const char kContainerPath[] = "/dev/sg3_zqw_sk_ukey/together";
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

/* The key keeps one log-in state for the whole key (a Mass1 key: that of its current directory),
   so a part of the program that lists the key's applications logs the others out: as their
   programs would, they log in again when the key says so, and try once more. */
enum { kTries = 3 };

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
    ULONG length = 0, rc = SAR_USER_NOT_LOGGED_IN, retries = 0;
    SKF_STEP(SKF_ConnectDev(kKey, &device));
    SKF_STEP(SKF_OpenApplication(device, "Default", &app));
    SKF_STEP(SKF_OpenContainer(app, kContainer, &container));
    for (int i = 0; i < kTries && rc == SAR_USER_NOT_LOGGED_IN; ++i) {
        if (i > 0) SKF_STEP(SKF_VerifyPIN(app, kUserPin, kPin, &retries));
        length = sizeof(signature);
        rc = SKF_RSASignData(container, kDigestInfo, sizeof(kDigestInfo), signature, &length);
    }
    if (rc != SAR_OK) return Fails(who, "SKF_RSASignData", rc);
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

/* The signing key found and kMessage signed through `session`: CKR_OK, or the first failure. */
static CK_RV P11Sign(CK_SESSION_HANDLE session, BYTE* signature, CK_ULONG* length) {
    CK_OBJECT_CLASS type = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE query[] = {{CKA_CLASS, &type, sizeof(type)}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, NULL, 0};
    CK_RV rv = C_FindObjectsInit(session, query, 1);
    if (rv != CKR_OK) return rv;
    rv = C_FindObjects(session, &key, 1, &found);
    C_FindObjectsFinal(session);
    if (rv != CKR_OK) return rv;
    /* The key is private: while the module is logged out it finds none. */
    if (found != 1) return CKR_USER_NOT_LOGGED_IN;
    rv = C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK) return rv;
    return C_Sign(session, (CK_BYTE_PTR)kMessage, sizeof(kMessage) - 1, signature, length);
}

static int Pkcs11Round(void) {
    static const char who[] = "PKCS#11";
    CK_TOKEN_INFO token;
    CK_SESSION_HANDLE session = 0;
    BYTE signature[256];
    CK_ULONG length = 0;
    CK_RV rv = CKR_USER_NOT_LOGGED_IN;
    P11_STEP(C_GetTokenInfo(g_slot, &token));
    P11_STEP(C_OpenSession(g_slot, CKF_SERIAL_SESSION, NULL, NULL, &session));
    /* A private key is no key to a module whose key says it is logged out. */
    for (int i = 0; i < kTries && (rv == CKR_USER_NOT_LOGGED_IN || rv == CKR_KEY_HANDLE_INVALID); ++i) {
        if (i > 0) {
            const CK_RV login = C_Login(g_loggedIn, CKU_USER, (CK_UTF8CHAR_PTR)kPin, (CK_ULONG)strlen(kPin));
            if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) return Fails(who, "C_Login", login);
        }
        length = sizeof(signature);
        rv = P11Sign(session, signature, &length);
    }
    if (rv != CKR_OK) return Fails(who, "the signature", rv);
    P11_STEP(C_CloseSession(session));
    return Verified(who, signature, length) ? 0 : 1;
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
    uint32_t length = 0;
    int rc = (int)SAR_USER_NOT_LOGGED_IN;
    /* Each round opens the context anew: the last close of the round before destroyed it. */
    CRYPT_STEP(Crypt_OpenDevice(&context, kContainerPath, "", 0, 0));
    for (int i = 0; i < kTries && rc == (int)SAR_USER_NOT_LOGGED_IN; ++i) {
        CRYPT_STEP(Crypt_Login(context, kPin));
        length = sizeof(signature);
        rc = Crypt_Sign(context, kMessage, sizeof(kMessage) - 1, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, signature,
                        &length);
    }
    if (rc != 0) return Fails(who, "Crypt_Sign", (unsigned)rc);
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
