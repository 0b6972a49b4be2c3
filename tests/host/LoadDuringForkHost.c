/* A host that loads the library on one thread while another of its threads forks all the time,
   as a program with a worker that starts helper programs does. The fork runs the library's fork
   handlers whatever the loading thread has got to: neither the host nor a child may crash in
   them. The library is loaded lazily (RTLD_LAZY), the way most hosts load plugins; each load is
   made in a process of its own, forked for it.

   The children end with _exit: a child that calls exit() while its parent's other thread was
   inside dlopen at the fork waits for ever for the C library's own loader lock (the C library's
   matter, not the library's: see the README). Nor is the library unloaded here: the C library
   runs a fork's handlers without its own lock held, so a dlclose beside a fork may unmap a
   library whose handler that fork is about to call, whatever the library does.

   argv[1]: the library's file; argv[2]: how many loads. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kForkers = 3 };
static atomic_int g_stop;
static atomic_int g_forks;
static atomic_int g_failedChildren;

static void* ForkAllTheTime(void* unused) {
    (void)unused;
    while (!atomic_load(&g_stop)) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        if (child < 0) continue;
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            atomic_fetch_add(&g_failedChildren, 1);
        atomic_fetch_add(&g_forks, 1);
    }
    return NULL;
}

/* One load beside a forking thread, in a process of its own: 0 when nothing failed. */
static int LoadOnce(const char* path) {
    pthread_t forkers[kForkers];
    for (int i = 0; i < kForkers; ++i)
        if (pthread_create(&forkers[i], NULL, ForkAllTheTime, NULL) != 0) return 2;
    /* The fork handlers run at every stage of the load only when the forks have begun. */
    while (atomic_load(&g_forks) == 0) usleep(100);
    void* lib = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    const int forksDuringTheLoad = atomic_load(&g_forks);
    /* A few forks more with the library loaded. */
    while (atomic_load(&g_forks) < forksDuringTheLoad + 3) usleep(100);
    atomic_store(&g_stop, 1);
    for (int i = 0; i < kForkers; ++i) pthread_join(forkers[i], NULL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 3;
    }
    return atomic_load(&g_failedChildren) == 0 ? 0 : 4;
}

/* Whether the loaded library asks for every symbol to be bound as it loads: its handlers then
   never resolve a symbol while another thread is inside dlopen, whatever the host's RTLD_ flags. */
static int BindsEverySymbolAtLoad(void* lib) {
    struct link_map* map = NULL;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_BIND_NOW)) return 1;
        if (d->d_tag == DT_FLAGS_1 && (d->d_un.d_val & DF_1_NOW)) return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int rounds = atoi(argv[2]);
    alarm(240); /* a hang ends the test */
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        fflush(NULL);
        const pid_t round = fork();
        if (round < 0) return 2;
        if (round == 0) _exit(LoadOnce(argv[1]));
        int status = 0;
        if (waitpid(round, &status, 0) != round) return 2;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "load %d: ended with status %#x\n", i, status);
            ++failed;
        }
    }
    printf("%d loads beside a forking thread, %d failed\n", rounds, failed);
    void* lib = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (!lib || !BindsEverySymbolAtLoad(lib)) {
        fprintf(stderr, "the library leaves symbols to be bound after its load\n");
        ++failed;
    }
    return failed == 0 ? 0 : 1;
}
