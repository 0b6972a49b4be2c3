#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/Pkcs_UserMutex.h"

namespace {

std::string g_lockFolder;
pid_t g_lockFolderMaker = 0;

void RemoveLockFolder() {
    if (::getpid() != g_lockFolderMaker) return;  // a forked child leaves it to its parent
    if (DIR* d = ::opendir(g_lockFolder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") ::unlink((g_lockFolder + "/" + name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(g_lockFolder.c_str());
}

// The library's named locks are files in /tmp that every process of the machine shares: two test
// runs side by side (two checkouts, or two builds of one) would wait for each other's locks, and
// find them held where a test expects them free. Each test program keeps its lock files in a
// folder of its own instead (its forked children share it); the folder goes when it ends.
void UseLockFolderOfOwn() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/token-test-locks.XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!::mkdtemp(path.data())) {
        std::perror("token tests: no folder for the lock files");
        std::exit(2);
    }
    g_lockFolder = path.data();
    g_lockFolderMaker = ::getpid();
    std::atexit(RemoveLockFolder);
    Pkcs_UserMutex0::SetDirectoryForTest(g_lockFolder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UseLockFolderOfOwn();
    // The library logs nowhere until a test sets logging up (or captures its lines): the test
    // output stays readable and no log files are written.
    return RUN_ALL_TESTS();
}
