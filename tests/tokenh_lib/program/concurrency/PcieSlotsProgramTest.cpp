// Two slots of one PCIe card used at once, by two threads and by two processes: each slot has a
// lock of its own, but both exchange their commands over the card's one node, whose answer to a
// command waits there for the next receive. Every answer must be the asking slot's own: its
// serial number, and no failed command.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SkfProgramSupport.h"

namespace {

constexpr int kCalls = 150;

struct Slot {
    const char* device;
    const char* serial;
};
constexpr Slot kSlot2{"PCIe_SLOT2", "PCIESLOT0002"};
constexpr Slot kSlot3{"PCIe_SLOT3", "PCIESLOT0003"};

// `calls` device-information reads on the slot; what went wrong, counted.
struct Tally {
    int failed = 0;     // a call that answered an error
    int otherSlot = 0;  // an answer that carried another serial number
};

// `ready`, when given, runs once the slot is connected, before the first read.
Tally ReadInfo(const Slot& slot, int calls, const std::function<void()>& ready = {}) {
    Tally t;
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(slot.device, &dev) != SAR_OK) {
        t.failed = calls;
        return t;
    }
    if (ready) ready();
    for (int i = 0; i < calls; ++i) {
        DEVINFO info{};
        if (SKF(SKF_GetDevInfo)(dev, &info) != SAR_OK)
            ++t.failed;
        else if (std::strncmp(info.SerialNumber, slot.serial, sizeof(info.SerialNumber)) != 0)
            ++t.otherSlot;
    }
    SKF(SKF_DisConnectDev)(dev);
    return t;
}

std::string Text(const Tally& t) {
    return "failed " + std::to_string(t.failed) + " other slot " + std::to_string(t.otherSlot);
}

}  // namespace

// The slot named by PCIE_SLOT (2 or 3) connected; prints "ready", waits (at most 30 s) until the
// file PCIE_GO exists, so that both processes read at once, then reads kCalls times and prints
// the tally.
TOKEN_PROGRAM_ROLE(pcie_slot_reader) {
    const char* which = std::getenv("PCIE_SLOT");
    const char* go = std::getenv("PCIE_GO");
    const Slot& slot = which && std::strcmp(which, "3") == 0 ? kSlot3 : kSlot2;
    const Tally t = ReadInfo(slot, kCalls, [&] {
        std::printf("ready\n");
        std::fflush(stdout);
        for (int i = 0; i < 3000 && go && ::access(go, F_OK) != 0; ++i) ::usleep(10000);
    });
    std::printf("%s\n", Text(t).c_str());
    return 0;
}

TEST(PcieSlots, TwoThreadsOnTwoSlotsEachGetTheirOwnSlotsAnswers) {
    Tally two, three;
    std::thread a([&] { two = ReadInfo(kSlot2, kCalls); });
    std::thread b([&] { three = ReadInfo(kSlot3, kCalls); });
    a.join();
    b.join();
    EXPECT_EQ(Text(Tally{}), Text(two));
    EXPECT_EQ(Text(Tally{}), Text(three));
}

TEST(PcieSlots, TwoProcessesOnTwoSlotsEachGetTheirOwnSlotsAnswers) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string go = std::string(tmp && *tmp ? tmp : "/tmp") + "/pcie-go-" + std::to_string(::getpid());
    std::remove(go.c_str());
    auto a = programtest::StartRole("pcie_slot_reader",
                                    {programtest::SetEnv("PCIE_SLOT", "2"), programtest::SetEnv("PCIE_GO", go)});
    auto b = programtest::StartRole("pcie_slot_reader",
                                    {programtest::SetEnv("PCIE_SLOT", "3"), programtest::SetEnv("PCIE_GO", go)});
    std::string line;
    ASSERT_TRUE(a->ReadLine(line, 30000));
    ASSERT_EQ("ready", line);
    ASSERT_TRUE(b->ReadLine(line, 30000));
    ASSERT_EQ("ready", line);
    std::FILE* started = std::fopen(go.c_str(), "w");
    ASSERT_NE(nullptr, started);
    std::fclose(started);
    const programtest::ProcessResult two = a->Wait(100000);
    const programtest::ProcessResult three = b->Wait(100000);
    std::remove(go.c_str());
    EXPECT_EQ(0, two.status);
    EXPECT_EQ(0, three.status);
    // Each prints its tally after "ready".
    EXPECT_EQ("ready\n" + Text(Tally{}) + "\n", two.output);
    EXPECT_EQ("ready\n" + Text(Tally{}) + "\n", three.output);
}
