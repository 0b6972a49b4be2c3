#ifndef TOKEN_ALGRITHM_DES_H
#define TOKEN_ALGRITHM_DES_H
// DES, two-key triple DES (EDE, K3 = K1) and the DES retail MAC (ISO/IEC 9797-1 MAC algorithm 3,
// padding method 2) over hexadecimal text, plus the block primitives and the text converters.
//
// Hex text: digits 0-9, A-F, a-f, two per byte; anything else makes the text invalid. Output text
// is upper-case and NUL-terminated. Keys: 16 digits (DES) or 32 digits (K1 || K2).
//
// Output rule of Des and Mac: with a null out nothing is written and *outLen is left alone;
// otherwise *outLen is set to n (the text length without its NUL) and the text is written only
// when the capacity passed in *outLen is greater than n (else the result is
// SAR_BUFFER_TOO_SMALL). A refused input (missing or empty text, invalid hex, data too long,
// a key of another length, an initial value of more than 16 digits) gives a non-zero result and
// leaves out and *outLen untouched.
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "util/export.h"

// ECB encipherment (encrypt true) or decipherment of at most 1032 data bytes. A partial last
// block gets 0x80 and zeros; whole blocks get no padding.
TOKEN_C_EXPORT int Des(const char* data, const char* key, bool encrypt, char* out, int* outLen);
// Retail MAC over at most 1031 data bytes (0x80 and zeros always appended) starting from the
// initial value iv (up to 16 digits, left-aligned in 8 zero bytes); out gets 8 digits.
TOKEN_C_EXPORT int Mac(const char* iv, const char* data, const char* key, char* out, int* outLen);

// One DES block in place: non-zero encrypt enciphers, zero deciphers.
TOKEN_C_EXPORT void DES_C_DES(const unsigned char key[8], unsigned char block[8], int encrypt);
// One two-key triple-DES block in place: E(K1) D(K2) E(K1), or D(K1) E(K2) D(K1).
TOKEN_C_EXPORT void DES_C_DDES(const unsigned char key[16], unsigned char block[8], bool encrypt);

// Converts len hex digits into len/2 bytes (plus a byte whose high nibble is the last digit for
// an odd len). Returns 1, or 0 with nothing written when a character is not a hex digit.
TOKEN_C_EXPORT int Asc2Bcd(char* out, const char* text, int len);
// Writes 2*len upper-case hex digits, no terminator. Returns 1.
TOKEN_C_EXPORT int Bcd2Asc(char* out, const char* bytes, int len);

#endif
