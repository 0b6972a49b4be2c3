#pragma once
#include <cstddef>
#include <vector>

#include "util/base_types.h"

// The output-buffer protocol shared by every pointer-based mode operation (see CCipherBase).
namespace cipher_output {

// First half, for a call that would write `needed` bytes. Returns an error, or SAR_OK with
// `write` telling whether the caller goes on (false: a size query, already answered).
ULONG Begin(const BYTE* out, ULONG* outLen, size_t needed, bool& write);
// Second half: copies `data` out and stores its length; refuses data longer than the buffer.
ULONG Finish(BYTE* out, ULONG* outLen, const std::vector<BYTE>& data);
// Wipes a buffer that may hold plaintext or keystream, then empties it.
void WipeClear(std::vector<BYTE>& v);
// Replaces `v` with `bytes`, wiping the old content.
void WipeAssign(std::vector<BYTE>& v, std::vector<BYTE>&& bytes);

}  // namespace cipher_output
