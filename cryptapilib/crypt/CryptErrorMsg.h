#pragma once
#include <cstdint>

// The text of a Crypt result code: "success" for 0, "Unknown" for every other code.
class CCrypt_GetErrorMsg {
public:
    CCrypt_GetErrorMsg() = delete;

    // Copies the text and its NUL when the buffer holds more than 7 bytes (else 8, nothing
    // written); a null buffer gives 4.
    static int L_Crypt_GetErrorMsg(int32_t code, char* buffer, int32_t bufferLen);
};
