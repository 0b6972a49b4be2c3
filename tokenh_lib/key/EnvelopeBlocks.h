#pragma once
#include <cstdint>
#include <vector>

#include "util/base_types.h"

class CUKeyBase;

// The session keys that wrap enveloped data and keys are 16 bytes (SM1, SSF33, SM4).
constexpr ULONG kEnvelopeSessionKeyLength = 16;

// Deciphers whole 16-byte blocks with a session key in ECB mode through the upper layer's
// one-block operation on the device (`algId` is the envelope's ECB identifier; its lowest bit is
// cleared to name the cipher). The plaintext is appended. 0x0A000010 when the length is not a
// whole number of blocks or the key is not 16 bytes (nothing is deciphered); the first failing
// block's code otherwise.
ULONG DecipherEnvelopeBlocks(CUKeyBase* device, ULONG algId, const BYTE* key, ULONG keyLength, const BYTE* data,
                             ULONG length, std::vector<BYTE>& out);
