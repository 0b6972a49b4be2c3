// The facade over the SKF functions of the tool's own copy of the core.
#include <array>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tokendesk/SKFModule.h"

namespace {

TEST(SKFModuleTest, ThreadsAskingAtOnceGetTheSameInstance) {
    constexpr int kThreads = 8;
    std::array<CSKFModule*, kThreads> seen{};
    std::atomic<int> ready{0};
    std::array<std::thread, kThreads> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = std::thread([&, i] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            seen[i] = CSKFModule::Instance();
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (CSKFModule* module : seen) EXPECT_EQ(module, seen[0]);
}

TEST(SKFModuleTest, PassesResultsOfTheCoreThrough) {
    ISKFModule& skf = *CSKFModule::Instance();
    ULONG size = 0;
    ASSERT_EQ(skf.SKF_EnumDev(1, nullptr, &size), 0u);
    EXPECT_GE(size, 1u);  // at least the list's closing NUL
    EXPECT_EQ(skf.SKF_DisConnectDev(nullptr), 0x0A000005u);
    EXPECT_NE(skf.SKF_CloseApplication(nullptr), 0u);
}

}  // namespace
