#pragma once
// Runs a check in a child forked without exec, as a program that forks while other threads work
// would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace forktest {

// Runs `child` in a forked child, which must end within a few seconds: its exit code (0 for
// success), or 128 + the signal that ended it (a child stuck on a lock ends by SIGALRM).
template <class F>
int InChild(F child) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        _exit(child());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace forktest
