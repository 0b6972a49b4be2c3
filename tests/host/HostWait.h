/* Waiting in the host programs: a pause, and a child's end within a bound. */
#ifndef TESTS_HOST_HOST_WAIT_H
#define TESTS_HOST_HOST_WAIT_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>

static inline void Sleep(long microseconds) {
    struct timespec t = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    nanosleep(&t, NULL);
}

/* Waits for a child at most `seconds`; its status, or -1 when it is still there then (it is
   killed). */
static inline int WaitFor(pid_t child, int seconds) {
    for (int tick = 0; tick < seconds * 100; ++tick) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return status;
        Sleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return -1;
}

#endif
