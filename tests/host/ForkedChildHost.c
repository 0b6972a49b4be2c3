/* A host that forks after C_Initialize, while another of its threads calls the library, and whose
   child uses PKCS#11 as the standard asks of it: the child calls C_Initialize itself. The child's
   C_Initialize must answer CKR_OK and start the module afresh (its own event thread, the key found
   again, none of the parent's sessions), a second one CKR_CRYPTOKI_ALREADY_INITIALIZED; a child
   of the child does the same. The parent's session works on after its children ended.

   argv[1]: the number of keys plugged. Run by `token-emu run --cards=...`; no key is used at the
   moment of a fork. */
#include <dirent.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pkcs11.h"

static int g_failures;
static atomic_int g_stop;

static void Check(int ok, const char* who, const char* what) {
    if (ok) return;
    fprintf(stderr, "FAILED in the %s: %s\n", who, what);
    ++g_failures;
}

static int Threads(void) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int n = 0;
    for (struct dirent* e; (e = readdir(dir)) != NULL;)
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

/* Calls that take the module lock and the logger, and send nothing to a key. */
static void* CallAllTheTime(void* unused) {
    (void)unused;
    while (!atomic_load(&g_stop)) {
        CK_ULONG count = 0;
        (void)C_GetSlotList(CK_FALSE, NULL, &count);
        CK_INFO info;
        (void)C_GetInfo(&info);
    }
    return NULL;
}

/* The module in a process just forked from one that had initialised it: started afresh. */
static void StartAfresh(const char* who, CK_ULONG keys, CK_SESSION_HANDLE parents) {
    Check(C_Initialize(NULL) == CKR_OK, who, "C_Initialize answers CKR_OK");
    Check(C_Initialize(NULL) == CKR_CRYPTOKI_ALREADY_INITIALIZED, who, "a second C_Initialize");
    /* Its own event thread, beside the thread that forked. */
    Check(Threads() == 2, who, "the module's event thread runs");
    CK_SESSION_INFO info;
    Check(parents == 0 || C_GetSessionInfo(parents, &info) == CKR_SESSION_HANDLE_INVALID, who,
          "the parent's session is not the child's");
    CK_SLOT_ID slots[6];
    CK_ULONG count = 6;
    Check(C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count == keys, who, "C_GetSlotList finds the keys");
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO token;
        CK_SESSION_HANDLE session = 0;
        Check(C_GetTokenInfo(slots[i], &token) == CKR_OK, who, "C_GetTokenInfo");
        Check(C_OpenSession(slots[i], CKF_SERIAL_SESSION, NULL, NULL, &session) == CKR_OK, who, "C_OpenSession");
        Check(C_GetSessionInfo(session, &info) == CKR_OK && info.slotID == slots[i], who, "C_GetSessionInfo");
        Check(C_CloseSession(session) == CKR_OK, who, "C_CloseSession");
    }
}

/* Forks; the child runs `body` and ends with 0 when it found no fault. 0 when the child did. */
static int InChild(void (*body)(CK_ULONG, CK_SESSION_HANDLE), CK_ULONG keys, CK_SESSION_HANDLE parents) {
    fflush(NULL);
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        g_failures = 0;
        body(keys, parents);
        _exit(g_failures == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

static void GrandChild(CK_ULONG keys, CK_SESSION_HANDLE parents) {
    StartAfresh("child of the child", keys, parents);
    Check(C_Finalize(NULL) == CKR_OK, "child of the child", "C_Finalize");
}

static void Child(CK_ULONG keys, CK_SESSION_HANDLE parents) {
    StartAfresh("child", keys, parents);
    Check(InChild(GrandChild, keys, 0) == 0, "child", "its child started afresh");
    Check(C_Finalize(NULL) == CKR_OK, "child", "C_Finalize");
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const CK_ULONG keys = (CK_ULONG)atoi(argv[1]);
    Check(C_Initialize(NULL) == CKR_OK, "parent", "C_Initialize");
    CK_SLOT_ID slots[6];
    CK_ULONG count = 6;
    Check(C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count == keys, "parent", "C_GetSlotList");
    CK_SESSION_HANDLE session = 0;
    if (count > 0)
        Check(C_OpenSession(slots[0], CKF_SERIAL_SESSION, NULL, NULL, &session) == CKR_OK, "parent", "C_OpenSession");

    pthread_t thread;
    if (pthread_create(&thread, NULL, CallAllTheTime, NULL) != 0) return 2;
    for (int i = 0; i < 3; ++i) Check(InChild(Child, keys, session) == 0, "parent", "its child started afresh");
    atomic_store(&g_stop, 1);
    pthread_join(thread, NULL);

    CK_SESSION_INFO info;
    if (session) Check(C_GetSessionInfo(session, &info) == CKR_OK, "parent", "its session after its children");
    CK_TOKEN_INFO token;
    if (count > 0) Check(C_GetTokenInfo(slots[0], &token) == CKR_OK, "parent", "C_GetTokenInfo after its children");
    if (session) Check(C_CloseSession(session) == CKR_OK, "parent", "C_CloseSession");
    Check(C_Finalize(NULL) == CKR_OK, "parent", "C_Finalize");
    if (g_failures == 0) printf("every forked child started PKCS#11 afresh\n");
    return g_failures == 0 ? 0 : 1;
}
