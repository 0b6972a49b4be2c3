#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tokenh_lib/apdu/ApduNotOffered.h"

// How a block of an EF travels: the instruction of a block read or write and the block size.
enum Mass0TransferMode { NORMAL = 0, NOPREVILEGE = 1, ENCRYPT = 2 };

// EF types of CreateEF.
constexpr unsigned char kMass0EfTransparent = 0;
constexpr unsigned char kMass0EfKeyFile = 5;
constexpr unsigned char kMass0EfRsaPublic = 10;
constexpr unsigned char kMass0EfRsaPrivate = 11;

constexpr uint16_t kMass0MF = 0x3F00;
constexpr uint16_t kMass0KeyFile = 0x001C;

// The base commands of the Mass0 file-system card: ISO 7816-4 style APDUs of class 00 and the
// vendor classes 80 and 84. Files are created with access-right bytes that the card interprets;
// the host passes them through. The card keeps the current DF and EF between commands, so a
// select and the reads or writes after it must run under the device lock.
class CApduMass0Base : public CApduNotOffered {
public:
    // The most bytes one plain block read (BinaryReadBlock, NORMAL) asks for.
    static constexpr unsigned int kReadBlockSize = 220;

    using CApduNotOffered::SM2_Decrypt;
    using CApduNotOffered::SM2_Encrypt;

    // CApduBase operations this family answers the same way on every device. SM2 pre-processing
    // and ECC key generation to the host are not offered (the base's 0x0A000003).
    uint32_t ECC_KeyExchange(unsigned char role, unsigned short keyFileId, Struct_ECCPUBLICKEYBLOB* ownPublic,
                             Struct_ECCPUBLICKEYBLOB* ownTempPublic, Struct_ECCPRIVATEKEYBLOB* ownTempPrivate,
                             const unsigned char* ownId, unsigned int ownIdLength, Struct_ECCPUBLICKEYBLOB* peerPublic,
                             Struct_ECCPUBLICKEYBLOB* peerTempPublic, const unsigned char* peerId,
                             unsigned int peerIdLength, std::vector<unsigned char>& out) override;
    uint32_t SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                      Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                        Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                            Struct_RSAPRIVATEKEYBLOB* privateKey) override;
    uint32_t GenRandom(int length, std::vector<unsigned char>& out) override;
    // The key's property block, read again, and what the host keeps (label, versions).
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;
    uint32_t DevAuth(const unsigned char* data, unsigned int length) override;
    uint32_t ChangeDevAuthKey(const unsigned char* key, unsigned int length) override;

    // --- slots added by the family, in this order ---
    // Appends `length` bytes read at `offset` of the current EF.
    virtual uint32_t BinaryReadBlock(unsigned int offset, unsigned int length, std::vector<unsigned char>& out,
                                     int mode) = 0;
    virtual uint32_t BinaryWriteBlock(unsigned int offset, const unsigned char* data, unsigned int length,
                                      int mode) = 0;
    // Selects the MF; the name is not compared.
    virtual uint32_t SelectMF_AssertName(const char* name) = 0;
    // Selects a DF by identifier; the name is not compared.
    virtual uint32_t SelectDF_AssertName(uint16_t dfId, const char* name) = 0;
    // Selects an EF; on success `size` becomes the EF size (its incoming value is not compared).
    virtual uint32_t SelectEF_AssertLen(uint16_t efId, unsigned int& size) = 0;
    virtual uint32_t RSA_Decrypt_2048(uint16_t fileId, const unsigned char* data, unsigned int length,
                                      std::vector<unsigned char>& out) = 0;
    // SM2 with the key held in a key file of the card.
    // `out` holds cipher->CipherLen bytes; a longer plaintext is refused, not copied.
    virtual uint32_t SM2_Decrypt(uint16_t fileId, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out) = 0;
    virtual uint32_t SM2_Encrypt(uint16_t fileId, const unsigned char* data, unsigned int length,
                                 Struct_ECCCIPHERBLOB* cipher) = 0;

    // --- file system ---
    // Reads `total` bytes of the current EF in blocks; blocks read before a failing one stay
    // appended to `out`.
    uint32_t BinaryRead(unsigned int total, std::vector<unsigned char>& out, int mode);
    uint32_t BinaryWrite(const std::vector<unsigned char>& data, int mode);
    uint32_t CreateMF();
    uint32_t CreateDF(uint16_t dfId);
    uint32_t CreateEF(unsigned char type, uint16_t efId, unsigned char readRight, unsigned char writeRight,
                      unsigned int size);
    uint32_t ActiveMF(uint16_t id);
    uint32_t ActiveDF(uint16_t dfId);
    uint32_t ActiveEF(uint16_t efId);
    uint32_t DeleteDF(uint16_t dfId);
    uint32_t DeleteEF(uint16_t efId);
    // Makes way for a new EF at `efId` of the current DF, an identifier that nothing of the
    // application names: a file standing there (left by a save cut short, or put there by someone
    // else) goes when the card lets the caller delete it. *taken: it stays, the card refusing its
    // deletion, and the identifier is to be passed over. 0, or the failure to ask the card.
    uint32_t ClearForNewEF(uint16_t efId, bool* taken);

    // --- PINs and key records of the current DF's key file ---
    // type: 0 administrator (reference 2), anything else user (reference 1).
    static unsigned char PinReference(int type) { return type == 0 ? 2 : 1; }
    uint32_t PINAdd(unsigned char ref, unsigned char kind, unsigned char useRight, unsigned char changeRight,
                    unsigned int tries, const char* pin);
    uint32_t PINAdd(unsigned char ref, unsigned char kind, unsigned char useRight, unsigned char changeRight,
                    unsigned int tries, const std::vector<unsigned char>& value);
    uint32_t PINAdd(int type, unsigned int tries, const char* pin);
    uint32_t PINWrite(int type, const char* pin);
    // A wrong PIN comes back as the raw 0x63Cx, a reference the key file does not hold as the
    // raw kNoSuchPin.
    uint32_t PINVerify(const char* pin, int type);
    static constexpr uint32_t kNoSuchPin = 0x6A88;
    uint32_t PINChange(int type, const char* oldPin, const char* newPin);
    uint32_t PINRetryCount(int type, unsigned int* remaining, unsigned int* maximum);
    // Selects the DF, verifies the old PIN and changes it. A wrong old PIN gives 0x0A000024 with
    // the tries left in *retry.
    uint32_t ChangePIN(uint16_t dfId, int type, const char* oldPin, const char* newPin, unsigned int* retry);
    // Selecting the MF drops the verified state; the DF is selected again for what follows.
    uint32_t ClearSecureState(uint16_t dfId);

    uint32_t RSA_Decrypt_1024(uint16_t fileId, const unsigned char* data, unsigned int length,
                              std::vector<unsigned char>& out);

protected:
    // The first firmware version byte of the device: above 1 the block lengths take two bytes.
    unsigned int FirmwareMajor();
    // Sends one command and wipes it afterwards (it may carry a PIN or key).
    uint32_t SendSecret(std::vector<unsigned char>& command, std::vector<unsigned char>* answer = nullptr);
    // Sends an RSA operation on one block and appends the card's answer, which must be one block
    // as well (0x0A000001 otherwise, nothing appended).
    uint32_t SendRsaBlock(std::vector<unsigned char>& command, size_t blockLength, std::vector<unsigned char>& out);
    // Sends a record of PINAdd or PINWrite with P1.
    uint32_t SendPinRecord(unsigned char p1, unsigned char ref, unsigned char kind, unsigned char useRight,
                           unsigned char changeRight, unsigned char retryByte, const unsigned char* value,
                           size_t length);
    uint32_t AddRecord(unsigned char ref, unsigned char kind, unsigned char useRight, unsigned char changeRight,
                       unsigned int tries, const unsigned char* value, size_t length);
    uint32_t FileCommand(unsigned char ins, unsigned char p1, unsigned char p2, uint16_t id);
};
