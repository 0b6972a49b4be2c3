#pragma once
#include <cstddef>

#include "util/base_types.h"

// The output rule of the exchange's exports: a null buffer receives only the size; a buffer whose
// stated length is smaller than the data gives 8 with the size; otherwise the data is copied and
// its size stored. A null length pointer is 4; data that a 32-bit length cannot state is 10.
int WriteHandshakeOutput(const BYTE* data, size_t size, BYTE* out, ULONG* outLen);

// Two outputs of one call, each written by the rule: 0 when both are, 8 when either buffer is too
// small (both sizes stored), else the first other code.
int WriteHandshakeOutputs(const BYTE* data1, size_t size1, BYTE* out1, ULONG* outLen1, const BYTE* data2, size_t size2,
                          BYTE* out2, ULONG* outLen2);
