/* A host that forks while another of its threads calls the library: the library's logger, its
   handle registry and the PKCS#11 module lock are taken by that thread all the time. Every child
   makes calls of its own that take them too, then ends; none may hang.

   Run by `token-emu run --log-level=1` (the library's lines go to its files). */
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "HostWait.h"
#include "pkcs11.h"
#include "skf.h"

enum { kChildren = 20, kChildSeconds = 10 };

static atomic_int g_stop;

/* Calls that take the logger (every export logs), the registry (a handle is looked up) and the
   module lock (a PKCS#11 function). */
static void Calls(void) {
    BYTE key[16] = {0}, in[16] = {0}, out[16];
    (void)SKF_SM4_Encrypt_ECB(NULL, key, in, out);
    (void)SKF_CloseHandle((HANDLE)(uintptr_t)0x01000100);
    CK_ULONG count = 0;
    (void)C_GetSlotList(CK_FALSE, NULL, &count);
}

static void* CallAllTheTime(void* unused) {
    (void)unused;
    while (!atomic_load(&g_stop)) Calls();
    return NULL;
}

int main(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, CallAllTheTime, NULL) != 0) return 2;
    pid_t children[kChildren];
    for (int i = 0; i < kChildren; ++i) {
        Sleep(3000);
        children[i] = fork();
        if (children[i] == 0) {
            for (int n = 0; n < 5; ++n) Calls();
            _exit(0);
        }
    }
    atomic_store(&g_stop, 1);
    pthread_join(thread, NULL);

    /* Every child has ten seconds in all; those still there then are hung. */
    int hung = 0, failed = 0, left = kChildren;
    int status[kChildren];
    for (int i = 0; i < kChildren; ++i) {
        status[i] = -1;
        if (children[i] < 0) {
            ++failed;
            --left;
        }
    }
    for (int tick = 0; left > 0 && tick < kChildSeconds * 100; ++tick) {
        for (int i = 0; i < kChildren; ++i) {
            if (children[i] < 0 || status[i] != -1) continue;
            int s = 0;
            if (waitpid(children[i], &s, WNOHANG) == children[i]) {
                status[i] = s;
                --left;
                if (!(WIFEXITED(s) && WEXITSTATUS(s) == 0)) ++failed;
            }
        }
        Sleep(10000);
    }
    for (int i = 0; i < kChildren; ++i) {
        if (children[i] < 0 || status[i] != -1) continue;
        kill(children[i], SIGKILL);
        waitpid(children[i], NULL, 0);
        ++hung;
    }
    printf("%d children: %d hung, %d failed\n", kChildren, hung, failed);
    return hung || failed ? 1 : 0;
}
