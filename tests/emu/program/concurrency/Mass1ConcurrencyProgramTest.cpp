// Two processes with two threads each sending frames to one emulated Mass1 key at once, through
// the library's own exports: the key serves one command at a time, so each command is executed
// once and none is lost to another's saved state. (Without a lock of their own the senders take
// each other's answer frames, as on a real key, so the answers are not checked.)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emu/program/Mass1Apdu.h"

using namespace mass1program;

namespace {

const char kNode[] = "/dev/sg3";
constexpr int kFilesPerThread = 20;

// Creates files FILE_BASE, thread digit, then 00.. in the master file; 0 when every frame went out.
int CreateFiles(const std::string& base, int thread) {
    const DeviceExports& lib = DeviceExports::Get();
    int fd = ::open(kNode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 2;
    int failed = 0;
    for (int i = 0; i < kFilesPerThread; ++i) {
        char apdu[64];
        std::snprintf(apdu, sizeof(apdu),
                      "80E0%s%d%02X07"
                      "280001F0F00000",
                      base.c_str(), thread, i);
        Bytes frame = Frame(apdu);
        if (lib.tsend(fd, frame.data(), static_cast<unsigned>(frame.size())) != 0) ++failed;
        unsigned char answer[512];
        unsigned int capacity = sizeof(answer);
        lib.trecv(fd, answer, &capacity);
    }
    ::close(fd);
    return failed ? 3 : 0;
}

}  // namespace

TOKEN_PROGRAM_ROLE(two_creators) {
    const char* base = std::getenv("FILE_BASE");
    if (!base) return 2;
    int results[2] = {-1, -1};
    std::thread second([&] { results[1] = CreateFiles(base, 1); });
    results[0] = CreateFiles(base, 0);
    second.join();
    std::printf("%d %d\n", results[0], results[1]);
    return results[0] || results[1] ? 1 : 0;
}

TEST(EmulatedKeyConcurrency, TwoThreadsInEachOfTwoProcessesHaveEveryCommandExecuted) {
    FreshKeyWithPin(kNode, 15);
    auto a = programtest::StartRole("two_creators", {programtest::SetEnv("FILE_BASE", "1")});
    auto b = programtest::StartRole("two_creators", {programtest::SetEnv("FILE_BASE", "2")});
    programtest::ProcessResult ra = a->Wait(), rb = b->Wait();
    ASSERT_EQ(0, ra.status) << ra.output;
    ASSERT_EQ(0, rb.status) << rb.output;
    std::vector<std::string> missing;
    for (const char* base : {"10", "11", "20", "21"}) {
        for (int i = 0; i < kFilesPerThread; ++i) {
            char select[32];
            std::snprintf(select, sizeof(select), "00A4000002%s%02X", base, i);
            if (Apdu(kNode, select) != "9000") missing.push_back(select + 10);
        }
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " files missing, the first " << missing.front();
}
