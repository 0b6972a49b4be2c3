#include "util/SecureMemory.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<SecureWipeObserver> g_wipeObserver{nullptr};
}  // namespace

void SetSecureWipeObserver(SecureWipeObserver observer) { g_wipeObserver.store(observer); }

void SecureWipe(void* p, size_t n) {
    if (!p || !n) return;
    if (SecureWipeObserver observer = g_wipeObserver.load(std::memory_order_relaxed)) observer(p, n);
#if defined(__GNUC__)
    // memset at full speed (answers of up to 64 KiB pass the APDU exchange); the empty statement
    // that may read the memory keeps the compiler from dropping stores no later code reads.
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
#endif
}

bool ConstantTimeEqual(const void* a, const void* b, size_t n) {
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(x[i] ^ y[i]);
    return diff == 0;
}
