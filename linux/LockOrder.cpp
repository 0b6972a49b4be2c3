/*
 * Records, per thread, each outer lock it holds with its rank and nesting depth, and aborts with a
 * line naming both locks when a thread waits for a lock ranked below one it holds.
 */
#include "linux/LockOrder.h"

#ifdef TOKEN_LOCK_ORDER_CHECKS
#include <cstdio>
#include <cstdlib>

namespace lockorder {
namespace {

const char* NameOf(Rank rank) {
    switch (rank) {
    case kSharedNamedLock: return "the shared named lock";
    case kP11ModuleLock: return "the PKCS#11 module lock";
    }
    return "a lock";
}

// The outer locks the thread holds (or waits for), each with its nesting.
struct Held {
    const void* lock;
    Rank rank;
    unsigned depth;
};
constexpr int kMaxHeld = 8;
thread_local Held t_held[kMaxHeld];
thread_local int t_count = 0;

}  // namespace

void Taking(const void* lock, Rank rank) noexcept {
    for (int i = 0; i < t_count; ++i) {
        if (t_held[i].lock == lock) {
            ++t_held[i].depth;
            return;
        }
    }
    for (int i = 0; i < t_count; ++i) {
        if (t_held[i].rank > rank) {
            std::fprintf(stderr, "token-lib: lock order broken: %s taken while %s is held\n", NameOf(rank),
                         NameOf(t_held[i].rank));
            std::fflush(stderr);
            std::abort();
        }
    }
    // Beyond kMaxHeld distinct locks a new one goes unrecorded, so later checks do not see it.
    if (t_count < kMaxHeld) t_held[t_count++] = Held{lock, rank, 1};
}

void Released(const void* lock) noexcept {
    for (int i = 0; i < t_count; ++i) {
        if (t_held[i].lock != lock) continue;
        // The last entry fills the freed slot, so entries keep no order.
        if (--t_held[i].depth == 0) t_held[i] = t_held[--t_count];
        return;
    }
}

}  // namespace lockorder
#endif
