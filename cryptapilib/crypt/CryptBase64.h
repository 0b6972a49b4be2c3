#pragma once
#include "util/base_types.h"

// Base64 of the Crypt interface: the RFC 4648 alphabet with "=" padding, no line breaks and no
// terminating NUL. Output buffers follow the interface's protocol (null: size only; short: 8 with
// the needed size).
class CCrypt_BinaryToBase64String {
public:
    CCrypt_BinaryToBase64String() = delete;

    // flags must be 64 (else 11, whatever the output).
    static int L_Crypt_BinaryToBase64String(const BYTE* in, ULONG inLen, ULONG flags, char* out, ULONG* outLen);
    // Accepts whole groups of four characters, the last of which may end in "=" or "==", and a
    // final unpadded group of two or three characters. Any other character, a "=" anywhere else
    // and a final group of one character make the text malformed (10), checked before the size
    // is given.
    static int L_Crypt_Base64StringToBinary(const char* in, ULONG inLen, BYTE* out, ULONG* outLen);
};
