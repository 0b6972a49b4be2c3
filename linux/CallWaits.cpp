#include "linux/CallWaits.h"

#include <algorithm>
#include <cstdint>

#include "linux/Pkcs_UserMutex.h"

namespace {

// The exports the thread is inside (the outermost one starts the allowance), and what is left of
// it. The thread that forks is inside none (the library never forks inside a call), so a child
// starts with nothing counted.
thread_local unsigned t_depth = 0;
thread_local CCallWaits::Clock::duration t_left{};

}  // namespace

CCallWaits::CCallWaits() noexcept {
    if (t_depth++ == 0) t_left = Pkcs_UserMutex0::LongestWait();
}

CCallWaits::~CCallWaits() { --t_depth; }

CCallWaits::Clock::time_point CCallWaits::Limit(Clock::time_point deadline) {
    if (t_depth == 0) return deadline;
    const Clock::time_point latest = Clock::now() + std::max(t_left, Clock::duration::zero());
    return std::min(deadline, latest);
}

void CCallWaits::Spend(Clock::duration waited) {
    if (t_depth > 0) t_left -= waited;
}
