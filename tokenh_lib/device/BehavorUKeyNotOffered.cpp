/*
 * A device behaviour that offers no operation: each method ignores its arguments and returns
 * SAR_NOTSUPPORTYETERR, so no output buffer or vector is ever written. Unlike BehavorUKeyMass3,
 * EnumApp refuses as well, so no application list can be learned from a device using it.
 */
#include "tokenh_lib/device/BehavorUKeyNotOffered.h"

#include "util/ErrorCodes.h"

// `out` is neither appended to nor cleared, so a caller's earlier bytes remain.
uint32_t BehavorUKeyNotOffered::GenRandom(int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::WriteLabel(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::GetDeviceInfo(Struct_DEVINFO*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::DevAuth(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::ChangeDevAuthKey(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::CreateApp(const char*, const char*, unsigned int, const char*, unsigned int,
                                          unsigned int) {
    return SAR_NOTSUPPORTYETERR;
}
// Neither pointer is checked or written. *size keeps the caller's value and no null-size error is
// given, unlike BehavorUKeyMass3.
uint32_t BehavorUKeyNotOffered::EnumApp(char*, unsigned int*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::DeleteApp(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
// ProProcessing1 leaves `out` unchanged, so a caller cannot tell refusal from an empty answer by
// the vector alone; the result code decides.
uint32_t BehavorUKeyNotOffered::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                                               std::vector<unsigned char>&) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::InitDev(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorUKeyNotOffered::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                                            Struct_ECCCIPHERBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int,
                                         Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                                           Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
// Both generation operations leave the caller's key blobs as they were.
uint32_t BehavorUKeyNotOffered::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorUKeyNotOffered::RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
