/*
 * Mass3 device behaviour whose only working operation is EnumApp, which reports one fixed
 * application name without contacting any device. Every other operation ignores its arguments and
 * returns SAR_NOTSUPPORTYETERR.
 */
#include "tokenh_lib/device/BehavorUKeyMass3.h"

#include <cstring>

#include "util/ErrorCodes.h"

uint32_t BehavorUKeyMass3::EnumApp(char* names, unsigned int* size) {
    static const char kList[] = "Default\0";  // the name, its NUL and the closing NUL
    // sizeof counts the written NUL and the literal's own terminator: 7 letters + 2 = 9, the size
    // reported on every path past the null check.
    constexpr unsigned int kListSize = sizeof(kList);
    static_assert(kListSize == 9, "one name and two NULs");
    // A null size is rejected before `names` is looked at, so even a size query needs a valid
    // pointer.
    if (!size) return SAR_INVALIDPARAMERR;
    // A null `names` is a size query: it stores 9 and succeeds, so the caller can allocate and
    // call again.
    if (!names) {
        *size = kListSize;
        return SAR_OK;
    }
    // Example: *size of 8 gets SAR_BUFFER_TOO_SMALL, is overwritten with 9, and nothing is copied.
    if (*size < kListSize) {
        *size = kListSize;
        return SAR_BUFFER_TOO_SMALL;
    }
    // Copies both NULs, so the caller's buffer holds a double-NUL-terminated list. *size becomes 9
    // even when the buffer was larger.
    std::memcpy(names, kList, kListSize);
    *size = kListSize;
    return SAR_OK;
}

// From here on no argument is read or written, null pointers included; `out` vectors and output
// blobs stay as the caller left them.
uint32_t BehavorUKeyMass3::GenRandom(int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyMass3::WriteLabel(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyMass3::GetDeviceInfo(Struct_DEVINFO*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyMass3::DevAuth(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyMass3::ChangeDevAuthKey(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyMass3::CreateApp(const char*, const char*, unsigned int, const char*, unsigned int, unsigned int) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::DeleteApp(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyMass3::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                                          std::vector<unsigned char>&) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::InitDev(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyMass3::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                                       Struct_ECCCIPHERBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int,
                                    Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                                      Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyMass3::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
// Key generation is refused too, so neither blob is filled and callers must not read them on this
// result.
uint32_t BehavorUKeyMass3::RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
