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

// One 16-byte block under a session key of algorithm family `family` (high byte of the
// algorithm identifier: 1 SM1, 2 SSF33, 4 SM4). SM4 is the real cipher. SM1 and SSF33 are not
// public; the emulator stands in for them with PlaceholderSm1/PlaceholderSsf33 (SM4 under a
// masked key), which only supports round-trip tests, never known answers.
bool SessionBlock(uint32_t family, const Bytes& key, const Bytes& in, bool encrypt, Bytes& out);
Bytes PlaceholderKey(uint32_t family, const Bytes& key);

// Digest of `alg` (1 SM3, 2 SHA-1, 4 SHA-256) over data; empty for an unknown algorithm.
Bytes DigestOf(int alg, const Bytes& data);

// --- RSA beyond the shared key arithmetic (numbers big-endian) ---
// in^e mod n as n.size() bytes; false when the input is not below n.
bool RsaPublicExp(const Bytes& n, const Bytes& e, const Bytes& in, Bytes& out);
// 00 02, non-zero random bytes, 00, data: a block of k bytes; false when the data does not fit.
bool Pkcs1Type2Pad(const Bytes& data, size_t k, Bytes& block);
// 00 01, FF bytes, 00, data: a block of k bytes; empty when the data does not fit.
Bytes Pkcs1Type1Pad(const Bytes& data, size_t k);
// A PKCS#1 RSAPrivateKey (DER) as n, e and the CRT parts (n of k bytes, the parts of k/2);
// false unless the structure reads and the primes are k/2 bytes each.
bool RsaKeyFromDer(const Bytes& der, Bytes& n, Bytes& e, Bytes& p, Bytes& q, Bytes& dp, Bytes& dq, Bytes& qinv);

}  // namespace mass2emu
