#pragma once
#include <cstddef>
#include <vector>

#include "util/base_types.h"

// The random values of the hello-and-authentication exchange, from the secure random source.
// None of their random bytes is zero: a zero byte drawn is discarded and drawn again.
class CHandshakeRandom {
public:
    CHandshakeRandom() = delete;

    static constexpr size_t kClientRandomLength = 20;  // 16 random bytes, then 4 zero bytes
    static constexpr size_t kClientRandomDrawn = 16;
    static constexpr size_t kServerRandomLength = 20;
    static constexpr size_t kSessionIdLength = 16;

    // Each returns false (nothing stored) only when the random source cannot be read.
    static bool ClientRandom(std::vector<BYTE>& out);
    static bool ServerRandom(std::vector<BYTE>& out);
    static bool SessionID(std::vector<BYTE>& out);

    // n random bytes none of which is zero.
    static bool NonZeroBytes(size_t n, std::vector<BYTE>& out);
};
