/*
 * The per-family device behaviour that a device object hands its device-level operations to.
 * BehavorUKeyCommandSet passes each call on to the family's command set. BehavorUKeyMass3 answers
 * a fixed application list and refuses the rest. BehavorUKeyNotOffered refuses everything. Results
 * reach the caller through the pointers and vectors it passes in.
 */
#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/device/SkfRecordsFwd.h"

// The device-level operations of a family, as the device object's Perform operations reach
// them. Each returns a 32-bit result code, 0 on success. The order of the operations is fixed;
// the destructor comes last so that it does not shift them.
class IBehavorUKey {
public:
    // GenRandomInPieces appends to `out` rather than replacing it, so a caller wanting only the
    // new bytes passes an empty vector. A length below 1 fetches nothing and still succeeds there.
    virtual uint32_t GenRandom(int length, std::vector<unsigned char>& out) = 0;
    virtual uint32_t WriteLabel(const char* label) = 0;
    // BehavorUKeyCommandSet reads the record from the command set, the same source
    // DeviceInfoFromCommandSet uses for IBehavorGetDeviceInfo.
    virtual uint32_t GetDeviceInfo(Struct_DEVINFO* info) = 0;
    virtual uint32_t DevAuth(const unsigned char* data, unsigned int length) = 0;
    virtual uint32_t ChangeDevAuthKey(const unsigned char* key, unsigned int length) = 0;
    virtual uint32_t CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                               unsigned int userPinTries, unsigned int createFileRights) = 0;
    // BehavorUKeyMass3 keeps this size protocol. A null `size` is invalid. A null `names` asks for
    // the byte count. A short buffer gets SAR_BUFFER_TOO_SMALL with the needed count stored. The
    // list is NUL-separated names closed by an extra NUL.
    virtual uint32_t EnumApp(char* names, unsigned int* size) = 0;
    virtual uint32_t DeleteApp(const char* name) = 0;
    // Neither BehavorUKeyMass3 nor BehavorUKeyNotOffered offers these four block operations; both
    // answer SAR_NOTSUPPORTYETERR and write nothing to `out`.
    virtual uint32_t Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    virtual uint32_t Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    virtual uint32_t Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    virtual uint32_t Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    // BehavorUKeyCommandSet forwards `out` as it is, so whether the result is appended or replaces
    // earlier content is up to the command set.
    virtual uint32_t ProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id,
                                    unsigned int idLength, std::vector<unsigned char>& out) = 0;
    virtual uint32_t InitDev(const char* serialNumber) = 0;
    virtual uint32_t SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                 Struct_ECCCIPHERBLOB* cipher) = 0;
    virtual uint32_t SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                 unsigned char* out) = 0;
    virtual uint32_t SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                              Struct_ECCSIGNATUREBLOB* signature) = 0;
    virtual uint32_t SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                Struct_ECCSIGNATUREBLOB* signature) = 0;
    virtual uint32_t ECCGenerate(unsigned int bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                 Struct_ECCPRIVATEKEYBLOB* privateKey) = 0;
    // Key generation fills the caller's public and private blobs. BehavorUKeyCommandSet passes
    // `bits` on without checking it, so the command set decides which sizes it accepts.
    virtual uint32_t RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                    Struct_RSAPRIVATEKEYBLOB* privateKey) = 0;
    // The device object owns and deletes its behaviour.
    virtual ~IBehavorUKey() = default;
};
