#pragma once
#include <vector>

#include "tokenh_lib/device/ApduContext.h"
#include "util/base_types.h"

// The on-key block operation with a key the caller gives: 00 88 algorithm 00 Lc key [16 zero
// bytes] data. Algorithms: 6 SSF33 encipher, 7 SSF33 decipher, 8 SM1 encipher, 9 SM1 decipher
// (8, 9, 12 and 13 take the key followed by 16 zero bytes; the others the key alone). Key and
// data are 16 bytes each, else 0x0A000010. The answer data are appended to `out`.
ULONG SymmWithKeyMass1(ApduContext* ctx, BYTE algorithm, const std::vector<unsigned char>& key,
                       const std::vector<unsigned char>& data, std::vector<unsigned char>& out);
