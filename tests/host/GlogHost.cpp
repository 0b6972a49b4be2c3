// A host program that uses the Google logging library itself, as its documentation says: it
// initialises it first thing in main. It links libtoken-lib.so, whose lines must go to the
// library's own files (the folder of its configuration) and the host's lines to the host's files,
// neither to the other's, and the host's logging settings stay the host's.
//
// Run by `token-emu run --log-level=1`, which gives the library its configuration
// (TOKEN_EMU_LOGCONF, "dir=" the run's log folder).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <glog/logging.h>

#include "skf.h"

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
}

// The text of every file in `dir` whose name holds `part`.
std::string FilesWith(const std::string& dir, const char* part) {
    std::string all;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (!std::strstr(e->d_name, part) || e->d_type == DT_LNK) continue;
            std::ifstream in(dir + "/" + e->d_name);
            all += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        ::closedir(d);
    }
    return all;
}

// The library's log folder: the "dir=" line of its configuration.
std::string LibraryLogFolder() {
    const char* conf = std::getenv("TOKEN_EMU_LOGCONF");
    std::ifstream in(conf ? conf : "");
    std::string line, dir;
    while (std::getline(in, line))
        if (line.compare(0, 4, "dir=") == 0) dir = line.substr(4);
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    (void)argc;
    const char* tmp = std::getenv("TMPDIR");
    std::string hostFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/glog_host_XXXXXX";
    if (!::mkdtemp(&hostFolder[0])) return 2;
    FLAGS_log_dir = hostFolder;

    // The library set nothing of the host's logging while it loaded.
    Check(FLAGS_max_log_size == 1800, "max_log_size is the logging library's default");
    Check(FLAGS_logbufsecs == 30, "logbufsecs is the logging library's default");
    Check(!FLAGS_logtostderr && !FLAGS_alsologtostderr, "the host's lines stay off standard error");

    LOG(INFO) << "host line before the call";
    const ULONG rc = SKF_CloseHandle(nullptr);
    LOG(INFO) << "host line after the call, rc " << rc;
    google::FlushLogFiles(google::GLOG_INFO);

    const std::string library = FilesWith(LibraryLogFolder(), ".log.INFO.");
    const std::string host = FilesWith(hostFolder, ".log.INFO.");
    Check(library.find("SKF_CloseHandle, hHandle = 0") != std::string::npos,
          "the library's line is in its own files (" + LibraryLogFolder() + ")");
    Check(library.find("host line") == std::string::npos, "no host line is in the library's files");
    Check(host.find("host line before the call") != std::string::npos &&
              host.find("host line after the call") != std::string::npos,
          "the host's lines are in the host's files (" + hostFolder + ")");
    Check(host.find("SKF_CloseHandle") == std::string::npos, "no line of the library is in the host's files");

    google::ShutdownGoogleLogging();
    std::string rm = "rm -rf '" + hostFolder + "'";
    if (g_failures == 0 && std::system(rm.c_str()) != 0) return 2;
    return g_failures ? 1 : 0;
}
