#include "algrithm/MontPath.h"

#include <atomic>

#include "algrithm/MontAdx.h"
#include "algrithm/MontIfma.h"

namespace mont {
namespace {

// -1: automatic; otherwise the forced path.
std::atomic<int> g_forced{-1};

bool Available(Path p) {
    switch (p) {
    case Path::Portable: return true;
    case Path::Adx: return AdxUsable();
    case Path::Ifma: return IfmaUsable();
    }
    return false;
}

}  // namespace

const char* PathName(Path p) {
    switch (p) {
    case Path::Adx: return "adx";
    case Path::Ifma: return "ifma";
    default: return "portable";
    }
}

Path ActivePath() {
    const int forced = g_forced.load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<Path>(forced);
    if (Available(Path::Ifma)) return Path::Ifma;
    return Available(Path::Adx) ? Path::Adx : Path::Portable;
}

bool ForcePath(Path p) {
    if (!Available(p)) return false;
    g_forced.store(static_cast<int>(p), std::memory_order_relaxed);
    return true;
}

void ResetPath() { g_forced.store(-1, std::memory_order_relaxed); }

}  // namespace mont
