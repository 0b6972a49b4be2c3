/*
 * Every operation of the three strategy interfaces is answered here with the not-supported code,
 * ignoring all arguments: no output pointer is written, so a caller's buffers and counters keep
 * whatever they held before the call.
 */
#include "tokenh_lib/app/BehavorAppNotOffered.h"

#include "util/ErrorCodes.h"

uint32_t BehavorAppPINNotOffered::ChangePIN(unsigned, const char*, const char*, unsigned*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorAppPINNotOffered::ClearSecureState() { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppPINNotOffered::GetPINInfo(unsigned, unsigned*, unsigned*, char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppPINNotOffered::UnblockPIN(const char*, const char*, unsigned*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppPINNotOffered::VerifyPIN(unsigned, const char*, unsigned*) { return SAR_NOTSUPPORTYETERR; }

uint32_t BehavorAppFileNotOffered::FileEnum(char*, unsigned*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppFileNotOffered::FileCreate(const char*, unsigned, unsigned, unsigned) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorAppFileNotOffered::FileDelete(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppFileNotOffered::FileGetInfo(const char*, Struct_FILEATTRIBUTE*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppFileNotOffered::FileRead(const char*, unsigned, unsigned, unsigned char*, unsigned*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorAppFileNotOffered::FileWrite(const char*, unsigned, unsigned char*, unsigned) {
    return SAR_NOTSUPPORTYETERR;
}

// Answers the not-supported code where a right is expected, so a caller that compares the result
// with 0, 1 or 2 matches none of them.
uint32_t BehavorAppNotOffered::GetDeviceRight() const { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppNotOffered::ContainerCreate(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppNotOffered::ContainerDelete(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorAppNotOffered::ContainerEnum(char*, unsigned*) { return SAR_NOTSUPPORTYETERR; }
// The handle is left as the caller set it; nothing is opened.
uint32_t BehavorAppNotOffered::ContainerOpen(const char*, void**) { return SAR_NOTSUPPORTYETERR; }
