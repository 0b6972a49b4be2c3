#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "algrithm/CipherBase.h"

// What CFB and OFB share: their state and the pointer-based operations around the mode's byte
// stream (padding, the decrypting hold-back of the last block and the output-buffer protocol).
namespace stream_mode {

struct State {
    std::vector<BYTE> feedback;   // the IV after Init, then advanced by the stream; empty: no IV
    std::vector<BYTE> keystream;  // keystream bytes made but not yet used
    INT32 width = -1;             // feedback width in bits; -1 when unset
    BYTE padding = 0;             // not zero: PKCS#5 padding
    uint64_t encrypted = 0;       // bytes given to EncryptUpdate since Init
    std::vector<BYTE> hold;       // the last (at most one block of) ciphertext kept for Final

    // The state a new object starts in, and returns to after a finished message.
    void Reset();
};

// Runs the mode's stream over `in`, appending one output byte per input byte to `out`.
using Stream = std::function<ULONG(const std::vector<BYTE>& in, std::vector<BYTE>& out)>;

// Init: stores the padding flag, then loads the IV (which must be one block long) and the width.
ULONG Init(CCipherBase& c, State& s, const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding);

// One-shot operations after their argument checks (which differ between the modes).
ULONG Encrypt(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const Stream& stream);
// `resetBeforeUnpad`: the mode returns to the reset state before the padding is removed, so that
// a padding error leaves it reset too.
ULONG Decrypt(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const Stream& stream, bool resetBeforeUnpad);
ULONG EncryptUpdate(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const Stream& stream);
ULONG DecryptUpdate(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const Stream& stream);
ULONG EncryptFinal(const CCipherBase& c, State& s, BYTE* out, ULONG* outLen, const Stream& stream);
ULONG DecryptFinal(const CCipherBase& c, State& s, BYTE* out, ULONG* outLen, const Stream& stream);

// The register, read as one bit string with the most significant bit first, moves left by w bits
// and takes the first w bits of `fill` at its end (w <= 8 * fill.size(), w <= 8 * reg.size()).
void ShiftInBits(std::vector<BYTE>& reg, const std::vector<BYTE>& fill, size_t w);

}  // namespace stream_mode
