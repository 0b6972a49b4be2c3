/*
 * Checks that CAppKeyLock locks the application, then selects its directory, and releases the lock
 * according to the outcome: held until the guard goes when both succeed, let go at once when the
 * select fails, and never taken when the lock fails. ScriptedApp returns scripted codes from lock
 * and SelectDirectory and counts every call, so each case can compare calls and results both
 * inside and after the guard's scope.
 */
#include <gtest/gtest.h>

#include "tokenh_lib/app/AppKeyLock.h"
#include "tokenh_lib/app/ApplicationBase.h"

namespace {

// An application of no key whose lock and directory select answer as told, counting the calls.
class ScriptedApp : public CApplicationBase {
public:
    CUKeyBase* GetUKey() const override { return nullptr; }
    uint32_t lock(unsigned long) override {
        ++locks;
        return lockResult;
    }
    uint32_t unlock() override {
        ++unlocks;
        return 0;
    }

    uint32_t lockResult = 0;
    uint32_t selectResult = 0;
    int locks = 0, unlocks = 0, selects = 0;

protected:
    uint32_t SelectDirectory() override {
        ++selects;
        return selectResult;
    }
};

struct KeyLockCase {
    const char* what;
    uint32_t lockResult, selectResult;
    uint32_t result;
    int selects;
    int unlocksInside;  // while the CAppKeyLock is alive
};

const KeyLockCase kCases[] = {
    {"lock and select succeed: held for the scope", 0, 0, 0, 1, 0},
    {"the select fails: its code, and the lock let go at once", 0, 0x6A82, 0x6A82, 1, 1},
    {"the lock fails: its code, no select, nothing to let go", 4, 0, 4, 0, 0},
};

TEST(AppKeyLock, HoldsTheLockOnlyWhileTheOperationMayRun) {
    for (const KeyLockCase& c : kCases) {
        SCOPED_TRACE(c.what);
        ScriptedApp app;
        app.lockResult = c.lockResult;
        app.selectResult = c.selectResult;
        {
            CAppKeyLock held(&app);
            EXPECT_EQ(held.result(), c.result);
            EXPECT_EQ(app.selects, c.selects);
            EXPECT_EQ(app.unlocks, c.unlocksInside);
        }
        // Once the guard is gone, each successful lock has exactly one unlock; a failed lock still
        // counts as a call but needs none.
        EXPECT_EQ(app.unlocks, app.locks - (c.lockResult ? 1 : 0)) << "every lock taken is let go once";
    }
}

TEST(AppKeyLock, ANullApplicationHoldsNothing) {
    // A null application gives result 0.
    CAppKeyLock held(nullptr);
    EXPECT_EQ(held.result(), 0u);
}

}  // namespace
