/* The emulated machine's own descriptors as ThreadSanitizer follows them in a host program (which,
   unlike the whole-program tests, has the sanitizer look at what the preload library does). A
   uevent socket bound on the machine's group makes the emulator open a marker file and close it
   again; a folder listed on another thread next, with nothing ordering the two threads, takes
   the marker's descriptor number. The sanitizer must have seen the marker closed, or it takes the
   listing's close for a race with the marker's open (and, halting on errors, ends the program).
   Without the sanitizer the program checks only that both steps work.

   Run by `token-emu run`; no key, no library. */
#define _GNU_SOURCE
#include <dirent.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

/* Relaxed: flags that order nothing for the sanitizer, as two threads that merely follow each
   other in time. */
static atomic_int g_bound, g_listed, g_bindWorked, g_listingWorked;

static void* Bind(void* unused) {
    (void)unused;
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    struct sockaddr_nl address = {0};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    atomic_store_explicit(&g_bindWorked, fd >= 0 && bind(fd, (struct sockaddr*)&address, sizeof address) == 0,
                          memory_order_relaxed);
    atomic_store_explicit(&g_bound, 1, memory_order_relaxed);
    while (!atomic_load_explicit(&g_listed, memory_order_relaxed)) sched_yield();
    if (fd >= 0) close(fd);
    return NULL;
}

static void* List(void* unused) {
    (void)unused;
    while (!atomic_load_explicit(&g_bound, memory_order_relaxed)) sched_yield();
    const char* tmp = getenv("TMPDIR");
    DIR* dir = opendir(tmp && *tmp ? tmp : "/tmp");
    atomic_store_explicit(&g_listingWorked, dir != NULL, memory_order_relaxed);
    if (dir) closedir(dir);
    atomic_store_explicit(&g_listed, 1, memory_order_relaxed);
    return NULL;
}

int main(void) {
    pthread_t binder, lister;
    if (pthread_create(&binder, NULL, Bind, NULL) != 0 || pthread_create(&lister, NULL, List, NULL) != 0) return 2;
    pthread_join(lister, NULL);
    pthread_join(binder, NULL);
    if (!atomic_load(&g_bindWorked) || !atomic_load(&g_listingWorked)) {
        printf("FAILED: the socket was %sbound, the folder %slisted\n", atomic_load(&g_bindWorked) ? "" : "not ",
               atomic_load(&g_listingWorked) ? "" : "not ");
        return 1;
    }
    printf("bound and listed\n");
    return 0;
}
