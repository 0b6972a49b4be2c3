#pragma once
#include "util/base_types.h"
#include "util/export.h"

// SM4 CBC-MAC: the data (a multiple of 16 bytes, padded by the caller) chained from the IV
// under the key; the MAC is the first 4 bytes of the last block. Returns 0, or
// SAR_INDATALENERR for a negative length or one that is not a multiple of 16 (mac untouched).
TOKEN_EXPORT ULONG sm4_mac(const unsigned char* data, int dataLen, const unsigned char iv[16],
                           const unsigned char key[16], unsigned char mac[4]);

// Enciphers `data` as one length-prefixed message with SM4-ECB under `key` and returns the
// number of bytes written to `out`:
//   block 0:  the data length as 2 bytes big-endian, then the first 14 data bytes
//             (zero-filled when the data is shorter);
//   then:     the rest of the data, a byte 0x80, and zero bytes to the end of the output.
// The output is 32 bytes for up to 18 data bytes and 48 + 16 * ((dataLen - 19) / 16) beyond,
// so `out` must hold that many. A negative length, or one that does not fit the 2-byte prefix
// (over 65535), writes nothing and returns 0.
TOKEN_EXPORT int sm4_enc(const unsigned char* data, int dataLen, const unsigned char key[16], unsigned char* out);
