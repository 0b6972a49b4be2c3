/*
 * Every pure operation of CApduBase except GetUKey gets a body here that ignores its arguments and
 * returns SAR_NOTSUPPORTYETERR without sending anything to the card. A family built on this class
 * needs to override only the operations its card performs.
 */
#include "tokenh_lib/apdu/ApduNotOffered.h"

#include "util/ErrorCodes.h"

// Neither SSF33 function writes to the output buffer.
uint32_t CApduNotOffered::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t CApduNotOffered::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
// Neither SM1 function writes to the output buffer.
uint32_t CApduNotOffered::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t CApduNotOffered::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
// InitDev does not read the serial number.
uint32_t CApduNotOffered::InitDev(const char*) { return SAR_NOTSUPPORTYETERR; }
// No key blob is read, and the output vector is left as the caller passed it.
uint32_t CApduNotOffered::ECC_KeyExchange(unsigned char, unsigned short, Struct_ECCPUBLICKEYBLOB*,
                                          Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*, const unsigned char*,
                                          unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPUBLICKEYBLOB*,
                                          const unsigned char*, unsigned int, std::vector<unsigned char>&) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t CApduNotOffered::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                                         std::vector<unsigned char>&) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t CApduNotOffered::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                                      Struct_ECCCIPHERBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
// The cipher blob and the output buffer are left untouched.
uint32_t CApduNotOffered::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t CApduNotOffered::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int,
                                   Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t CApduNotOffered::SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                                     Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
// No public or private key blob is filled in.
uint32_t CApduNotOffered::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t CApduNotOffered::RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
// Nothing is appended to the output vector.
uint32_t CApduNotOffered::GenRandom(int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
uint32_t CApduNotOffered::WriteLabel(const char*) { return SAR_NOTSUPPORTYETERR; }
uint32_t CApduNotOffered::GetDeviceInfo(Struct_DEVINFO*) { return SAR_NOTSUPPORTYETERR; }
uint32_t CApduNotOffered::DevAuth(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
uint32_t CApduNotOffered::ChangeDevAuthKey(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
uint32_t CApduNotOffered::CreateApp(const char*, const char*, unsigned int, const char*, unsigned int, unsigned int) {
    return SAR_NOTSUPPORTYETERR;
}
// *size is not written, so a size query fails in the same way as a listing.
uint32_t CApduNotOffered::EnumApp(char*, unsigned int*) { return SAR_NOTSUPPORTYETERR; }
uint32_t CApduNotOffered::DeleteApp(const char*) { return SAR_NOTSUPPORTYETERR; }
// A nonzero result means the right is not granted, even when the key holds no application.
uint32_t CApduNotOffered::CheckOwnerRight() { return SAR_NOTSUPPORTYETERR; }
