/* A host whose threads talk to a key while it forks, and while it exits.

     key_io_host fork   Threads send commands to the key all the time (two on one connection,
                        one connecting, asking and disconnecting in turn) and one waits for
                        hot-plug events, while main forks children. Each child connects the key
                        itself, asks it for a random, disconnects and ends. Every child must end
                        within ten seconds with its answer, and the parent's threads must still be
                        answered after the last fork.
     key_io_host exits  Runs this program again, as "exit", twenty times: each run starts the same
                        threads and calls exit() at a random moment within half a second. Every
                        run must end by itself with status 0 (no signal, no hang).

   Run by `token-emu run --cards mass2:sg4` (the key is /dev/sg4). */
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
#include "skf.h"

enum { kChildren = 40, kChildSeconds = 10, kExits = 20, kExitSeconds = 10 };
/* A run stops after this many failures: enough to tell, and within the test's time. */
enum { kEnough = 3 };

static const char kKey[] = "/dev/sg4";
static DEVHANDLE g_device;
static atomic_int g_stop;
static atomic_long g_answers;

static int AskForRandom(DEVHANDLE device) {
    BYTE random[8];
    return SKF_GenRandom(device, random, sizeof(random)) == SAR_OK;
}

static void* AskAllTheTime(void* unused) {
    (void)unused;
    while (!atomic_load(&g_stop))
        if (AskForRandom(g_device)) atomic_fetch_add(&g_answers, 1);
    return NULL;
}

static void* ConnectAllTheTime(void* unused) {
    (void)unused;
    while (!atomic_load(&g_stop)) {
        DEVHANDLE device = NULL;
        if (SKF_ConnectDev(kKey, &device) != SAR_OK) continue;
        if (AskForRandom(device)) atomic_fetch_add(&g_answers, 1);
        SKF_DisConnectDev(device);
    }
    return NULL;
}

static void* WaitForEvents(void* unused) {
    (void)unused;
    while (!atomic_load(&g_stop)) {
        char name[64];
        ULONG length = sizeof(name), event = 0;
        if (SKF_WaitForDevEvent(name, &length, &event) != SAR_OK) Sleep(10000);
    }
    return NULL;
}

enum { kThreads = 4 };
static pthread_t g_threads[kThreads];

static int StartThreads(void) {
    if (SKF_ConnectDev(kKey, &g_device) != SAR_OK) {
        printf("cannot connect %s\n", kKey);
        return 0;
    }
    void* (*bodies[kThreads])(void*) = {AskAllTheTime, AskAllTheTime, ConnectAllTheTime, WaitForEvents};
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&g_threads[i], NULL, bodies[i], NULL) != 0) return 0;
    return 1;
}

static void StopThreads(void) {
    atomic_store(&g_stop, 1);
    SKF_CancelWaitForDevEvent();
    for (int i = 0; i < kThreads; ++i) pthread_join(g_threads[i], NULL);
    SKF_DisConnectDev(g_device);
}

static int Fork(void) {
    if (!StartThreads()) return 2;
    int hung = 0, failed = 0;
    int forked = 0;
    for (; forked < kChildren && hung + failed < kEnough; ++forked) {
        Sleep(5000 + (forked % 7) * 1000);
        pid_t child = fork();
        if (child < 0) {
            ++failed;
            continue;
        }
        if (child == 0) {
            DEVHANDLE device = NULL;
            if (SKF_ConnectDev(kKey, &device) != SAR_OK) _exit(3);
            const int answered = AskForRandom(device);
            SKF_DisConnectDev(device);
            _exit(answered ? 0 : 4);
        }
        const int status = WaitFor(child, kChildSeconds);
        if (status == -1)
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    /* The parent's threads are still answered after the last fork. */
    const long before = atomic_load(&g_answers);
    int goesOn = 0;
    for (int tick = 0; tick < kChildSeconds * 100 && !goesOn; ++tick) {
        Sleep(10000);
        goesOn = atomic_load(&g_answers) > before + 10;
    }
    StopThreads();
    printf("%d children: %d hung, %d failed; the parent's threads %s\n", forked, hung, failed,
           goesOn ? "go on" : "stopped");
    return hung || failed || !goesOn ? 1 : 0;
}

static int Exit(void) {
    if (!StartThreads()) return 2;
    srand((unsigned)getpid());
    Sleep(20000 + rand() % 430000);
    exit(0);
}

static int Exits(const char* self) {
    int bad = 0, runs = 0;
    for (; runs < kExits && bad < kEnough; ++runs) {
        const int i = runs;
        fflush(NULL);
        pid_t run = fork();
        if (run < 0) return 2;
        if (run == 0) {
            execl(self, self, "exit", (char*)NULL);
            _exit(127);
        }
        const int status = WaitFor(run, kExitSeconds);
        if (status == -1) {
            printf("run %d did not end\n", i);
            ++bad;
        } else if (WIFSIGNALED(status)) {
            printf("run %d ended by signal %d\n", i, WTERMSIG(status));
            ++bad;
        } else if (WEXITSTATUS(status) != 0) {
            printf("run %d ended with status %d\n", i, WEXITSTATUS(status));
            ++bad;
        }
    }
    printf("%d runs exited while their threads talked to the key: %d did not end well\n", runs, bad);
    return bad ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "fork") == 0) return Fork();
    if (argc == 2 && strcmp(argv[1], "exit") == 0) return Exit();
    if (argc == 2 && strcmp(argv[1], "exits") == 0) return Exits("/proc/self/exe");
    fprintf(stderr, "usage: %s fork|exits\n", argv[0]);
    return 2;
}
