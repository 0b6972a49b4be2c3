// Two slots of one PCIe card used at once, by two threads and by two processes: each slot has a
// lock of its own, but both exchange their commands over the card's one node, whose answer to a
// command waits there for the next receive. Every answer must be the asking slot's own: its
// serial number, and no failed command.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

Tally ReadInfo(const Slot& slot, int calls) {
    Tally t;
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(slot.device, &dev) != SAR_OK) {
        t.failed = calls;
        return t;
    }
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

// The slot named by PCIE_SLOT (2 or 3), read kCalls times; prints the tally.
TOKEN_PROGRAM_ROLE(pcie_slot_reader) {
    const char* which = std::getenv("PCIE_SLOT");
    const Slot& slot = which && std::strcmp(which, "3") == 0 ? kSlot3 : kSlot2;
    std::printf("%s\n", Text(ReadInfo(slot, kCalls)).c_str());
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
    auto a = programtest::StartRole("pcie_slot_reader", {programtest::SetEnv("PCIE_SLOT", "2")});
    auto b = programtest::StartRole("pcie_slot_reader", {programtest::SetEnv("PCIE_SLOT", "3")});
    const programtest::ProcessResult two = a->Wait(100000);
    const programtest::ProcessResult three = b->Wait(100000);
    EXPECT_EQ(0, two.status);
    EXPECT_EQ(0, three.status);
    EXPECT_EQ(Text(Tally{}) + "\n", two.output);
    EXPECT_EQ(Text(Tally{}) + "\n", three.output);
}
