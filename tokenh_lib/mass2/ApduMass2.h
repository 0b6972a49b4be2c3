#pragma once
#include "tokenh_lib/apdu/ApduNotOffered.h"

class CUKeyMass2;

// The Mass2 device command set: the device-level operations of the family, each a command or a
// few of the Mass2 command set (CApduMgrMass2) on the device it belongs to. RSA key pairs for
// export are made in software; the device information is assembled from the card information
// record. SM1, SSF33, key exchange, pre-processing and ECC generation are not offered
// (0x0A000003, nothing sent). Without a device every card operation gives 0x0A000001.
class CApduMass2 : public CApduNotOffered {
public:
    explicit CApduMass2(CUKeyMass2* device = nullptr) : m_device(device) {}
    void SetUKey(CUKeyMass2* device) { m_device = device; }

    CUKeyBase* GetUKey() override;
    uint32_t InitDev(const char* serialNumber) override;
    // The cipher blob (164 + length bytes, the room GM/T 0016 asks of the caller) is written only
    // when the card's ciphertext is exactly as long as the plaintext.
    uint32_t SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                         Struct_ECCCIPHERBLOB* cipher) override;
    // The blob is taken at 164 + CipherLen bytes, as GM/T 0016 defines it; `out` receives the
    // plaintext, never more than CipherLen bytes.
    uint32_t SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                         unsigned char* out) override;
    uint32_t SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                      Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                        Struct_ECCSIGNATUREBLOB* signature) override;
    // Software generation; LibTomCrypt's error number on failure (3 for a size the blobs cannot
    // hold). Nothing is sent to the card.
    uint32_t RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                            Struct_RSAPRIVATEKEYBLOB* privateKey) override;
    // GET RANDOM in pieces of ((M - 16) / 16) * 16 bytes, M the card's largest data length; when
    // that leaves no piece (M below 32, or no card information read) the count goes in one
    // request. Appended to `out` in order.
    uint32_t GenRandom(int length, std::vector<unsigned char>& out) override;
    uint32_t WriteLabel(const char* label) override;
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;
    uint32_t DevAuth(const unsigned char* data, unsigned int length) override;
    uint32_t ChangeDevAuthKey(const unsigned char* key, unsigned int length) override;
    // Names of 1 to 32 characters (else 0x0A00002B) and PINs of at most 16 (else 0x0A000027),
    // checked before anything is sent.
    uint32_t CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                       unsigned int userPinTries, unsigned int createFileRights) override;
    uint32_t EnumApp(char* names, unsigned int* size) override;
    uint32_t DeleteApp(const char* name) override;
    // The device authentication of the calling process itself (the card would take another
    // program's, which it keeps for every process), and the card's: deleting an application (here
    // one of a name no application has, so nothing goes) is refused without it. ChangeDevAuthKey,
    // CreateApp and DeleteApp ask for the calling process's own as well (0x0A00002D, nothing sent).
    uint32_t CheckOwnerRight() override;
    // The device authentication holds until it is ended; the card has no command that ends it
    // but a device authentication that fails (EndOwnerState), which costs one of the device
    // key's tries (the next that succeeds gives them back). It is sent only while the state
    // stands (ProbeOwner) and the tries are at their maximum, and it is checked afterwards: a
    // card that keeps the state through the refusal answers kOwnerStateStands, and the state is
    // not ended again. So a key's owner loses at most one try to each of its authentications.
    bool KeepsOwnerState() const override { return true; }
    uint32_t EndOwnerState() override;
    // The random of GET RANDOM, which the device authentication answers, and the one digest the
    // card runs at a time.
    bool KeepsCallersState() const override { return true; }
    bool OwnerStateEndSpendsATry() const override { return true; }

private:
    // 0 when the device authentication stands (or, `onlyWithApplications`, when the key holds no
    // application): deleting an application of a name no application has is then refused only
    // for that name. 0x0A00002D when it does not stand, or the key's failure.
    uint32_t ProbeOwner(bool onlyWithApplications);

    CUKeyMass2* m_device;
};
