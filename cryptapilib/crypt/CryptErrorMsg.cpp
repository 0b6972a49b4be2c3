/*
 * Writes the fixed text of a result code into the caller's buffer after checking the pointer, then
 * the capacity; the code only chooses between the two texts.
 */
#include "cryptapilib/crypt/CryptErrorMsg.h"

#include <cstring>

#include "include/cryptapi.h"

int CCrypt_GetErrorMsg::L_Crypt_GetErrorMsg(int32_t code, char* buffer, int32_t bufferLen) {
    if (buffer == nullptr) return CRYPT_ERR_NULL_ARGUMENT;
    // Both texts take 8 bytes with their NUL.
    if (bufferLen <= 7) return CRYPT_ERR_BUFFER_TOO_SMALL;
    const char* text = code == 0 ? "success" : "Unknown";
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return CRYPT_OK;
}
