/* A host that forks while its other threads sign with a key, and whose children use PKCS#11 as
   the standard asks of them: each child calls C_Initialize, then signs through PKCS#11 and through
   the SKF interface with the key's container, and checks both signatures against the container's
   public key. A child must end within its time whatever its parent's threads were doing at the
   fork (in the middle of a signature, holding the container, the key or the module lock); one
   still there then is hung. The parent's threads sign on after the last child.

   argv[1..]: what the parent's threads do while it forks, any of
     skf    SKF_RSASignData on the container, all the time
     p11    C_Sign with the container's key through a session of its own, all the time
     crypt  Crypt_Sign through a Crypt context of the container, all the time
     wait   C_WaitForSlotEvent, blocking
   argv[1] may be a number first: the children to fork (12 when left out).

   Run by `token-emu run --cards mass1+ready:sg3_zqw_sk_ukey` (a ready key: "Default" and its
   user PIN). */
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "HostWait.h"
#include "cryptapi.h"
#include "pkcs11.h"
#include "skf.h"

enum { kDefaultChildren = 12, kChildSeconds = 20, kMaxThreads = 4 };

static const char kKey[] = "/dev/sg3_zqw_sk_ukey";
static const char kContainer[] = "forked";
static const char kContainerPath[] = "/dev/sg3_zqw_sk_ukey/forked";
static const char kPin[] = "39517264";
static const ULONG kUserPin = 1;

/* What every signature signs, and its SHA-1 DigestInfo (what SKF_RSASignData is handed). */
static const BYTE kMessage[] = "forked while signing";
static const BYTE kDigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                                   0x00, 0x04, 0x14, 0xfb, 0xe9, 0x63, 0x9b, 0xc7, 0x18, 0x64, 0x3b, 0xb1,
                                   0xdb, 0xb1, 0x65, 0xcf, 0x31, 0x16, 0x71, 0x4d, 0xc8, 0x37, 0x41};

static DEVHANDLE g_device;
static HAPPLICATION g_app;
static HCONTAINER g_container;
static RSAPUBLICKEYBLOB g_public;
static atomic_int g_stop;
static atomic_long g_signed[kMaxThreads];

/* The key's RSA signing key through a PKCS#11 session logged in as the user; 0 when none. */
static CK_OBJECT_HANDLE SigningKey(CK_SESSION_HANDLE session) {
    const CK_RV login = C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)kPin, (CK_ULONG)strlen(kPin));
    if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) return 0;
    CK_OBJECT_CLASS type = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE query[] = {{CKA_CLASS, &type, sizeof(type)}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    if (C_FindObjectsInit(session, query, 1) != CKR_OK) return 0;
    if (C_FindObjects(session, &key, 1, &found) != CKR_OK) found = 0;
    C_FindObjectsFinal(session);
    return found == 1 ? key : 0;
}

/* The first slot with a key, after C_Initialize; 0 with *ok cleared when there is none. */
static CK_SLOT_ID KeySlot(int* ok) {
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    *ok = C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count == 1;
    return *ok ? slots[0] : 0;
}

/* CKM_SHA1_RSA_PKCS over kMessage; the signature's length, 0 on failure. */
static CK_ULONG P11Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, BYTE* signature) {
    CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, NULL, 0};
    CK_ULONG length = 256;
    if (C_SignInit(session, &mechanism, key) != CKR_OK) return 0;
    if (C_Sign(session, (CK_BYTE_PTR)kMessage, sizeof(kMessage) - 1, signature, &length) != CKR_OK) return 0;
    return length;
}

static void* SignBySkf(void* slot) {
    while (!atomic_load(&g_stop)) {
        BYTE signature[256];
        ULONG length = sizeof(signature);
        if (SKF_RSASignData(g_container, kDigestInfo, sizeof(kDigestInfo), signature, &length) == SAR_OK)
            atomic_fetch_add(&g_signed[(long)slot], 1);
    }
    return NULL;
}

static void* SignByPkcs11(void* slot) {
    int ok = 0;
    const CK_SLOT_ID id = KeySlot(&ok);
    CK_SESSION_HANDLE session = 0;
    if (!ok || C_OpenSession(id, CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) return NULL;
    const CK_OBJECT_HANDLE key = SigningKey(session);
    while (key && !atomic_load(&g_stop)) {
        BYTE signature[256];
        if (P11Sign(session, key, signature)) atomic_fetch_add(&g_signed[(long)slot], 1);
    }
    C_CloseSession(session);
    return NULL;
}

static void* SignByCrypt(void* slot) {
    void* context = NULL;
    if (Crypt_OpenDevice(&context, kContainerPath, "", 0, 0) != 0) return NULL;
    if (Crypt_Login(context, kPin) == 0) {
        while (!atomic_load(&g_stop)) {
            BYTE signature[256];
            uint32_t length = sizeof(signature);
            if (Crypt_Sign(context, kMessage, sizeof(kMessage) - 1, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, signature,
                           &length) == 0)
                atomic_fetch_add(&g_signed[(long)slot], 1);
        }
    }
    Crypt_CloseDevice(context);
    return NULL;
}

/* Waits for key events until the module is finalised; counts its start as its work. */
static void* WaitForSlotEvents(void* slot) {
    atomic_fetch_add(&g_signed[(long)slot], 1);
    for (;;) {
        CK_SLOT_ID id = 0;
        const CK_RV rv = C_WaitForSlotEvent(0, &id, NULL);
        if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) return NULL;
        if (rv != CKR_OK) Sleep(10000);
    }
}

/* The child's own work; its exit status: 0 when every step worked. */
static int Child(void) {
    if (C_Initialize(NULL) != CKR_OK) return 10;
    int ok = 0;
    const CK_SLOT_ID id = KeySlot(&ok);
    if (!ok) return 11;
    CK_SESSION_HANDLE session = 0;
    if (C_OpenSession(id, CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) return 12;
    const CK_OBJECT_HANDLE key = SigningKey(session);
    if (!key) return 13;
    BYTE signature[256];
    const CK_ULONG length = P11Sign(session, key, signature);
    if (!length) return 14;

    DEVHANDLE device = NULL;
    HAPPLICATION app = NULL;
    HCONTAINER container = NULL;
    ULONG retries = 0;
    if (SKF_ConnectDev(kKey, &device) != SAR_OK) return 20;
    /* The PKCS#11 signature is the key's own. */
    if (SKF_RSAVerify(device, &g_public, kDigestInfo, sizeof(kDigestInfo), signature, length) != SAR_OK) return 21;
    if (SKF_OpenApplication(device, "Default", &app) != SAR_OK) return 22;
    if (SKF_VerifyPIN(app, kUserPin, kPin, &retries) != SAR_OK) return 23;
    if (SKF_OpenContainer(app, kContainer, &container) != SAR_OK) return 24;
    ULONG skfLength = sizeof(signature);
    if (SKF_RSASignData(container, kDigestInfo, sizeof(kDigestInfo), signature, &skfLength) != SAR_OK) return 25;
    if (SKF_RSAVerify(device, &g_public, kDigestInfo, sizeof(kDigestInfo), signature, skfLength) != SAR_OK) return 26;
    SKF_CloseContainer(container);
    SKF_CloseApplication(app);
    SKF_DisConnectDev(device);
    C_CloseSession(session);
    return C_Finalize(NULL) == CKR_OK ? 0 : 30;
}

/* The container with a fresh RSA signing pair, the user logged in. 0 when every step worked. */
static int Prepare(void) {
    ULONG retries = 0;
    if (SKF_ConnectDev(kKey, &g_device) != SAR_OK) return 1;
    if (SKF_OpenApplication(g_device, "Default", &g_app) != SAR_OK) return 2;
    if (SKF_VerifyPIN(g_app, kUserPin, kPin, &retries) != SAR_OK) return 3;
    if (SKF_CreateContainer(g_app, kContainer, &g_container) != SAR_OK) return 4;
    if (SKF_GenRSAKeyPair(g_container, 1024, &g_public) != SAR_OK) return 5;
    return 0;
}

int main(int argc, char** argv) {
    int first = 1, children = kDefaultChildren;
    if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9') children = atoi(argv[first++]);
    if (C_Initialize(NULL) != CKR_OK) return 2;
    const int prepared = Prepare();
    if (prepared) {
        printf("the key could not be prepared (step %d)\n", prepared);
        return 2;
    }

    pthread_t threads[kMaxThreads];
    int started = 0, waiting = -1;
    for (int i = first; i < argc && started < kMaxThreads; ++i) {
        void* (*body)(void*) = NULL;
        if (strcmp(argv[i], "skf") == 0) body = SignBySkf;
        if (strcmp(argv[i], "p11") == 0) body = SignByPkcs11;
        if (strcmp(argv[i], "crypt") == 0) body = SignByCrypt;
        if (strcmp(argv[i], "wait") == 0) body = WaitForSlotEvents, waiting = started;
        if (!body) {
            fprintf(stderr, "unknown work: %s\n", argv[i]);
            return 2;
        }
        if (pthread_create(&threads[started], NULL, body, (void*)(long)started) != 0) return 2;
        ++started;
    }
    /* Every thread at work before the first fork. */
    for (int i = 0; i < started; ++i) {
        for (int tick = 0; tick < 3000 && atomic_load(&g_signed[i]) == 0; ++tick) Sleep(10000);
        if (atomic_load(&g_signed[i]) == 0) {
            printf("thread %d never got to work\n", i);
            return 2;
        }
    }

    int hung = 0, failed = 0;
    srand((unsigned)getpid());
    for (int i = 0; i < children; ++i) {
        Sleep(2000 + rand() % 20000);
        fflush(NULL);
        const pid_t child = fork();
        if (child < 0) {
            ++failed;
            continue;
        }
        if (child == 0) _exit(Child());
        const int status = WaitFor(child, kChildSeconds);
        if (status == -1) {
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            printf("child %d ended with status %d\n", i, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            ++failed;
        }
    }
    /* The parent's threads go on after the last child: each signs again (the thread that waits
       for events has nothing to show). */
    int goOn = 1;
    for (int i = 0; i < started; ++i) {
        if (i == waiting) continue;
        const long before = atomic_load(&g_signed[i]);
        int tick = 0;
        for (; tick < kChildSeconds * 100 && atomic_load(&g_signed[i]) <= before; ++tick) Sleep(10000);
        if (atomic_load(&g_signed[i]) <= before) {
            printf("the parent's thread %d stopped signing\n", i);
            goOn = 0;
        }
    }

    atomic_store(&g_stop, 1);
    for (int i = 0; i < started; ++i)
        if (i != waiting) pthread_join(threads[i], NULL);
    SKF_CloseContainer(g_container);
    SKF_CloseApplication(g_app);
    SKF_DisConnectDev(g_device);
    const CK_RV finalized = C_Finalize(NULL);
    if (waiting >= 0) pthread_join(threads[waiting], NULL);
    printf("%d children forked while the parent signed: %d hung, %d failed\n", children, hung, failed);
    return hung || failed || !goOn || finalized != CKR_OK ? 1 : 0;
}
