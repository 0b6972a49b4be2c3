#pragma once
// The DES block cipher (FIPS 46-3) on one 64-bit block held big-endian in a uint64_t.
#include <cstdint>

namespace descore {

struct RoundKeys {
    uint64_t k[16];  // 48-bit round keys, K1 first
};

// PC-1, the rotation schedule and PC-2; parity bits are ignored.
void MakeRoundKeys(const uint8_t key[8], RoundKeys& out);
uint64_t Encrypt(uint64_t block, const RoundKeys& keys);
uint64_t Decrypt(uint64_t block, const RoundKeys& keys);

}  // namespace descore
