/*
 * Chooses how long a log-in end waits for its lock: three seconds, or one once ExitBegins has run.
 */
#include "tokenh_lib/device/LogInEnds.h"

namespace loginends {
namespace {

constexpr int kEndWaitSeconds = 3;
constexpr int kExitWaitSeconds = 1;

std::atomic<bool> g_exiting{false};

}  // namespace

int LockWaitSeconds() { return g_exiting.load() ? kExitWaitSeconds : kEndWaitSeconds; }

void ExitBegins() { g_exiting.store(true); }

}  // namespace loginends
