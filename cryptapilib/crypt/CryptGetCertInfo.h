#pragma once
#include <cstdint>

// One field of a DER certificate as UTF-8 text, chosen by its information number (1 serial
// number, 9 issuer common name, 21/22 validity, 25 subject unit, 27 subject common name, 70, 71,
// 83 and 84 extension values).
class CCrypt_GetCertInfo {
public:
    CCrypt_GetCertInfo() = delete;

    // A null certificate or length pointer is 4, a negative certificate length 1; a certificate
    // that does not parse gives the parser's code; an unknown number 23 with nothing written.
    // Then: a null info buffer receives only the size; a capacity below the size gives 8;
    // otherwise the text is copied, followed by a NUL when the capacity leaves room for one.
    // outLen always receives the text's length (without NUL); the field's own code (0, 23 for a
    // missing extension, 105 for an empty serial number, 114 with an empty text for a name whose
    // value is no text) is the result unless 8 replaced it.
    static int L_Crypt_GetCertInfo(int32_t certLen, const unsigned char* cert, int32_t infoNo, int32_t* outLen,
                                   char* info);
};
