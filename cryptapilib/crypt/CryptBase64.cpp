/*
 * Converts bytes to Base64 text and back for the Crypt interface. Each direction first computes
 * the exact output size, so a null or short buffer is answered with that size before any character
 * is written. Decoding runs the text through Measure, which checks it and counts the bytes, and
 * then through a bit accumulator fed by SextetOf.
 */
#include "cryptapilib/crypt/CryptBase64.h"

#include <cstddef>

#include "include/cryptapi.h"
#include "util/ErrorCodes.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Checks the text and gives the number of data characters (the text less its padding) and the
// number of bytes they decode to.
bool Measure(const char* in, size_t len, size_t& dataChars, size_t& bytes) {
    size_t pad = 0;
    while (pad < len && pad < 2 && in[len - 1 - pad] == '=') ++pad;
    dataChars = len - pad;
    // Padding only completes a final group of four.
    if (pad && len % 4 != 0) return false;
    for (size_t i = 0; i < dataChars; ++i)
        if (SextetOf(in[i]) < 0) return false;  // also a "=" before the end, or a third "="
    const size_t tail = dataChars % 4;
    if (tail == 1) return false;  // six bits make no byte
    // Each full group of four gives three bytes, and a final group of two or three gives one or
    // two: "QUJDRA" has 6 data characters and tail 2, so 1 * 3 + 1 = 4 bytes.
    bytes = dataChars / 4 * 3 + (tail ? tail - 1 : 0);
    return true;
}

}  // namespace

int CCrypt_BinaryToBase64String::L_Crypt_BinaryToBase64String(const BYTE* in, ULONG inLen, ULONG flags, char* out,
                                                              ULONG* outLen) {
    if (flags != CRYPT_BASE64_FLAG) return CRYPT_ERR_BASE64_FLAGS;
    if (outLen == nullptr || (in == nullptr && inLen != 0)) return CRYPT_ERR_NULL_ARGUMENT;
    // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8
    // characters.
    const uint64_t needed = (uint64_t(inLen) + 2) / 3 * 4;
    if (needed > 0xFFFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
    if (out == nullptr) {
        *outLen = static_cast<ULONG>(needed);
        return CRYPT_OK;
    }
    if (*outLen < needed) {
        *outLen = static_cast<ULONG>(needed);
        return CRYPT_ERR_BUFFER_TOO_SMALL;
    }
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= inLen; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = kAlphabet[v & 0x3F];
    }
    const size_t rest = inLen - i;
    if (rest) {
        // The missing byte counts as zero, so the last characters carry only real bits; one
        // leftover byte gives two characters and "==", two give three and "=".
        const uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
    *outLen = static_cast<ULONG>(needed);
    return CRYPT_OK;
}

int CCrypt_BinaryToBase64String::L_Crypt_Base64StringToBinary(const char* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (outLen == nullptr || (in == nullptr && inLen != 0)) return CRYPT_ERR_NULL_ARGUMENT;
    size_t dataChars = 0;
    size_t needed = 0;
    if (!Measure(in, inLen, dataChars, needed)) return CRYPT_ERR_MALFORMED;
    if (out == nullptr) {
        *outLen = static_cast<ULONG>(needed);
        return CRYPT_OK;
    }
    if (*outLen < needed) {
        *outLen = static_cast<ULONG>(needed);
        return CRYPT_ERR_BUFFER_TOO_SMALL;
    }
    size_t o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < dataChars; ++i) {
        // Fewer than eight bits stay pending between steps, so shifting in six more cannot
        // overflow. Once eight or more are held, the top eight form a byte and the mask below
        // drops them.
        acc = (acc << 6) | static_cast<uint32_t>(SextetOf(in[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<BYTE>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    *outLen = static_cast<ULONG>(needed);
    return CRYPT_OK;
}
