#pragma once
#include <functional>
#include <list>
#include <string>

#include "tokenh_lib/mass0/ApduMass0Base.h"

// The command set every Mass0 device object (USB and PCIe slot) is wired to.
class CApduMass0ZQW : public CApduMass0Base {
public:
    using CApduMass0Base::EnumApp;
    using CApduMass0Base::SM2_Decrypt;
    using CApduMass0Base::SM2_Encrypt;

    CUKeyBase* GetUKey() override { return m_device; }
    void SetUKey(CUKeyBase* device) { m_device = device; }

    // One 16-byte block with a 16-byte key through the vendor cipher command blocks.
    uint32_t Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
    uint32_t InitDev(const char* serialNumber) override;
    uint32_t SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                         Struct_ECCCIPHERBLOB* cipher) override;
    // `out` holds cipher->CipherLen bytes.
    uint32_t SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                         unsigned char* out) override;
    uint32_t WriteLabel(const char* label) override;
    uint32_t CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                       unsigned int userPinTries, unsigned int createFileRights) override;
    // All application names as a name list. A card without MF or directory lists none from it;
    // every other failure is returned.
    uint32_t EnumApp(char* names, unsigned int* size) override;
    uint32_t DeleteApp(const char* name) override;
    // The device owner's right on this card is the MF's administrator PIN: verified here (the
    // configured one) when the key holds an application, and dropped again.
    uint32_t CheckOwnerRight() override;
    // Writes `name` into the free entry `entry` of the application directory (as the device's
    // administrator); SAR_APPLICATION_EXISTS when the entry is taken meanwhile.
    uint32_t ListApplication(size_t entry, const char* name);

    uint32_t BinaryReadBlock(unsigned int offset, unsigned int length, std::vector<unsigned char>& out,
                             int mode) override;
    uint32_t BinaryWriteBlock(unsigned int offset, const unsigned char* data, unsigned int length, int mode) override;
    uint32_t SelectMF_AssertName(const char* name) override;
    uint32_t SelectDF_AssertName(uint16_t dfId, const char* name) override;
    uint32_t SelectEF_AssertLen(uint16_t efId, unsigned int& size) override;
    uint32_t RSA_Decrypt_2048(uint16_t fileId, const unsigned char* data, unsigned int length,
                              std::vector<unsigned char>& out) override;
    uint32_t SM2_Decrypt(uint16_t fileId, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out) override;
    uint32_t SM2_Encrypt(uint16_t fileId, const unsigned char* data, unsigned int length,
                         Struct_ECCCIPHERBLOB* cipher) override;

    // Appends the MF's DF name; 0x0A00000C when the answer is not the FCI of an initialised MF.
    uint32_t SelectMF(std::string& name);
    uint32_t SelectDF(uint16_t dfId, std::string& name);
    uint32_t SelectEF(uint16_t efId, unsigned int* size);
    // Erases the whole file system; the serial text must hold at least 10 characters.
    uint32_t DeleteMF(const char* serial, unsigned int length);
    // The names of the used application directory entries, in entry order.
    uint32_t EnumApp(std::list<std::string>& names);
    uint32_t InitKeyInfo(const char* keyInfo, const char* text, const unsigned char* data, unsigned int length,
                         const char* adminPin, const char* userPin);

private:
    uint32_t VendorCipher(unsigned char keyCode, unsigned char stage, unsigned char algCode, const unsigned char* key,
                          const unsigned char* in, unsigned char* out);
    uint32_t SelectAnswer(uint16_t id, std::vector<unsigned char>& answer);
    // 0 when InitKeyInfo may erase the card: the given PINs are those it will write, and the
    // card's MF administrator PIN, where there is one, is the given one.
    uint32_t MayInitialise(const char* adminPin, const std::string& admin, const char* userPin,
                           const std::string& user);
    // Verifies the MF's administrator PIN (the configured one initialisation writes) with the MF
    // selected: the device owner's right, which the card asks for writing the application
    // directory and deleting an application's DF. 0 also when the MF holds no such PIN. The PIN
    // is tried only while its counter stands at its maximum (0x0A00002D without a try
    // otherwise), so that no caller spends more than one of the owner's tries on a PIN it did not
    // give.
    uint32_t VerifyDeviceAdmin();
    // `work` with the MF selected and its administrator PIN verified (VerifyDeviceAdmin); the MF
    // is selected again afterwards, so that the verified state does not outlive the work.
    uint32_t AsDeviceOwner(const std::function<uint32_t()>& work);

    CUKeyBase* m_device = nullptr;
};
