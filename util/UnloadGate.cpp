#include "util/UnloadGate.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "util/ForkHandlers.h"

namespace unloadgate {
namespace {

// Passes held. A pass counts itself first and looks at the gate after; the gate shuts first and
// counts the passes after (both sequentially consistent): of a pass and a shutting gate at the
// same moment, one sees the other.
std::atomic<long> g_passes{0};
std::atomic<bool> g_shut{false};

// Constant-initialised, so that a registration from any static initialiser finds them ready.
constexpr size_t kMaxStops = 4;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
void (*g_stops[kMaxStops])() = {};
size_t g_stopCount = 0;
int g_decision = -1;  // -1 undecided, 0 busy, 1 shut; guarded by g_mutex
thread_local int t_destroying = 0;

// The parent's threads that held passes are not in a child: none is held there. (The thread that
// forks holds none: the library never forks inside a call.)
void NoPassesInChild() { g_passes.store(0); }
[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(forkhandlers::kUnloadGate, {nullptr, nullptr, &NoPassesInChild}), true);

}  // namespace

CPass::CPass() noexcept : m_admitted(true) {
    g_passes.fetch_add(1);
    if (g_shut.load() && t_destroying == 0) {
        g_passes.fetch_sub(1);
        m_admitted = false;
    }
}

CPass::~CPass() {
    if (m_admitted) g_passes.fetch_sub(1);
}

bool ShutIfIdle() noexcept {
    pthread_mutex_lock(&g_mutex);
    if (g_decision < 0) {
        for (size_t i = 0; i < g_stopCount; ++i) g_stops[i]();
        // Threads of the program inside: it exits under them. They, and the calls still to come,
        // find everything as it was. (A call that came in just as the gate shut is seen after.)
        g_decision = 0;
        if (g_passes.load() == 0) {
            g_shut.store(true);
            if (g_passes.load() == 0)
                g_decision = 1;
            else
                g_shut.store(false);
        }
    }
    const bool shut = g_decision == 1;
    pthread_mutex_unlock(&g_mutex);
    return shut;
}

CDestroying::CDestroying() noexcept { ++t_destroying; }
CDestroying::~CDestroying() { --t_destroying; }

void OnUnload(void (*stopThread)()) noexcept {
    pthread_mutex_lock(&g_mutex);
    if (g_stopCount < kMaxStops) g_stops[g_stopCount++] = stopThread;
    pthread_mutex_unlock(&g_mutex);
}

}  // namespace unloadgate
