#pragma once
#include "tokenh_lib/apdu/ApduBase.h"

class CUKeyMass1;

// The Mass1 device command set: the device-level operations of the family over the command
// groups of the Mass1 command core, on the device's ApduContext. Without a device every
// operation gives 0x0A000006. The on-key symmetric, SM2 and RSA operations (ApduMass1Keys.cpp)
// take keys through the card's temporary slot and overwrite a private key put there afterwards.
class CApduMass1 : public CApduBase {
public:
    explicit CApduMass1(CUKeyMass1* device = nullptr) : m_device(device) {}
    void SetUKey(CUKeyMass1* device) { m_device = device; }

    CUKeyBase* GetUKey() override;
    uint32_t Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    // Lays out the key with the device's hardware and firmware versions and the given serial.
    uint32_t InitDev(const char* serialNumber) override;
    uint32_t ECC_KeyExchange(unsigned char role, unsigned short keyFileId, Struct_ECCPUBLICKEYBLOB* ownPublic,
                             Struct_ECCPUBLICKEYBLOB* ownTempPublic, Struct_ECCPRIVATEKEYBLOB* ownTempPrivate,
                             const unsigned char* ownId, unsigned int ownIdLength, Struct_ECCPUBLICKEYBLOB* peerPublic,
                             Struct_ECCPUBLICKEYBLOB* peerTempPublic, const unsigned char* peerId,
                             unsigned int peerIdLength, std::vector<unsigned char>& out) override;
    uint32_t ProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id, unsigned int idLength,
                            std::vector<unsigned char>& out) override;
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
    // At most 128 bytes per call (else 0x0A000020), appended to `out`.
    uint32_t GenRandom(int length, std::vector<unsigned char>& out) override;
    uint32_t WriteLabel(const char* label) override;
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;
    uint32_t DevAuth(const unsigned char* data, unsigned int length) override;
    // The two operations that write keys under the library's key-write key, which no caller may
    // use without the owner's right: each needs this process's own device authentication (the
    // owner's log-in, CUKeyBase::HoldsOwnerLogIn; another program's, which the key keeps for
    // every process while it lasts, is not this caller's) and the owner's state on the key
    // (CApduMgrMass1App::CheckOwnerState); else 0x0A00002D and nothing is written.
    uint32_t ChangeDevAuthKey(const unsigned char* key, unsigned int length) override;
    uint32_t CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                       unsigned int userPinTries, unsigned int createFileRights) override;
    uint32_t EnumApp(char* names, unsigned int* size) override;
    uint32_t DeleteApp(const char* name) override;
    // The device authentication: the application index takes writes only from it.
    uint32_t CheckOwnerRight() override;
    // The master file keeps the state a device authentication reached while directories below
    // are visited: it ends only from the master file (which ends every directory's state too,
    // every process's log-in with it: the card's rule).
    bool KeepsOwnerState() const override { return true; }
    uint32_t EndOwnerState() override;
    // The challenge of GET CHALLENGE, which the device authentication answers.
    bool KeepsCallersState() const override { return true; }
    // Two-key triple DES of the random under the setting `mass1.dev_auth_key`.
    uint32_t LaidOutDevAuthValue(const std::vector<unsigned char>& random, std::vector<unsigned char>& value) override;

private:
    CUKeyMass1* m_device;
    // The master file's key file was found without room for another key.
    bool m_masterKeyFileFull = false;
};
