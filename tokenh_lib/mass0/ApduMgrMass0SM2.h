#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

class CApduMass0Base;

// SM2 keys in Mass0 key files (transparent EFs: the public key file X || Y, 64 bytes; the private
// key file d, 32 bytes), used by the card. Stateless: every operation takes the command set first.
class CApduMgrMass0SM2 {
public:
    CApduMgrMass0SM2() = delete;

    static uint32_t SM2_GenKeyPair(CApduMass0Base* mass, uint16_t privateId, uint16_t publicId);
    // Creates both files, generates into them and reads the public key back.
    static uint32_t SM2_GenKeyPair(CApduMass0Base* mass, uint16_t privateId, uint16_t publicId,
                                   Struct_ECCPUBLICKEYBLOB* publicKey);
    // `size` becomes the EF size; BitLen = bytes read x 4 (public) or x 8 (private).
    static uint32_t SM2_Export(CApduMass0Base* mass, uint16_t publicId, unsigned int size,
                               Struct_ECCPUBLICKEYBLOB* publicKey);
    static uint32_t SM2_Export(CApduMass0Base* mass, uint16_t privateId, unsigned int size,
                               Struct_ECCPRIVATEKEYBLOB* privateKey);
    static uint32_t SM2_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight, unsigned char writeRight,
                               const Struct_ECCPRIVATEKEYBLOB* privateKey);
    static uint32_t SM2_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight, unsigned char writeRight,
                               const Struct_ECCPUBLICKEYBLOB* publicKey);
    // The data are signed or verified as given (no hashing here).
    static uint32_t SM2_Sign(CApduMass0Base* mass, uint16_t fileId, const unsigned char* data, unsigned int length,
                             Struct_ECCSIGNATUREBLOB* signature);
    static uint32_t SM2_Verify(CApduMass0Base* mass, uint16_t fileId, const unsigned char* data, unsigned int length,
                               const Struct_ECCSIGNATUREBLOB* signature);
    static uint32_t SM2_Encrypt(CApduMass0Base* mass, uint16_t fileId, const unsigned char* data, unsigned int length,
                                Struct_ECCCIPHERBLOB* cipher);
    static uint32_t SM2_Decrypt(CApduMass0Base* mass, uint16_t fileId, const Struct_ECCCIPHERBLOB* cipher,
                                unsigned char* out);
};
