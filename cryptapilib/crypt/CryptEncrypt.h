#pragma once
#include <cstddef>
#include <cstdint>

#include "util/base_types.h"

// Symmetric encryption and decryption with a caller's key as a session key of the context's
// device: the IV is the caller's text (at most 32 characters, its bytes without the NUL; an
// empty or null text gives no IV), PKCS#5 padding. The output follows SKF_Encrypt's and
// SKF_Decrypt's buffer protocol; the session key is closed before the call returns.
class CCrypt_Encrypt {
public:
    CCrypt_Encrypt() = delete;

    // Longest IV text.
    static constexpr size_t kMaxIvText = 32;

    // 3 for a handle that names no context, 0x0A000006 for an IV text over 32 characters, else
    // the codes of the SKF calls.
    static int L_Crypt_Encrypt(void* hProv, uint32_t algId, const BYTE* key, const BYTE* in, ULONG inLen, BYTE* out,
                               ULONG* outLen, const char* iv);
    static int L_Crypt_Decrypt(void* hProv, uint32_t algId, const BYTE* key, const BYTE* in, ULONG inLen, BYTE* out,
                               ULONG* outLen, const char* iv);

private:
    static int Run(bool encrypt, void* hProv, uint32_t algId, const BYTE* key, const BYTE* in, ULONG inLen, BYTE* out,
                   ULONG* outLen, const char* iv);
};
