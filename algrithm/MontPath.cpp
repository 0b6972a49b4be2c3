#include "algrithm/MontPath.h"

#include <atomic>

#include "algrithm/MontIfma.h"

namespace mont {
namespace {

// -1: automatic; otherwise the forced path.
std::atomic<int> g_forced{-1};

bool Available(Path p) { return p == Path::Portable || (p == Path::Ifma && IfmaUsable()); }

}  // namespace

const char* PathName(Path p) { return p == Path::Ifma ? "ifma" : "portable"; }

Path ActivePath() {
    const int forced = g_forced.load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<Path>(forced);
    return Available(Path::Ifma) ? Path::Ifma : Path::Portable;
}

bool ForcePath(Path p) {
    if (!Available(p)) return false;
    g_forced.store(static_cast<int>(p), std::memory_order_relaxed);
    return true;
}

void ResetPath() { g_forced.store(-1, std::memory_order_relaxed); }

}  // namespace mont
