#pragma once
#include <cwchar>

#include "util/export.h"

// Conversion between UTF-8 and wide characters (32-bit wchar_t, any Unicode scalar value).
// A null output only counts. Invalid input (overlong forms, surrogates, values above 10FFFF,
// truncated sequences) gives 0, which callers treat as an empty text.

// Converts one character; returns the octets consumed (1 to 4) or 0.
TOKEN_C_EXPORT int enc_utf8_to_unicode_one(const char* in, wchar_t* out);
// Converts a NUL-terminated UTF-8 string; returns the characters written (no terminator) or 0.
TOKEN_C_EXPORT int enc_utf8_to_unicode(const char* in, wchar_t* out);
// Converts one character; returns the octets written (1 to 4) or 0.
TOKEN_C_EXPORT int enc_unicode_to_utf8_one(wchar_t c, char* out);
// Converts a zero-terminated wide string; returns the octets written (no terminator) or 0.
TOKEN_C_EXPORT int enc_unicode_to_utf8(const wchar_t* in, char* out);
