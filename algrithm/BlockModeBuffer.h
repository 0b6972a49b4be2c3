#pragma once
#include <functional>
#include <vector>

#include "algrithm/CipherBase.h"

// What ECB and CBC share above their block work: argument checks, the hold-back of data that
// cannot be processed yet, PKCS#5 padding and the output-buffer protocol. The block work goes
// through the vector operation handed in (the mode's virtual Once, Multi or Final slot), so a
// subclass that does the block work elsewhere keeps all of this unchanged.
namespace block_mode {

// One direction of a mode: its padding flag and the bytes held back between calls.
struct Direction {
    ULONG padding = 0;
    std::vector<BYTE> hold;
};

using VectorOp = std::function<ULONG(const std::vector<BYTE>&, std::vector<BYTE>&)>;

ULONG Encrypt(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const VectorOp& once);
ULONG Decrypt(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const VectorOp& once);
ULONG EncryptUpdate(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const VectorOp& multi);
ULONG DecryptUpdate(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const VectorOp& multi);
ULONG EncryptFinal(const CCipherBase& c, Direction& d, BYTE* out, ULONG* outLen, const VectorOp& fin);
ULONG DecryptFinal(const CCipherBase& c, Direction& d, BYTE* out, ULONG* outLen, const VectorOp& fin);

// Runs `blockOp` over each b-byte block of `in` in order, appending to `out`. Data that is not
// whole blocks is SAR_INDATALENERR; the first error stops the walk (earlier blocks stay).
ULONG ForEachBlock(size_t b, const std::vector<BYTE>& in, std::vector<BYTE>& out,
                   const std::function<ULONG(const std::vector<BYTE>&, std::vector<BYTE>&)>& blockOp);

}  // namespace block_mode
