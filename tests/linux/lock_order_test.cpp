// The check of the outer locks' order in the test builds: a thread that waits for the shared
// named lock while it holds the PKCS#11 module lock ends the process with a line naming both; the
// order of the header, and taking again a lock the thread holds, pass.
#include <gtest/gtest.h>

#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "linux/LockOrder.h"
#include "linux/SharedLocks.h"

#ifdef TOKEN_LOCK_ORDER_CHECKS

TEST(LockOrder, TheOrderOfTheHeaderAndTakingAgainPass) {
    CP11NamedLock named;
    ASSERT_TRUE(named.Held());
    CP11ModuleLock module;
    // Held already: no wait, whatever is held besides.
    CP11NamedLock again;
    EXPECT_TRUE(again.Held());
}

TEST(LockOrder, TheNamedLockWaitedForUnderTheModuleLockEndsTheProcess) {
    EXPECT_DEATH(
        {
            CP11ModuleLock module;
            CP11NamedLock named;
        },
        "lock order broken: the shared named lock taken while the PKCS#11 module lock is held");
}

TEST(LockOrder, TheModuleLockTakenBackInsideTheNamedLockPasses) {
    // C_Finalize lets the module lock go for a while, the named lock held, and takes it back.
    CP11NamedLock named;
    CP11ModuleLock module;
    { const CP11ModuleLockReleased released; }
    CP11NamedLock again;
    EXPECT_TRUE(again.Held());
}

TEST(LockOrder, AModuleLockLetGoIsNoLongerHeld) {
    { CP11ModuleLock module; }
    CP11NamedLock named;
    EXPECT_TRUE(named.Held());
}

#endif
