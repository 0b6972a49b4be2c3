#include "util/ForkHandlers.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace forkhandlers {
namespace {

struct Entry {
    int rank;
    Handlers handlers;
};

constexpr size_t kMaxEntries = 32;

// Constant-initialised: registrations from any static initialiser find it ready.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
Entry g_entries[kMaxEntries];
size_t g_count = 0;  // entries kept in rank order
bool g_installed = false;
std::atomic<unsigned> g_generation{0};

// Before the fork: every brief lock, lowest rank first. The table's own mutex stays held until
// after the fork, so that no registration changes it meanwhile.
void Prepare() {
    pthread_mutex_lock(&g_mutex);
    for (size_t i = 0; i < g_count; ++i)
        if (g_entries[i].handlers.prepare) g_entries[i].handlers.prepare();
}

void Parent() {
    for (size_t i = g_count; i-- > 0;)
        if (g_entries[i].handlers.parent) g_entries[i].handlers.parent();
    pthread_mutex_unlock(&g_mutex);
}

void Child() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
    for (size_t i = g_count; i-- > 0;)
        if (g_entries[i].handlers.child) g_entries[i].handlers.child();
    pthread_mutex_unlock(&g_mutex);
}

}  // namespace

void Register(int rank, Handlers handlers) noexcept {
    pthread_mutex_lock(&g_mutex);
    if (!g_installed) g_installed = pthread_atfork(&Prepare, &Parent, &Child) == 0;
    if (g_count < kMaxEntries) {
        size_t at = g_count;
        while (at > 0 && g_entries[at - 1].rank > rank) {
            g_entries[at] = g_entries[at - 1];
            --at;
        }
        g_entries[at] = Entry{rank, handlers};
        ++g_count;
    }
    pthread_mutex_unlock(&g_mutex);
}

unsigned Generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace forkhandlers
