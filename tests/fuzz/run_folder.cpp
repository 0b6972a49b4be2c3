#include "run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "linux/AutoInitLogging.h"

namespace fuzzrun {

namespace {

namespace fs = std::filesystem;

std::string RunFolder() {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) std::abort();
    return here.string();
}

class Files {
public:
    Files() {
        const std::string run = RunFolder();
        // A claim is an flock on "files.N.lock", which the system lets go when the process ends,
        // however it ends.
        for (int n = 0; m_lock < 0; ++n) {
            const std::string folder = run + "/files." + std::to_string(n);
            const int fd = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) std::abort();
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            m_lock = fd;
            m_folder = folder;
        }
        std::error_code ec;
        fs::remove_all(m_folder, ec);  // left by a run that crashed
        if (!fs::create_directory(m_folder, ec)) std::abort();
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
        ::close(m_lock);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    int m_lock = -1;
};

}  // namespace

const std::string& FilesFolder() {
    static const Files files;
    return files.Folder();
}

}  // namespace fuzzrun

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string run = fuzzrun::RunFolder(), log = run + "/log", config = run + "/vrtglog.ini";
    std::error_code ec;
    std::filesystem::create_directories(log, ec);
    if (!(std::ofstream(config) << "level=1\ndir=" << log << "\n")) std::abort();
    // Never destroyed: the lines the library writes while the program ends still reach the files.
    static const google::CAutoInitLoging* const setup = new google::CAutoInitLoging(config.c_str());
    (void)setup;
    return 0;
}
