/*
 * Implements the Mass0 key-exchange strategies on the container's Perform operations and on the
 * upper-layer calls. An imported key pair is opened with the signing key and stored as the
 * exchange pair. Imported session keys are deciphered with the exchange key, unpadded or
 * length-checked, and turned into device session-key handles by MakeSessionKey. Exported session
 * keys come from GenerateKey, are wrapped for the caller's public key, and become handles only
 * after the wrap succeeds. Key agreement is handed to the upper layer with the container's handle.
 */
#include "tokenh_lib/container/BehavorConExchangeMass0.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "algrithm/Pkcs1Format.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

namespace {

// 64 bytes are drawn for each session key, although only the first kSessionKeySize (16) are used.
constexpr size_t kMaterialSize = 64;
constexpr ULONG kSessionKeySize = 16;
// The fixed part of an ECC cipher blob: the point, the hash and the ciphertext length.
constexpr ULONG kCipherBlobFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);
// Room for a deciphered session key.
constexpr ULONG kPlainRoom = 1024;

// A symmetric algorithm in ECB mode (the mode bits of the low byte: 1).
bool IsEcb(ULONG algId) { return (algId & 1) != 0; }

// A null container or a container without a device both reach GetSafeHandle with null.
// MakeSessionKey rejects a zero result.
uintptr_t DeviceHandle(const CObjectContainerBase* container) {
    return CBaseObject::GetSafeHandle(container ? container->GetUKey() : nullptr);
}

}  // namespace

// --- key pairs from an envelope ---

uint32_t BehavorConImportKeyPairMass0::RSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength,
                                                        const BYTE* encryptedKey, ULONG encryptedLength) {
    // The ECB check runs before any device work, so a bad mode never opens the envelope.
    if (!wrappedKey || !encryptedKey || !IsEcb(symmAlgId)) return SAR_INVALIDPARAMERR;
    Struct_RSAPRIVATEKEYBLOB privateKey;
    // The blob is zeroed so that fields the envelope opener leaves unset are zero, not stack
    // contents, when they are copied into the public blob.
    std::memset(&privateKey, 0, sizeof(privateKey));
    // The envelope is opened with the signing key, but the key it holds is stored under kExchange
    // below.
    uint32_t rc = m_container->RSADeEnvelope(conspec::kSigning, symmAlgId, wrappedKey, wrappedLength, encryptedKey,
                                             encryptedLength, &privateKey);
    if (rc == SAR_OK) {
        Struct_RSAPUBLICKEYBLOB publicKey;
        std::memset(&publicKey, 0, sizeof(publicKey));
        // The public blob is built from the private blob's modulus and exponent, so the stored
        // halves always match.
        publicKey.AlgID = privateKey.AlgID;
        publicKey.BitLen = privateKey.BitLen;
        std::memcpy(publicKey.Modulus, privateKey.Modulus, sizeof(publicKey.Modulus));
        std::memcpy(publicKey.PublicExponent, privateKey.PublicExponent, sizeof(publicKey.PublicExponent));
        rc = m_container->PerformRSAImportKeyPair(conspec::kExchange, &privateKey, &publicKey);
    }
    // The private blob is wiped on the success and failure paths alike.
    SecureWipe(&privateKey, sizeof(privateKey));
    return rc;
}

uint32_t BehavorConImportKeyPairMass0::ECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope) {
    if (!envelope || !IsEcb(envelope->ulSymmAlgID)) return SAR_INVALIDPARAMERR;
    Struct_ECCPRIVATEKEYBLOB privateKey;
    std::memset(&privateKey, 0, sizeof(privateKey));
    uint32_t rc = m_container->ECCDeEnvelope(conspec::kSigning, envelope, &privateKey);
    // Unlike the RSA form, the public half is the envelope's own PubKey, not one taken from the
    // opened private key.
    if (rc == SAR_OK) rc = m_container->PerformImportEccKeyPair(conspec::kExchange, &envelope->PubKey, &privateKey);
    SecureWipe(&privateKey, sizeof(privateKey));
    return rc;
}

// --- session keys ---

bool BehavorConImportSessionKeyMass0::GenerateKey(unsigned char material[64]) {
    size_t filled = 0;
    // Zero bytes are skipped, so more than one draw can be needed. For example, a draw with 3
    // zeros fills 61 bytes, and a second draw supplies the last 3.
    while (filled < kMaterialSize) {
        unsigned char draw[kMaterialSize];
        if (!SecureRandomFill(draw, sizeof(draw))) return false;
        for (size_t i = 0; i < sizeof(draw) && filled < kMaterialSize; ++i) {
            if (draw[i]) material[filled++] = draw[i];
        }
        // Each draw is wiped before the next one or the return.
        SecureWipe(draw, sizeof(draw));
    }
    return true;
}

uint32_t BehavorConImportSessionKeyMass0::MakeSessionKey(ULONG algId, const unsigned char* key, ULONG length,
                                                         void** keyHandle) {
    const uintptr_t device = DeviceHandle(m_container);
    // Without its device (a container left by its closed application) no key is made: the host
    // would stand in for the device's algorithms.
    if (!device) return SAR_INVALIDHANDLEERR;
    // The caller's handle is written only on success and stays untouched on failure.
    uintptr_t handle = 0;
    const uint32_t rc = UpperLayer().SetSymmKey(device, key, length, algId, &handle);
    if (rc == SAR_OK) *keyHandle = reinterpret_cast<void*>(handle);
    return rc;
}

uint32_t BehavorConImportSessionKeyMass0::ImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength,
                                                           void** keyHandle) {
    if (!wrappedKey || !keyHandle) return SAR_INVALIDPARAMERR;
    switch (m_container->GetContainerType()) {
    case conspec::kTypeRSA: return RSAImportSessionKey(algId, wrappedKey, wrappedLength, keyHandle);
    case conspec::kTypeECC: {
        // At least one ciphertext byte beyond the fixed part is required.
        if (wrappedLength <= kCipherBlobFixed) return SAR_INDATALENERR;
        // The blob is read only as far as the bytes given reach, from an aligned copy.
        std::vector<unsigned char> copy(std::max<size_t>(sizeof(Struct_ECCCIPHERBLOB), wrappedLength), 0);
        std::memcpy(copy.data(), wrappedKey, wrappedLength);
        auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(copy.data());
        // With wrappedLength 200 and a 164-byte fixed part, CipherLen may be at most 36, so a
        // claimed 40 is rejected before decryption.
        if (cipher->CipherLen > wrappedLength - kCipherBlobFixed) return SAR_INDATALENERR;
        const uint32_t rc = ECCImportSessionKey(algId, cipher, keyHandle);
        SecureWipe(copy.data(), copy.size());
        return rc;
    }
    // kTypeNone and any unknown type are reported as a missing key.
    default: return SAR_KEYNOTFOUNTERR;
    }
}

uint32_t BehavorConImportSessionKeyMass0::RSAImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength,
                                                              void** keyHandle) {
    // The check is repeated because this public method can be called directly, not only through
    // ImportSessionKey.
    if (!wrappedKey || !keyHandle) return SAR_INVALIDPARAMERR;
    SecureBytes block(kPlainRoom);
    // blockLength is in/out: the room on entry, the deciphered size on return.
    ULONG blockLength = kPlainRoom;
    if (uint32_t rc =
            m_container->PerformRSADecrypt(conspec::kExchange, wrappedKey, wrappedLength, block.data(), &blockLength))
        return rc;
    SecureBytes key(kPlainRoom);
    size_t n = 0;
    // The reported length is clamped to the buffer before unpadding. An unpadding failure or an
    // empty key both give SAR_FAIL.
    if (!pkcs1::Type2Unpad(block.data(), std::min<ULONG>(blockLength, kPlainRoom), key.data(), key.size(), &n) || n < 1)
        return SAR_FAIL;
    // The whole unpadded length, which can exceed 16 bytes, is passed on, and the device decides
    // whether it suits algId.
    if (static_cast<ULONG>(n) < kSessionKeySize) return SAR_INDATALENERR;
    return MakeSessionKey(algId, key.data(), static_cast<ULONG>(n), keyHandle);
}

uint32_t BehavorConImportSessionKeyMass0::ECCImportSessionKey(ULONG algId, Struct_ECCCIPHERBLOB* cipher,
                                                              void** keyHandle) {
    if (!cipher || !keyHandle) return SAR_INVALIDPARAMERR;
    SecureBytes key(kPlainRoom);
    ULONG length = kPlainRoom;
    if (uint32_t rc = m_container->PerformECCDecrypt(conspec::kExchange, cipher, key.data(), &length)) return rc;
    // A length above kPlainRoom cannot have fit the buffer and is rejected like a short one.
    if (length < kSessionKeySize || length > kPlainRoom) return SAR_INDATALENERR;
    return MakeSessionKey(algId, key.data(), length, keyHandle);
}

uint32_t BehavorConImportSessionKeyMass0::ECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                                              Struct_ECCCIPHERBLOB* cipher, void** keyHandle) {
    if (!publicKey || !cipher || !keyHandle) return SAR_INVALIDPARAMERR;
    SecureBytes material(kMaterialSize);
    if (!GenerateKey(material.data())) return SAR_GENRANDERR;
    uint32_t rc =
        UpperLayer().ExtECCEncrypt(DeviceHandle(m_container), publicKey, material.data(), kSessionKeySize, cipher);
    if (rc != SAR_OK) return rc;
    // The handle is made only after the wrap succeeds, so a caller never holds a session key that
    // was not exported.
    return MakeSessionKey(algId, material.data(), kSessionKeySize, keyHandle);
}

uint32_t BehavorConImportSessionKeyMass0::RSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                                              BYTE* out, ULONG* outLength, void** keyHandle) {
    if (!publicKey || !outLength || !keyHandle) return SAR_INVALIDPARAMERR;
    // k is the modulus length in bytes: BitLen 2048 gives 256, BitLen 1023 gives 127 by integer
    // division, and any BitLen below 8 gives 0.
    const ULONG k = publicKey->BitLen >= 8 ? publicKey->BitLen / 8 : 0;
    if (k > MAX_RSA_MODULUS_LEN) return SAR_INVALIDPARAMERR;
    // A key made for a size query could never be handed on: the query makes none.
    if (!out) {
        *outLength = k;
        return SAR_OK;
    }
    if (*outLength < k) {
        *outLength = k;
        return SAR_BUFFER_TOO_SMALL;
    }
    // A block that cannot hold the key with its padding is a failure, never a block to send.
    if (k < kSessionKeySize + pkcs1::kOverhead) return SAR_RSAENCERR;
    SecureBytes material(kMaterialSize);
    if (!GenerateKey(material.data())) return SAR_GENRANDERR;
    SecureBytes block(k);
    // The 16 key bytes are type-2 padded to exactly k bytes, the modulus length the raw operation
    // expects.
    if (pkcs1::Pad(2, material.data(), kSessionKeySize, block.data(), k) != pkcs1::PadResult::kOk) return SAR_RSAENCERR;
    uint32_t rc =
        UpperLayer().ExtRSAPubKeyOperation(DeviceHandle(m_container), publicKey, block.data(), k, out, outLength);
    if (rc != SAR_OK) return rc;
    return MakeSessionKey(algId, material.data(), kSessionKeySize, keyHandle);
}

// --- key agreement ---

uint32_t BehavorConGenerateDataWithECCMass0::GenerateAgreementDataWithECC(ULONG keySpec, ULONG algId,
                                                                          Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                                          const BYTE* id, ULONG idLength,
                                                                          void** agreementHandle) {
    if (!agreementHandle) return SAR_INVALIDPARAMERR;
    uintptr_t agreement = 0;
    const uint32_t rc = UpperLayer().GenerateAgreementDataWithECC(1, m_container->GetSafeHandle(), keySpec, algId,
                                                                  tempPublicKey, id, idLength, &agreement);
    // The agreement handle is passed back only on success, and the caller then owns it.
    if (rc == SAR_OK) *agreementHandle = reinterpret_cast<void*>(agreement);
    return rc;
}

uint32_t BehavorConGenerateDataWithECCMass0::GenerateAgreementDataAndKeyWithECC(
    ULONG keySpec, ULONG algId, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
    const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey, Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id,
    ULONG idLength, const BYTE* sponsorId, ULONG sponsorIdLength, void** keyHandle) {
    if (!keyHandle) return SAR_INVALIDPARAMERR;
    IUpperLayerCalls& upper = UpperLayer();
    uintptr_t agreement = 0;
    uint32_t rc = upper.GenerateAgreementDataWithECC(0, m_container->GetSafeHandle(), keySpec, algId, tempPublicKey, id,
                                                     idLength, &agreement);
    if (rc != SAR_OK) return rc;
    uintptr_t key = 0;
    rc = upper.GenerateKeyWithECC(agreement, sponsorPublicKey, sponsorTempPublicKey, sponsorId, sponsorIdLength, &key);
    // The agreement is closed whether or not the key step succeeded, so no handle outlives this
    // call.
    upper.CloseHandle(agreement);
    if (rc == SAR_OK) *keyHandle = reinterpret_cast<void*>(key);
    return rc;
}
