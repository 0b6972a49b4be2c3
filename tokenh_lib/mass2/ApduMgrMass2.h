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
    // Offset and length travel in 16 bits; larger ones are refused before anything is sent. A
    // length of 0 reads nothing; an answer longer than `length` is refused.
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

    // --- RSA key commands. A public key goes to the card as its bit length, the modulus (the
    // last BitLen/8 bytes of the blob's right-aligned field) and the 4 exponent bytes; a bit
    // length that is 0, not whole bytes or above 2048 is refused (0x0A000006) before anything is
    // read from the blob or sent.
    // The card generates the container's signing pair and answers its public key; the blob gets
    // AlgID, BitLen, the modulus right-aligned in its cleared field and the exponent.
    virtual uint32_t GenRSAKeyPair(uint16_t app, uint16_t con, uint32_t bits, Struct_RSAPUBLICKEYBLOB* publicKey);
    // Installs the container's exchange pair: the private key enciphered under a session key of
    // `symAlgId`, that session key wrapped under the container's signing public key.
    virtual uint32_t ImportRSAKeyPair(uint16_t app, uint16_t con, uint32_t symAlgId, const unsigned char* wrappedKey,
                                      unsigned int wrappedLength, uint32_t keyWord, const unsigned char* encryptedKey,
                                      unsigned int encryptedLength);
    // The card's raw private-key operation on `data` (padding is the caller's), appended to `out`.
    virtual uint32_t RSASignData(uint16_t app, uint16_t con, unsigned char p1, unsigned char p2,
                                 const unsigned char* data, unsigned int length, Bytes& out);
    // The status word is the verdict. The signature length travels in 16 bits.
    virtual uint32_t RSAVerify(unsigned char p1, unsigned char p2, const Struct_RSAPUBLICKEYBLOB* publicKey,
                               const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                               unsigned int signatureLength);
    // A new session key of `algId` in the container: its identifier in *keyId, and the key wrapped
    // under the public key (BitLen/8 bytes) appended to `out`.
    virtual uint32_t RSAExportSessionKey(uint16_t app, uint16_t con, uint32_t algId,
                                         const Struct_RSAPUBLICKEYBLOB* publicKey, uint32_t* keyId, Bytes& out);
    // An existing session key wrapped under the public key, BitLen/8 bytes appended to `out`.
    virtual uint32_t RSAExportSessionKeyEx(uint16_t app, uint16_t con, uint32_t keyId,
                                           const Struct_RSAPUBLICKEYBLOB* publicKey, Bytes& out);
    // The raw public-key operation on `data` (BitLen/8 bytes expected), appended to `out`.
    virtual uint32_t ExtRSAPubKeyOperation(const Struct_RSAPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                           unsigned int length, Bytes& out);

    // --- ECC (SM2) key commands. A caller's cipher blob is read only as far as its size says:
    // CipherLen beyond the bytes handed in is refused (0x0A000010) before anything is read.
    virtual uint32_t GenECCKeyPair(uint16_t app, uint16_t con, uint32_t bits, Struct_ECCPUBLICKEYBLOB* publicKey);
    // Installs the container's exchange pair from an enveloped key of `envelopeSize` bytes.
    virtual uint32_t ImportECCKeyPair(uint16_t app, uint16_t con, uint32_t keyAlgId, uint32_t bits,
                                      const SKF_ENVELOPEDKEYBLOB* envelope, size_t envelopeSize);
    // mode 1: the signer identifier goes before the data; other modes send the data (a digest)
    // alone. The signature blob is cleared whole and r, s written right-aligned.
    virtual uint32_t ECCSignData(uint16_t app, uint16_t con, unsigned char mode, const unsigned char* id,
                                 unsigned int idLength, const unsigned char* data, unsigned int dataLength,
                                 Struct_ECCSIGNATUREBLOB* signature);
    virtual uint32_t ECCVerify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, unsigned int length,
                               const Struct_ECCSIGNATUREBLOB* signature);
    // Decryption with the container's exchange key; the plaintext is appended to `out`.
    virtual uint32_t ECCDecrypt(uint16_t app, uint16_t con, const Struct_ECCCIPHERBLOB* cipher, size_t cipherSize,
                                Bytes& out);
    // A new session key in the container, enciphered under the public key: its identifier in
    // *keyId and the cipher blob image (164 + CipherLen bytes) appended to `out`.
    virtual uint32_t ECCExportSessionKey(uint16_t app, uint16_t con, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                         uint32_t algId, uint32_t* keyId, Bytes& out);
    // An existing session key enciphered under the public key: the cipher blob image appended.
    virtual uint32_t ECCExportSessionKeyEx(uint16_t app, uint16_t con, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                           uint32_t keyId, Bytes& out);
    // The cipher blob image (164 + CipherLen bytes) appended to `out`.
    virtual uint32_t ExtECCEncrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                   unsigned int length, Bytes& out);
    // The plaintext of a cipher blob of `cipherSize` bytes, appended to `out`.
    virtual uint32_t ExtECCDecrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, const Struct_ECCCIPHERBLOB* cipher,
                                   size_t cipherSize, Bytes& out);
    virtual uint32_t ExtECCSign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data,
                                unsigned int length, Struct_ECCSIGNATUREBLOB* signature);
    // The sponsor's first step of SM2 key agreement: its temporary public key (coordinate fields
    // cleared, values right-aligned) and the agreement handle.
    virtual uint32_t GenerateAgreementDataWithECC(uint16_t app, uint16_t con, uint32_t algId, const unsigned char* id,
                                                  unsigned int idLength, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                  uint32_t* handle);
    // The responder's step: its temporary public key and the identifier of the agreed session key.
    virtual uint32_t GenerateAgreementDataAndKeyWithECC(uint16_t app, uint16_t con, uint32_t algId,
                                                        const Struct_ECCPUBLICKEYBLOB* sponsorKey,
                                                        const Struct_ECCPUBLICKEYBLOB* sponsorTempKey,
                                                        const unsigned char* idA, unsigned int idALength,
                                                        const unsigned char* idB, unsigned int idBLength,
                                                        Struct_ECCPUBLICKEYBLOB* tempPublicKey, uint32_t* keyId);
    // The sponsor's last step: the identifier of the agreed session key.
    virtual uint32_t GenerateAgreementKeyWithECC(uint16_t app, uint16_t con, uint32_t handle,
                                                 const Struct_ECCPUBLICKEYBLOB* peerKey,
                                                 const Struct_ECCPUBLICKEYBLOB* peerTempKey, const unsigned char* id,
                                                 unsigned int idLength, uint32_t* keyId);
    // which: 0 the signing key, 1 the exchange key; the card's public-key record appended as is.
    virtual uint32_t ExportPublicKey(uint16_t app, uint16_t con, unsigned char which, Bytes& out);

    // --- session keys, cipher, digest and MAC sessions. Key identifiers travel in 16 bits; one
    // beyond them is refused (0x0A000006) before anything is sent. Identifiers the card returns
    // are stored in host order.
    virtual uint32_t ImportSessionKeyRSA(uint16_t app, uint16_t con, uint32_t algId, const unsigned char* wrappedKey,
                                         unsigned int length, uint32_t* keyId);
    // `length` is the size of the blob in bytes: CipherLen beyond it is refused (0x0A000010).
    virtual uint32_t ImportSessionKeyECC(uint16_t app, uint16_t con, uint32_t algId,
                                         const Struct_ECCCIPHERBLOB* cipherBlob, unsigned int length, uint32_t* keyId);
    virtual uint32_t ImportSessionKey(uint32_t algId, const unsigned char* key, unsigned int length, uint32_t* keyId);
    // IVLen above 32 (the size of the IV field) is refused: 0x0A000006, nothing sent.
    virtual uint32_t EncryptInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                 Struct_BLOCKCIPHERPARAM param);
    virtual uint32_t Encrypt(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data, unsigned int length,
                             Bytes& out);
    virtual uint32_t EncryptUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                   unsigned int length, Bytes& out);
    virtual uint32_t EncryptFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                                  unsigned int length, Bytes& out);
    virtual uint32_t DecryptInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                 Struct_BLOCKCIPHERPARAM param);
    virtual uint32_t Decrypt(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data, unsigned int length,
                             Bytes& out);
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
    virtual uint32_t MacInit(uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId, Struct_BLOCKCIPHERPARAM param);
    virtual uint32_t Mac(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data, unsigned int length,
                         Bytes& out);
    virtual uint32_t MacUpdate(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                               unsigned int length);
    virtual uint32_t MacFinal(uint16_t app, uint16_t con, uint32_t keyId, const unsigned char* data,
                              unsigned int length, Bytes& out);
    virtual uint32_t DestroySessionKey(uint16_t app, uint16_t con, uint32_t keyId);
    virtual uint32_t DestroySessionKey(uint32_t keyId);

    // --- random numbers
    // GET RANDOM of `count` bytes (at most 0xFFFF), appended to `out`. An answer of any other
    // length is refused (0x0A000012) and nothing is appended.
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
