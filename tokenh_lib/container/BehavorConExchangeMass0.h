#pragma once
#include "tokenh_lib/container/BehavorConInterfaces.h"

class CObjectContainerBase;

// The key-exchange strategies of Mass0 and Mass1 containers. They work through the container's
// own operations (its Perform operations, the two envelope openers, its type, device and handle)
// and through the upper layer (UpperLayerCalls.h: session keys, the device's and the host's
// operations on a caller's key, the key-agreement manager), so that the same classes serve both
// families and the session keys they make are ordinary session-key handles.

// Key pairs that arrive enciphered for the container's signing key become its exchange pair.
class BehavorConImportKeyPairMass0 : public IBehavorConImportKeyPair {
public:
    explicit BehavorConImportKeyPairMass0(CObjectContainerBase* container) : m_container(container) {}
    // 0x0A000006 for a null argument or a symmetric algorithm that is not an ECB mode (bit 0
    // clear). The private key, then the public key is stored; the first failure is returned.
    uint32_t RSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* encryptedKey,
                              ULONG encryptedLength) override;
    // The same rules; the envelope's public key, then the opened private key is stored.
    uint32_t ECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope) override;

private:
    CObjectContainerBase* m_container;
};

// Session keys: imported under the container's exchange key, or made here (16 random non-zero
// bytes) and exported for a caller's public key. Every session key is made for the container's
// device, whose session-key factory decides which algorithms it serves.
class BehavorConImportSessionKeyMass0 : public IBehavorConImportSessionKey {
public:
    explicit BehavorConImportSessionKeyMass0(CObjectContainerBase* container) : m_container(container) {}

    // By the container's type: none 0x0A00001B; RSA the RSA form; ECC the ECC form for more than
    // the 164 bytes of an ECC cipher blob's fixed part (0x0A000010 otherwise), whose CipherLen
    // must lie within the bytes given (0x0A000010).
    uint32_t ImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, void** keyHandle) override;
    // The cipher blob needs room for 16 bytes of ciphertext.
    uint32_t ECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey, Struct_ECCCIPHERBLOB* cipher,
                                 void** keyHandle) override;
    // The key in a PKCS#1 v1.5 type-2 block of the modulus length, through the raw public
    // operation. A null output asks for the size and a short one gets it with 0x0A000020; neither
    // makes a key. A modulus too short for the padding (under 27 bytes) gives 0x0A000018.
    uint32_t RSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey, BYTE* out, ULONG* outLength,
                                 void** keyHandle) override;

    // The wrapped key deciphered with the container's exchange RSA key and unpadded: 0x0A000001
    // when no key remains, 0x0A000010 when fewer than 16 bytes remain.
    uint32_t RSAImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, void** keyHandle);
    // Deciphered with the container's exchange ECC key: 0x0A000010 for fewer than 16 bytes.
    uint32_t ECCImportSessionKey(ULONG algId, Struct_ECCCIPHERBLOB* cipher, void** keyHandle);

    // 64 random bytes, none of them zero; a session key is the first 16. False when the random
    // source fails.
    static bool GenerateKey(unsigned char material[64]);

private:
    uint32_t MakeSessionKey(ULONG algId, const unsigned char* key, ULONG length, void** keyHandle);

    CObjectContainerBase* m_container;
};

// The SM2 key agreement through the key-agreement manager, with the container's handle.
class BehavorConGenerateDataWithECCMass0 : public IBehavorConGenerateDataWithECC {
public:
    explicit BehavorConGenerateDataWithECCMass0(CObjectContainerBase* container) : m_container(container) {}
    uint32_t GenerateAgreementDataWithECC(ULONG keySpec, ULONG algId, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                          const BYTE* id, ULONG idLength, void** agreementHandle) override;
    // The responder's agreement is made, used for the key and closed again, whether the key was
    // made or not; the key step's result is returned.
    uint32_t GenerateAgreementDataAndKeyWithECC(ULONG keySpec, ULONG algId,
                                                const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id, ULONG idLength,
                                                const BYTE* sponsorId, ULONG sponsorIdLength,
                                                void** keyHandle) override;

private:
    CObjectContainerBase* m_container;
};
