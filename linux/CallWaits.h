#pragma once
#include <chrono>

// One exported call's waits for named locks. A call may take several locks one after another (a
// PKCS#11 function the shared lock, then a key's) and take one again; together its waits last
// no longer than the longest wait for one lock (Pkcs_UserMutex0::LongestWait, 61 seconds when
// shipped). A wait whose allowance is spent still takes a lock that is free at once.
//
// Every export holds a CCallWaits for the whole call (beside its unload-gate pass). Only the
// outermost one of a thread counts: an export that calls another export shares its allowance.
// A thread of the library's own, outside any call, waits for each lock as long as its count says.
class CCallWaits {
public:
    using Clock = std::chrono::steady_clock;

    CCallWaits() noexcept;
    ~CCallWaits();
    CCallWaits(const CCallWaits&) = delete;
    CCallWaits& operator=(const CCallWaits&) = delete;

    // The end of a wait that begins now and would end at `deadline`: no later than what is left
    // of the calling thread's call allowance.
    static Clock::time_point Limit(Clock::time_point deadline);
    // A wait of the calling thread lasted `waited`: taken from its call's allowance.
    static void Spend(Clock::duration waited);
};
