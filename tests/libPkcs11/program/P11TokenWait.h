#pragma once
// Waiting for a token in a slot of the PKCS#11 module, as a whole program does once C_Initialize
// has returned. C_Initialize connects every key that is free at once and waits a few seconds for
// the keys another caller holds; a key still held then is connected later by the module's event
// thread, which gives it its slot and announces it with a slot event. A test that needs the token
// waits for it to arrive rather than counting on C_Initialize's bound on a loaded machine.
#include <chrono>
#include <thread>

#include "pkcs11.h"

namespace p11wait {

// How long a token may take before the test gives up on it (a key that another process holds is
// connected once it is let go); a token that is there ends the wait at once.
constexpr std::chrono::seconds kTokenBound{60};

inline bool TokenPresent(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    return f->C_GetSlotInfo(slot, &info) == CKR_OK && (info.flags & CKF_TOKEN_PRESENT) != 0;
}

// The slots that hold a token (99 when the module cannot list them).
inline CK_ULONG TokensPresent(CK_FUNCTION_LIST_PTR f) {
    CK_ULONG n = 0;
    return f->C_GetSlotList(CK_TRUE, nullptr, &n) == CKR_OK ? n : 99;
}

// Until the slot holds a token: true, or false when it has none after kTokenBound.
inline bool WaitForToken(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot) {
    const auto deadline = std::chrono::steady_clock::now() + kTokenBound;
    while (!TokenPresent(f, slot)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Until `n` slots hold a token (at most kTokenBound); the number that hold one then.
inline CK_ULONG WaitForTokens(CK_FUNCTION_LIST_PTR f, CK_ULONG n) {
    const auto deadline = std::chrono::steady_clock::now() + kTokenBound;
    CK_ULONG now = TokensPresent(f);
    while (now != n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = TokensPresent(f);
    }
    return now;
}

}  // namespace p11wait
