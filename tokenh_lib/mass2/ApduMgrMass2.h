#pragma once
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/BlockCipherParam.h"
#include "tokenh_lib/device/FileAttribute.h"
#include "tokenh_lib/mass2/Mass2Types.h"

class CUKeyBase;

// The Mass2 card's command set: one method per card command. Each builds its APDU from its
// arguments alone (extended-length form, CLA 80, or 84 for the commands carrying secure
// messaging), sends it through the device's APDU exchange and turns the answer into the
// caller's output. The object holds nothing but the device it talks to; users create one on the
// stack for an operation, assign the device and drop it afterwards. It takes no lock: callers
// hold the device lock so that a GET RANDOM and the command built on it reach the card back to
// back.
class CApduMgrMass2 {
public:
    using Bytes = std::vector<unsigned char>;

    CApduMgrMass2() = default;
    ~CApduMgrMass2() {}

    // --- device, PIN and application commands
    virtual uint32_t DevAuth(unsigned char p2, const unsigned char* data, int length);
    virtual uint32_t ChangeDevAuthKey(unsigned char p2, const unsigned char* key, int length);
    virtual uint32_t InitDev(const char* serialNumber);
    virtual uint32_t SetLabel(const char* label, int length);
    virtual uint32_t GetDevInfo(Struct_cosDEVINFO* record);
    // Device authentication with a card random; the key block is kept by the device on success.
    virtual uint32_t DevAuth1(unsigned char index, const unsigned char* key, int length);
    // Replaces the device-authentication key under secure messaging with the kept key.
    virtual uint32_t ChangeDevAuthKey1(unsigned char index, const unsigned char* newKey, int length);
    virtual uint32_t GetPinInfo(uint16_t app, unsigned char type, unsigned char* maximum, unsigned char* remaining,
                                unsigned char* isDefault);
    virtual uint32_t ChangePin(uint16_t app, unsigned char type, const char* oldPin, const char* newPin,
                               unsigned int* retries);
    virtual uint32_t VerifyPin(uint16_t app, unsigned char type, const char* pin, unsigned int* retries);
    virtual uint32_t UnblockPin(uint16_t app, const char* adminPin, const char* newUserPin, unsigned int* retries);
    virtual uint32_t ClearSecureState(uint16_t app);
    virtual uint32_t CreateApplication(const Struct_cosAPPLICATIONINFO* record);
    virtual uint32_t EnumApplication(char* list, unsigned int* length);
    virtual uint32_t DeleteApplication(const char* name);
    virtual uint32_t OpenApplication(const char* name, Struct_cosAPPLICATIONINFO_status* status);
    virtual uint32_t CloseApplication(uint16_t app);

    // --- file, container and certificate commands
    virtual uint32_t CreateFile(uint16_t app, const Struct_FILEATTRIBUTE* attribute);
    virtual uint32_t DeleteFile(uint16_t app, const char* name);
    virtual uint32_t EnumFile(uint16_t app, char* list, unsigned int* length);
    // Names of 32 characters or more do not fit the record: 0x0A000009, nothing sent.
    virtual uint32_t GetFileInfo(uint16_t app, const char* name, Struct_FILEATTRIBUTE* attribute);
    virtual uint32_t ReadFile(uint16_t app, unsigned int offset, unsigned int length, const char* name, Bytes& out);
    virtual uint32_t WriteFile(uint16_t app, unsigned int offset, const char* name, const unsigned char* data,
                               unsigned int dataLength);
    virtual uint32_t CreateContainer(uint16_t app, const char* name, uint16_t* id);
    virtual uint32_t OpenContainer(uint16_t app, const char* name, uint16_t* id);
    virtual uint32_t CloseContainer(uint16_t app, uint16_t con);
    virtual uint32_t EnumContainer(uint16_t app, char* list, unsigned int* length);
    virtual uint32_t DeleteContainer(uint16_t app, const char* name);
    virtual uint32_t GetContainerInfo(uint16_t app, const char* name, Struct_cosCONTAINERINFO_status* status);
    // type 1: signing certificate, 0: exchange certificate, any other value: the CA certificate.
    virtual uint32_t ImportCertificate(uint16_t app, uint16_t con, int type, const unsigned char* certificate,
                                       unsigned int length);
    virtual uint32_t ExportCertificate(uint16_t app, uint16_t con, int type, Bytes& out);

    // --- asymmetric key commands (SM2 subset)
    virtual uint32_t GenECCKeyPair(uint16_t app, uint16_t con, uint32_t bits, Struct_ECCPUBLICKEYBLOB* publicKey);
    virtual uint32_t ECCVerify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                               unsigned int length, const Struct_ECCSIGNATUREBLOB* signature);
    // The cipher blob image (164 + CipherLen bytes) appended to `out`.
    virtual uint32_t ExtECCEncrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                   unsigned int length, Bytes& out);
    // The blob provides room for its CipherLen cipher bytes; the plaintext is appended to `out`.
    virtual uint32_t ExtECCDecrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, const Struct_ECCCIPHERBLOB* cipher,
                                   Bytes& out);
    virtual uint32_t ExtECCSign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data,
                                unsigned int length, Struct_ECCSIGNATUREBLOB* signature);
    // which: 0 the signing key, 1 the exchange key; the card's public-key record appended as is.
    virtual uint32_t ExportPublicKey(uint16_t app, uint16_t con, unsigned char which, Bytes& out);

    // --- session keys, cipher, digest and MAC sessions. Key identifiers travel as their low
    // 16 bits; identifiers the card returns are stored in host order.
    virtual uint32_t ImportSessionKeyRSA(uint16_t app, uint16_t con, uint32_t algId, const unsigned char* wrappedKey,
                                         unsigned int length, uint32_t* keyId);
    // The blob provides room for its CipherLen cipher bytes; `length` is not used.
    virtual uint32_t ImportSessionKeyECC(uint16_t app, uint16_t con, uint32_t algId,
                                         const Struct_ECCCIPHERBLOB* cipherBlob, unsigned int length, uint32_t* keyId);
    virtual uint32_t ImportSessionKey(uint32_t algId, const unsigned char* key, unsigned int length, uint32_t* keyId);
    // IVLen above 32 (the size of the IV field) is refused: 0x0A000006, nothing sent.
    virtual uint32_t EncryptInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                 Struct_BLOCKCIPHERPARAM param);
    virtual uint32_t Encrypt(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                             unsigned int length, Bytes& out);
    virtual uint32_t EncryptUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                   unsigned int length, Bytes& out);
    virtual uint32_t EncryptFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                  unsigned int length, Bytes& out);
    virtual uint32_t DecryptInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                 Struct_BLOCKCIPHERPARAM param);
    virtual uint32_t Decrypt(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                             unsigned int length, Bytes& out);
    virtual uint32_t DecryptUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                   unsigned int length, Bytes& out);
    virtual uint32_t DecryptFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                  unsigned int length, Bytes& out);
    // With an identifier the signer's public key is needed: a missing one gives 0x0A000006.
    virtual uint32_t DigestInit(uint32_t algId, const unsigned char* id, unsigned int idLength,
                                const Struct_ECCPUBLICKEYBLOB* publicKey);
    virtual uint32_t Digest(const unsigned char* data, unsigned int length, Bytes& out);
    virtual uint32_t DigestUpdate(const unsigned char* data, unsigned int length);
    virtual uint32_t DigestFinal(const unsigned char* data, unsigned int length, Bytes& out);
    virtual uint32_t MacInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                             Struct_BLOCKCIPHERPARAM param);
    virtual uint32_t Mac(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data, unsigned int length,
                         Bytes& out);
    virtual uint32_t MacUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                               unsigned int length);
    virtual uint32_t MacFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                              unsigned int length, Bytes& out);
    virtual uint32_t DestroySessionKey(uint16_t app, uint16_t con, uint32_t keyId);
    virtual uint32_t DestroySessionKey(uint32_t keyId);

    // --- random numbers
    // GET RANDOM of `count` bytes (low 16 bits), appended to `out`.
    virtual uint32_t GenRandom(int count, Bytes& out);

    // --- framing and secure messaging
    // The command through the device's APDU exchange; answer data appended to `answer`.
    uint32_t Transmit_Apdu(Bytes& command, Bytes& answer);
    // The same with the answer data dropped.
    uint32_t Transmit_Apdu(Bytes& command);
    // The secure-messaging key of a PIN: the first 16 bytes of SHA-1 over its characters.
    static void SecureKey(const char* pin, unsigned char key[16]);
    // SM4-ECB under `key` of: n as 2 bytes little-endian, the n data bytes, 0x80, zero bytes to
    // a multiple of 16. Appended to `out`.
    static void SecureMessage(const unsigned char key[16], const unsigned char* data, int n, Bytes& out);
    // The 4-byte SM4 CBC-MAC of `command` (CLA taken as x4), started from 8 fresh card random
    // bytes, appended to `out` (which may be `command` itself).
    uint32_t SecureMac(const unsigned char key[16], const Bytes& command, Bytes& out);

    // The device the commands go to; assigned by the creator right after construction.
    CUKeyBase* m_device = nullptr;

private:
    uint32_t SessionInit(unsigned char ins, uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                         const Struct_BLOCKCIPHERPARAM& param);
    // app, con, keyId, data, then 00 00 when an answer is wanted.
    uint32_t SessionData(unsigned char ins, uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                         unsigned int length, bool nullAllowed, Bytes* out);
    uint32_t ImportWrapped(uint16_t app, uint16_t con, uint32_t algId, const Bytes& wrapped, uint32_t* keyId);
    uint32_t PinOutcome(uint32_t rc, uint16_t app, unsigned char type, unsigned int* retries);
    uint32_t SendSecuredPinChange(unsigned char ins, unsigned char p2, uint16_t app, const char* keyPin,
                                  const char* newPin, unsigned int* retries, unsigned char infoType);
};
