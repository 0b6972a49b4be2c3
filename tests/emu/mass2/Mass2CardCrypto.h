#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The emulated Mass2 key's own cryptography, from OpenSSL's libcrypto, so that the host's SM4
// and SHA-1 code and the card check each other.
namespace mass2emu {

using Bytes = std::vector<uint8_t>;

// SM4 in ECB over whole 16-byte blocks; false when the key is not 16 bytes or the data is not
// whole blocks.
bool Sm4Ecb(const Bytes& key, const Bytes& data, bool encrypt, Bytes& out);

// The SM4 CBC-MAC of secure messaging: CBC encipherment from `iv` (16 bytes) over `data`
// padded with 0x80 and zeros to whole blocks; the first 4 bytes of the last block.
Bytes Sm4CbcMac4(const Bytes& key, const Bytes& iv, const Bytes& data);

// The first 16 bytes of SHA-1 over the PIN text.
Bytes PinKey(const std::string& pin);

// The block a secure message carries: n as 2 bytes little-endian, the data, 0x80, zeros to a
// multiple of 16, enciphered. Decipher returns false unless the layout is intact.
Bytes SealMessage(const Bytes& key, const Bytes& data);
bool OpenMessage(const Bytes& key, const Bytes& message, Bytes& data);

Bytes RandomBytes(size_t n);

}  // namespace mass2emu
