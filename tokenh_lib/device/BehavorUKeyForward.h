#pragma once
#include "tokenh_lib/apdu/ApduBase.h"
#include "tokenh_lib/device/BehavorUKey.h"

class CUKeyBase;

// Fetches n random bytes from a command set whose card gives at most 16 per command: pieces of
// 16, then 8, then 4, and a last piece of 4 of which only the bytes still wanted are kept.
// Appends to `out`; the bytes of the pieces already fetched stay there when a piece fails. A
// piece that yields another number of bytes than asked is an error (0x0A000012).
uint32_t GenRandomInPieces(CApduBase& commandSet, int n, std::vector<unsigned char>& out);

// Device behaviour of the families whose operations are done by their command set: every
// operation goes to the command-set operation of the same name with the same arguments and its
// result comes back unchanged. A family says how it reaches its command set and whether its
// card needs random numbers fetched in pieces.
class BehavorUKeyCommandSet : public IBehavorUKey {
public:
    uint32_t GenRandom(int length, std::vector<unsigned char>& out) override;
    uint32_t WriteLabel(const char* label) override;
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;
    uint32_t DevAuth(const unsigned char* data, unsigned int length) override;
    uint32_t ChangeDevAuthKey(const unsigned char* key, unsigned int length) override;
    uint32_t CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                       unsigned int userPinTries, unsigned int createFileRights) override;
    uint32_t EnumApp(char* names, unsigned int* size) override;
    uint32_t DeleteApp(const char* name) override;
    uint32_t Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t ProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id, unsigned int idLength,
                            std::vector<unsigned char>& out) override;
    uint32_t InitDev(const char* serialNumber) override;
    uint32_t SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                         Struct_ECCCIPHERBLOB* cipher) override;
    uint32_t SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                         unsigned char* out) override;
    uint32_t SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                      Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                        Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t ECCGenerate(unsigned int bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                         Struct_ECCPRIVATEKEYBLOB* privateKey) override;
    uint32_t RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                            Struct_RSAPRIVATEKEYBLOB* privateKey) override;

protected:
    explicit BehavorUKeyCommandSet(bool randomInPieces) : m_randomInPieces(randomInPieces) {}
    // The family's command set; null gives 0x0A000001 for every operation.
    virtual CApduBase* CommandSet() const = 0;

private:
    bool m_randomInPieces;
};
