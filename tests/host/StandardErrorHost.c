/* A host that closed its standard error, as daemons do, and then opened a file of its own, which
   took the lowest free descriptor, 2: the library, loaded with no log configuration (which it
   reports on standard error) and with one that sends every log line to standard error (level=2),
   writes nothing into that file. One that closed 2 and left it closed finds nothing of the library
   in the files the library opens itself (they may take the number 2). A host whose standard error
   is a pipe still gets the report there.

   argv[1]: the library. Run by `token-emu run`, whose TOKEN_EMU_LOGCONF names the file the library
   reads in place of /etc/vrtglog.ini: this program points it at a missing file and at a file of
   its own in turn. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "skf.h"

static const char kData[] = "the host's own data\n";
static const char kReport[] = " fopen(/etc/vrtglog.ini) failed!\n";

static int g_failures;

/* Reported on descriptor 1: descriptor 2 is what the cases change. */
static void Check(int ok, const char* what) {
    if (ok) return;
    printf("FAILED: %s\n", what);
    fflush(stdout);
    ++g_failures;
}

/* Loads the library, has it log lines (its SKF calls log their entry and exit), unloads it. */
static void UseTheLibrary(const char* path) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    Check(lib != NULL, "dlopen");
    if (!lib) return;
    __typeof__(SKF_CloseHandle)* closeHandle = (__typeof__(SKF_CloseHandle)*)dlsym(lib, "SKF_CloseHandle");
    __typeof__(SKF_EnumDev)* enumDev = (__typeof__(SKF_EnumDev)*)dlsym(lib, "SKF_EnumDev");
    Check(closeHandle && enumDev, "the SKF functions");
    if (closeHandle) closeHandle(NULL);
    char names[256];
    ULONG size = sizeof names;
    if (enumDev) enumDev(TRUE, names, &size);
    dlclose(lib);
}

static size_t ReadAll(int fd, char* buffer, size_t capacity) {
    size_t total = 0;
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; total < capacity && (n = read(fd, buffer + total, capacity - total)) > 0;) total += (size_t)n;
    return total;
}

/* The library's lock files in the emulated machine's lock folder are all empty. */
static int LockFilesEmpty(void) {
    char folder[4096];
    const char* state = getenv("TOKEN_EMU_DIR");
    if (!state) return 0;
    snprintf(folder, sizeof folder, "%s/locks", state);
    DIR* dir = opendir(folder);
    if (!dir) return 0;
    int empty = 1, seen = 0;
    for (struct dirent* e; (e = readdir(dir)) != NULL;) {
        if (strncmp(e->d_name, "vortan_flock_", 13) != 0) continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_size != 0) empty = 0;
        ++seen;
    }
    closedir(dir);
    return empty && seen > 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* state = getenv("TOKEN_EMU_DIR");
    if (!state) return 2;
    char missing[4096], levelTwo[4096], data[4096];
    snprintf(missing, sizeof missing, "%s/no-such-log-configuration", state);
    snprintf(levelTwo, sizeof levelTwo, "%s/log-level-2.ini", state);
    snprintf(data, sizeof data, "%s/host-data", state);
    FILE* conf = fopen(levelTwo, "w");
    if (!conf || fputs("level=2\n", conf) < 0 || fclose(conf) != 0) return 2;
    const int saved = fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (saved < 0) return 2;

    /* Standard error a pipe: the report is there (the case the others must not break). */
    int pipeFds[2];
    if (pipe(pipeFds) != 0 || dup2(pipeFds[1], 2) != 2) return 2;
    close(pipeFds[1]);
    setenv("TOKEN_EMU_LOGCONF", missing, 1);
    UseTheLibrary(argv[1]);
    dup2(saved, 2);
    char got[4096];
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    const ssize_t n = read(pipeFds[0], got, sizeof got - 1);
    got[n > 0 ? n : 0] = '\0';
    Check(strstr(got, kReport) != NULL, "the report on a standard error that is a pipe");
    close(pipeFds[0]);

    /* Standard error closed, then a data file opened (read and write, as a program opens its
       data): it takes descriptor 2. */
    const char* configurations[] = {missing, levelTwo};
    for (int i = 0; i < 2; ++i) {
        close(2);
        const int fd = open(data, O_RDWR | O_CREAT | O_TRUNC, 0600);
        Check(fd == 2, "the data file takes descriptor 2");
        if (fd != 2) return 1;
        Check(write(fd, kData, sizeof kData - 1) == (ssize_t)(sizeof kData - 1), "the data written");
        setenv("TOKEN_EMU_LOGCONF", configurations[i], 1);
        UseTheLibrary(argv[1]);
        char content[4096];
        const size_t length = ReadAll(fd, content, sizeof content);
        Check(length == sizeof kData - 1 && memcmp(content, kData, length) == 0,
              i == 0 ? "the data file holds the host's data only (no log configuration)"
                     : "the data file holds the host's data only (level=2)");
        close(fd);
    }

    /* Standard error closed and left closed, every line to standard error (level=2): the files the
       library opens itself take the low numbers, and hold none of its lines. */
    close(2);
    setenv("TOKEN_EMU_LOGCONF", levelTwo, 1);
    UseTheLibrary(argv[1]);
    Check(LockFilesEmpty(), "the library's lock files hold none of its lines");

    dup2(saved, 2);
    if (g_failures == 0) printf("the host's standard error and data kept\n");
    return g_failures == 0 ? 0 : 1;
}
