/* A host that exits while its threads are inside the library: threads call PKCS#11, SKF and
   Crypt functions all the time (two more wait inside it, in C_WaitForSlotEvent and
   SKF_WaitForDevEvent), and the main thread calls exit(). The process must end as exit() ends
   it: status 0, no signal, no hang.

   Built twice, for two ways to exit; each exits as a process of its own, which this program
   starts (argv[1]: the library):
   - linked to the library: main calls exit() once every thread has made a few rounds. The
     library's exit-time work then races with the threads' calls; twenty exits (TOKEN_HOST_EXITS
     under ThreadSanitizer, which slows every call).
   - with TOKEN_HOST_LOADS_LIBRARY: the program loads the library with dlopen after registering an
     exit handler of its own, which the C library therefore runs after the library's exit-time
     work. The handler waits until every thread has made many more rounds of calls: each of them
     meets whatever that work left behind; three exits. Then one exit with no thread inside the
     library: the library's objects go, and the handler's own calls must be turned away cleanly
     (CKR_CRYPTOKI_NOT_INITIALIZED, 0x0A000001).

   No key is plugged. Run by `token-emu run --log-level=1` (the library logs to its files). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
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

enum { kWorkers = 8, kRoundsBeforeExit = 2, kRoundsAfterLibrary = 50 };
#ifdef TOKEN_HOST_LOADS_LIBRARY
enum { kExits = 3 };
#elif defined(TOKEN_HOST_EXITS)
enum { kExits = TOKEN_HOST_EXITS };
#else
enum { kExits = 20 };
#endif

/* The library's functions, linked or looked up. */
static struct {
    CK_FUNCTION_LIST_PTR p11;
    __typeof__(SKF_SM4_Encrypt_ECB)* sm4;
    __typeof__(SKF_CloseHandle)* closeHandle;
    __typeof__(SKF_EnumDev)* enumDev;
    __typeof__(SKF_ConnectDev)* connectDev;
    __typeof__(SKF_WaitForDevEvent)* waitForDevEvent;
    __typeof__(Crypt_OpenDevice)* cryptOpen;
    __typeof__(Crypt_CloseDevice)* cryptClose;
    __typeof__(Crypt_Hash)* cryptHash;
    __typeof__(Crypt_GetErrorMsg)* cryptErrorMsg;
} g_api;

static atomic_long g_rounds[kWorkers];

/* Calls that reach the slot and session lists, the module's locks, the handle registry, the
   device listing and the shared named lock; none needs a key. (Crypt_OpenDevice takes the module
   lock before the named lock, the PKCS#11 functions that take both the other way round: a thread
   in one of those would wait up to a minute for a thread in Crypt_OpenDevice, so none is called
   here.) */
static void Round(void) {
    CK_FUNCTION_LIST_PTR p11 = g_api.p11;
    CK_ULONG count = 0;
    (void)p11->C_GetSlotList(CK_FALSE, NULL, &count);
    CK_SLOT_INFO slotInfo;
    (void)p11->C_GetSlotInfo(0x100, &slotInfo);
    CK_MECHANISM sha1 = {CKM_SHA_1, NULL, 0};
    (void)p11->C_DigestInit(0x01000100, &sha1);
    CK_BYTE digest[20];
    CK_ULONG digestLen = sizeof digest;
    (void)p11->C_Digest(0x01000100, (CK_BYTE_PTR) "abc", 3, digest, &digestLen);
    CK_INFO info;
    (void)p11->C_GetInfo(&info);
    CK_SLOT_ID slot;
    (void)p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, NULL);

    BYTE key[16] = {0}, in[16] = {0}, out[16];
    (void)g_api.sm4(NULL, key, in, out);
    (void)g_api.closeHandle((HANDLE)(uintptr_t)0x01000100);
    ULONG size = 0;
    (void)g_api.enumDev(TRUE, NULL, &size);
    DEVHANDLE device = NULL;
    if (g_api.connectDev("/dev/sg97", &device) == SAR_OK) (void)g_api.closeHandle(device);

    void* prov = NULL;
    if (g_api.cryptOpen(&prov, "", "", 0, 0) == 0) (void)g_api.cryptClose(prov);
    (void)g_api.cryptClose((void*)(uintptr_t)0x01000100);
    unsigned char hash[64];
    uint32_t hashLen = sizeof hash;
    (void)g_api.cryptHash((void*)(uintptr_t)0x01000100, in, sizeof in, CRYPT_ALG_SHA1, hash, &hashLen);
    char message[128];
    (void)g_api.cryptErrorMsg(10, message, sizeof message);
}

/* A few quick calls, over and over: the slot list, the session list and the handle registry are
   in use all the time. */
static void QuickRound(void) {
    CK_ULONG count = 0;
    for (int i = 0; i < 100; ++i) {
        (void)g_api.p11->C_GetSlotList(CK_FALSE, NULL, &count);
        CK_MECHANISM sha1 = {CKM_SHA_1, NULL, 0};
        (void)g_api.p11->C_DigestInit(0x01000100, &sha1);
        (void)g_api.closeHandle((HANDLE)(uintptr_t)0x01000100);
    }
}

static void* Work(void* arg) {
    atomic_long* rounds = arg;
    const int quick = (rounds - g_rounds) % 2;
    for (;;) {
        if (quick)
            QuickRound();
        else
            Round();
        atomic_fetch_add(rounds, 1);
    }
    return NULL;
}

/* Threads that wait inside the library until the process ends. */
static void* WaitForSlot(void* unused) {
    (void)unused;
    CK_SLOT_ID slot;
    for (;;) (void)g_api.p11->C_WaitForSlotEvent(0, &slot, NULL);
    return NULL;
}

static void* WaitForDevice(void* unused) {
    (void)unused;
    for (;;) {
        char name[256];
        ULONG nameLen = sizeof name, event = 0;
        if (g_api.waitForDevEvent(name, &nameLen, &event) != SAR_OK) Sleep(1000);
    }
    return NULL;
}

/* Waits until every worker has made `more` rounds beyond what it had made; false after 30 s
   without. */
static int WaitForRounds(long more) {
    long target[kWorkers];
    for (int i = 0; i < kWorkers; ++i) target[i] = atomic_load(&g_rounds[i]) + more;
    for (int tick = 0; tick < 3000; ++tick) {
        int done = 1;
        for (int i = 0; i < kWorkers; ++i) done &= atomic_load(&g_rounds[i]) >= target[i];
        if (done) return 1;
        Sleep(10000);
    }
    return 0;
}

static void StartThreads(void) {
    pthread_t t;
    for (int i = 0; i < kWorkers; ++i)
        if (pthread_create(&t, NULL, Work, &g_rounds[i]) != 0) _exit(2);
    if (pthread_create(&t, NULL, WaitForSlot, NULL) != 0 || pthread_create(&t, NULL, WaitForDevice, NULL) != 0)
        _exit(2);
}

#ifndef TOKEN_HOST_LOADS_LIBRARY
static void Exit(const char* unused) {
    (void)unused;
    g_api.sm4 = &SKF_SM4_Encrypt_ECB;
    g_api.closeHandle = &SKF_CloseHandle;
    g_api.enumDev = &SKF_EnumDev;
    g_api.connectDev = &SKF_ConnectDev;
    g_api.waitForDevEvent = &SKF_WaitForDevEvent;
    g_api.cryptOpen = &Crypt_OpenDevice;
    g_api.cryptClose = &Crypt_CloseDevice;
    g_api.cryptHash = &Crypt_Hash;
    g_api.cryptErrorMsg = &Crypt_GetErrorMsg;
    if (C_GetFunctionList(&g_api.p11) != CKR_OK || g_api.p11->C_Initialize(NULL) != CKR_OK) _exit(2);
    StartThreads();
    if (!WaitForRounds(kRoundsBeforeExit)) _exit(3);
    exit(0);
}
#else
static int g_idle; /* no thread of the program is inside the library when it exits */

/* Calls after an exit with no call inside the library: turned away, touching nothing. */
static int TurnedAway(void) {
    CK_ULONG count = 0;
    ULONG size = 0;
    unsigned char hash[64];
    uint32_t hashLen = sizeof hash;
    BYTE key[16] = {0}, in[16] = {0}, out[16];
    return g_api.p11->C_GetSlotList(CK_FALSE, NULL, &count) == CKR_CRYPTOKI_NOT_INITIALIZED &&
           g_api.p11->C_Finalize(NULL) == CKR_CRYPTOKI_NOT_INITIALIZED &&
           g_api.enumDev(TRUE, NULL, &size) == SAR_FAIL && g_api.sm4(NULL, key, in, out) == SAR_FAIL &&
           g_api.cryptHash((void*)(uintptr_t)0x01000100, in, sizeof in, CRYPT_ALG_SHA1, hash, &hashLen) == SAR_FAIL;
}

/* Runs after the library's own exit-time work: the threads' calls meet what it left. */
static void AfterTheLibrary(void) {
    if (g_idle) {
        if (!TurnedAway()) {
            fprintf(stderr, "a call after the library's exit-time work was not turned away\n");
            _exit(4);
        }
        return;
    }
    if (!WaitForRounds(kRoundsAfterLibrary)) {
        fprintf(stderr, "the threads made no progress after the library's exit-time work\n");
        _exit(3);
    }
}

static void Exit(const char* path) {
    g_idle = getenv("EXIT_IDLE") != NULL;
    if (atexit(AfterTheLibrary) != 0) _exit(2);
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) _exit(2);
#define FIND(field, name) (g_api.field = (__typeof__(g_api.field))dlsym(lib, name)) != NULL
    CK_C_GetFunctionList getList = (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList");
    if (!getList || getList(&g_api.p11) != CKR_OK ||
        !(FIND(sm4, "SKF_SM4_Encrypt_ECB") && FIND(closeHandle, "SKF_CloseHandle") && FIND(enumDev, "SKF_EnumDev") &&
          FIND(connectDev, "SKF_ConnectDev") && FIND(waitForDevEvent, "SKF_WaitForDevEvent") &&
          FIND(cryptOpen, "Crypt_OpenDevice") && FIND(cryptClose, "Crypt_CloseDevice") &&
          FIND(cryptHash, "Crypt_Hash") && FIND(cryptErrorMsg, "Crypt_GetErrorMsg")))
        _exit(2);
#undef FIND
    if (g_api.p11->C_Initialize(NULL) != CKR_OK) _exit(2);
    if (!g_idle) {
        StartThreads();
        if (!WaitForRounds(kRoundsBeforeExit)) _exit(3);
    }
    exit(0);
}
#endif

/* Runs one exit in a process of its own (`idle`: no thread of the program inside the library);
   0 when it ended with status 0 within a minute. */
static int RunOnce(const char* self, const char* library, int idle) {
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (idle) setenv("EXIT_IDLE", "1", 1);
        execl(self, self, "exit", library, (char*)NULL);
        _exit(127);
    }
    int status = 0;
    for (int tick = 0; tick < 6000; ++tick) {
        if (waitpid(child, &status, WNOHANG) == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
            if (WIFSIGNALED(status))
                fprintf(stderr, "ended by signal %d\n", WTERMSIG(status));
            else
                fprintf(stderr, "exit status %d\n", WEXITSTATUS(status));
            return 1;
        }
        Sleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    fprintf(stderr, "still running after a minute\n");
    return 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "exit") == 0) Exit(argv[2]);
    if (argc != 2) return 2;
    int failed = 0;
    for (int i = 0; i < kExits; ++i) failed += RunOnce(argv[0], argv[1], 0);
    printf("%d exits with threads inside the library: %d failed\n", kExits, failed);
#ifdef TOKEN_HOST_LOADS_LIBRARY
    const int idleFailed = RunOnce(argv[0], argv[1], 1);
    printf("an exit with no thread inside: %s\n", idleFailed ? "failed" : "later calls turned away");
    failed += idleFailed;
#endif
    return failed ? 1 : 0;
}
