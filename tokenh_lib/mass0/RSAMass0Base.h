#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/device/SkfRecordsFwd.h"

class CApduMass0Base;

// RSA keys in Mass0 key files: the public key file (EF type 10, 146 or 274 bytes) holds the
// modulus, the private key file (EF type 11, 343 or 663 bytes) the CRT components; the card
// performs the private operation. Stateless: every operation takes the command set first.
class CRSAMass0Base {
public:
    CRSAMass0Base() = delete;

    // The card generates a pair into two existing files.
    static uint32_t RSA_GenKeyPair(CApduMass0Base* mass, uint16_t privateId, uint16_t publicId);
    // Creates both files (rights 0x11), generates into them and reads the public key back.
    static uint32_t RSA_GenKeyPair(CApduMass0Base* mass, unsigned int bits, uint16_t privateId, uint16_t publicId,
                                   Struct_RSAPUBLICKEYBLOB* publicKey);
    // Reads a public key file; `size` becomes the EF size. The exponent is always 65537.
    static uint32_t RSA_Export(CApduMass0Base* mass, uint16_t publicId, unsigned int size,
                               Struct_RSAPUBLICKEYBLOB* publicKey);
    static uint32_t RSA_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight, unsigned char writeRight,
                               const Struct_RSAPRIVATEKEYBLOB* privateKey);
    static uint32_t RSA_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight, unsigned char writeRight,
                               const Struct_RSAPUBLICKEYBLOB* publicKey);
    // One modulus-long block through the private key file; the raw result is appended.
    static uint32_t RSA_Decrypt(CApduMass0Base* mass, unsigned int bits, uint16_t fileId, const unsigned char* data,
                                unsigned int length, std::vector<unsigned char>& out);
    // One modulus-long block through the public key file; the raw result is appended.
    static uint32_t RSA_Encrypt(CApduMass0Base* mass, unsigned int bits, uint16_t fileId, const unsigned char* data,
                                unsigned int length, std::vector<unsigned char>& out);

    // The file contents, for the import and the tests.
    static bool PublicFile(const Struct_RSAPUBLICKEYBLOB* publicKey, std::vector<unsigned char>& out);
    static bool PrivateFile(const Struct_RSAPRIVATEKEYBLOB* privateKey, std::vector<unsigned char>& out);
};
