#pragma once
#include <cstdint>

// The object-type numbers of GetObjectType. The Mass1 index files hold the same numbers.
namespace pkcsobj {
constexpr uint32_t kContainer = 1;
constexpr uint32_t kRSAPublicKey = 2;
constexpr uint32_t kRSAPrivateKey = 3;
constexpr uint32_t kCertificate = 4;
constexpr uint32_t kMass1File = 7;
constexpr uint32_t kMass0Application = 8;
constexpr uint32_t kECCPublicKey = 9;
constexpr uint32_t kECCPrivateKey = 10;
}  // namespace pkcsobj
