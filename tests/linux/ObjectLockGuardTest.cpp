/*
 * Tests a scoped guard over a CBaseObject's lock, using CountingLock to record each call the guard
 * makes. The guard is built from an object reference or pointer, with an optional wait count, and
 * locks at once. It unlocks when its scope ends, or earlier through unlock(), but only if the lock
 * succeeded. result() reports the lock's code.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "linux/BaseObject.h"

namespace {

// A handle object that counts what is done to its lock and fails its lock when told to.
class CountingLock : public CBaseObject {
public:
    ~CountingLock() override = default;
    // Records the wait count the guard passed and returns lockResult, so a test can make the lock
    // fail with any code.
    uint32_t lock(unsigned long count) override {
        ++locks;
        lastCount = count;
        return lockResult;
    }
    uint32_t unlock() override {
        ++unlocks;
        return 0;
    }

    uint32_t lockResult = 0;
    int locks = 0;
    int unlocks = 0;
    unsigned long lastCount = 0;
};

TEST(ObjectLockGuard, HoldsTheLockForItsScopeWaitingWithoutLimitByDefault) {
    CountingLock object;
    {
        CObjectLockGuard guard(object);
        EXPECT_EQ(guard.result(), 0u);
        EXPECT_EQ(object.locks, 1);
        EXPECT_EQ(object.lastCount, kLockWaitForever);
        EXPECT_EQ(object.unlocks, 0) << "held until the scope ends";
    }
    EXPECT_EQ(object.unlocks, 1);
    {
        CObjectLockGuard bounded(&object, 5);
        EXPECT_EQ(object.lastCount, 5u);
    }
    EXPECT_EQ(object.unlocks, 2);
}

TEST(ObjectLockGuard, LetsGoOnEveryWayOut) {
    CountingLock object;
    // Both return paths must release the lock, so the two calls leave two unlocks.
    const auto early = [&](bool leave) -> int {
        CObjectLockGuard guard(object);
        if (leave) return 1;
        return 2;
    };
    early(true);
    early(false);
    EXPECT_EQ(object.unlocks, 2);
    EXPECT_THROW(
        {
            CObjectLockGuard guard(object);
            throw std::runtime_error("operation failed");
        },
        std::runtime_error);
    EXPECT_EQ(object.unlocks, 3);
}

TEST(ObjectLockGuard, AFailedLockHoldsNothingAndTellsItsCode) {
    CountingLock object;
    object.lockResult = 4;
    {
        CObjectLockGuard guard(object);
        EXPECT_EQ(guard.result(), 4u);
        // The failed lock held nothing, so this unlock must not reach the object.
        guard.unlock();
    }
    EXPECT_EQ(object.unlocks, 0) << "a lock that was not taken is never let go";
}

TEST(ObjectLockGuard, AnEarlyUnlockLetsGoOnce) {
    CountingLock object;
    {
        CObjectLockGuard guard(object);
        guard.unlock();
        EXPECT_EQ(object.unlocks, 1);
        // Neither this second unlock nor the destructor may release again, so the count stays 1.
        guard.unlock();
    }
    EXPECT_EQ(object.unlocks, 1);
}

TEST(ObjectLockGuard, ANullObjectHoldsNothingAndSucceeds) {
    CObjectLockGuard guard(static_cast<CBaseObject*>(nullptr));
    EXPECT_EQ(guard.result(), 0u);
    guard.unlock();
}

}  // namespace
