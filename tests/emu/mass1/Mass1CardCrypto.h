#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The emulated key's own DES, from OpenSSL's libcrypto, so that the host's cipher code and the
// card check each other.
namespace mass1emu {

using Bytes = std::vector<uint8_t>;

// Two-key triple DES (EDE, K3 = K1) in ECB over whole 8-byte blocks; key is 16 bytes.
// Returns false when the data is not a multiple of 8 bytes or the key is not 16 bytes.
bool Des3Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out);

// ISO/IEC 9797-1 MAC algorithm 3 with padding method 2 (0x80 then zeros, always added):
// single-DES CBC under K1 from the initial value, the last block finished with D(K2), E(K1).
// Returns the first 4 bytes of the final value.
Bytes RetailMac4(const Bytes& key16, const Bytes& iv8, const Bytes& data);

// Random bytes for challenges.
Bytes RandomBytes(size_t n);

}  // namespace mass1emu
