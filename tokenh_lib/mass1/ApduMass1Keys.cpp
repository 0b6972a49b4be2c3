// The operations of the Mass1 device command set that use keys on the card: SM1 and SSF33 with a
// caller's key, and the SM2 and RSA operations with keys handed over through the temporary slot.
#include <cstring>
#include <vector>

#include "tokenh_lib/mass1/ApduMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"
#include "tokenh_lib/mass1/Mass1KeyCommon.h"
#include "tokenh_lib/mass1/Mass1SymmWithKey.h"
#include "tokenh_lib/mass1/UKeyMass1.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Key slot 0 on the card, the one that every SM2 import and export and the RSA private-key export
// below go through; a private key put there is overwritten before the method returns.
constexpr uint16_t kTempSlot = 0;

// Algorithm codes handed to SymmWithKeyMass1; each of the four Enc_/Dec_ methods passes one of
// them with the same 16-byte key and block layout.
enum : BYTE { kSsf33Encipher = 6, kSsf33Decipher = 7, kSm1Encipher = 8, kSm1Decipher = 9 };

// Copies exactly 16 key bytes and 16 input bytes, so each caller's key, in and out must span 16
// bytes; reserving 64 bytes lets the answer grow without a reallocation, which would free an old
// buffer that no guard wipes.
ULONG OneBlock(ApduContext* ctx, BYTE algorithm, const unsigned char* key, const unsigned char* in,
               unsigned char* out) {
    if (!ctx || !key || !in || !out) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> k(key, key + 16), data(in, in + 16), answer;
    answer.reserve(64);
    // Declared before any return that follows, so the key, block and answer copies are in the
    // guards' hands on the failure paths as well as on success.
    Mass1Key::WipeOnExit wipeKey(k), wipeData(data), wipeAnswer(answer);
    ULONG rc = SymmWithKeyMass1(ctx, algorithm, k, data, answer);
    if (rc != SAR_OK) return rc;
    // One block in, one block out: a card answer of any other length is not a result.
    if (answer.size() != 16) return SAR_FAIL;
    std::memcpy(out, answer.data(), 16);
    return SAR_OK;
}

// The result of an operation that put a private key into the temporary slot, after the slot
// has been overwritten: the operation's own failure comes first, then the overwrite's.
ULONG AfterClearing(ULONG operation, ULONG clearing) { return operation != SAR_OK ? operation : clearing; }

}  // namespace

uint32_t CApduMass1::Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    // m_device goes in as the ApduContext; a null device is caught by OneBlock's pointer check.
    return OneBlock(m_device, kSsf33Encipher, key, in, out);
}
uint32_t CApduMass1::Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    return OneBlock(m_device, kSsf33Decipher, key, in, out);
}
uint32_t CApduMass1::Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    return OneBlock(m_device, kSm1Encipher, key, in, out);
}
uint32_t CApduMass1::Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    return OneBlock(m_device, kSm1Decipher, key, in, out);
}

uint32_t CApduMass1::ECC_KeyExchange(unsigned char role, unsigned short keyFileId, Struct_ECCPUBLICKEYBLOB* ownPublic,
                                     Struct_ECCPUBLICKEYBLOB* ownTempPublic, Struct_ECCPRIVATEKEYBLOB* ownTempPrivate,
                                     const unsigned char* ownId, unsigned int ownIdLength,
                                     Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                                     const unsigned char* peerId, unsigned int peerIdLength,
                                     std::vector<unsigned char>& out) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    // No key passes through the temporary slot here: every argument goes on unchanged to the ECC
    // command group.
    return CApduMgrMass1ECC::ECC_KeyExchange(m_device, role, keyFileId, ownPublic, ownTempPublic, ownTempPrivate, ownId,
                                             ownIdLength, peerPublic, peerTempPublic, peerId, peerIdLength, out);
}

uint32_t CApduMass1::ProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id,
                                    unsigned int idLength, std::vector<unsigned char>& out) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1ECC::PreProcessing1(m_device, publicKey, id, idLength, out);
}

uint32_t CApduMass1::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                 Struct_ECCCIPHERBLOB* cipher) {
    // A negative length is refused before the cast, where it would become a huge ULONG; only a
    // public key enters the slot, so nothing is cleared afterwards.
    if (!m_device || length < 0) return SAR_INVALIDPARAMERR;
    ULONG rc = CApduMgrMass1ECC::ImportPub(m_device, kTempSlot, publicKey);
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1ECC::ECC_Encrypt(m_device, kTempSlot, data, static_cast<ULONG>(length), cipher);
}

uint32_t CApduMass1::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                 unsigned char* out) {
    if (!m_device || !cipher) return SAR_INVALIDPARAMERR;
    ULONG rc = CApduMgrMass1ECC::ImportPrv(m_device, kTempSlot, privateKey);
    if (rc != SAR_OK) return rc;
    // ECC_Decrypt gets the cipher's CipherLen as its in/out length; whatever it writes back is not
    // returned to the caller.
    ULONG length = cipher->CipherLen;
    rc = CApduMgrMass1ECC::ECC_Decrypt(m_device, kTempSlot, cipher, out, &length);
    // Once the private key is imported, the slot is overwritten whether or not decryption
    // succeeded; a decryption failure is reported ahead of a clearing failure.
    return AfterClearing(rc, CApduMgrMass1ECC::ECC_TMP_ClearPrv(m_device));
}

uint32_t CApduMass1::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                              Struct_ECCSIGNATUREBLOB* signature) {
    if (!m_device || length < 0) return SAR_INVALIDPARAMERR;
    ULONG rc = CApduMgrMass1ECC::ImportPrv(m_device, kTempSlot, privateKey);
    if (rc != SAR_OK) return rc;
    // The signature result is held back until the imported private key has been overwritten.
    rc = CApduMgrMass1ECC::ECC_Sign(m_device, kTempSlot, data, static_cast<ULONG>(length), signature);
    return AfterClearing(rc, CApduMgrMass1ECC::ECC_TMP_ClearPrv(m_device));
}

uint32_t CApduMass1::SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                Struct_ECCSIGNATUREBLOB* signature) {
    if (!m_device || length < 0) return SAR_INVALIDPARAMERR;
    ULONG rc = CApduMgrMass1ECC::ImportPub(m_device, kTempSlot, publicKey);
    if (rc != SAR_OK) return rc;
    // Verification uses only the public key, so the slot is left as it is.
    return CApduMgrMass1ECC::ECC_Verify(m_device, kTempSlot, data, static_cast<ULONG>(length), signature);
}

uint32_t CApduMass1::ECCGenerate(unsigned int bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                 Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!m_device || !publicKey || !privateKey) return SAR_INVALIDPARAMERR;
    ULONG rc = CApduMgrMass1ECC::GenerateKeyPair(m_device, kTempSlot, bits, publicKey);
    // The private half is exported only when generation succeeded, but the slot is overwritten in
    // either case.
    if (rc == SAR_OK) rc = CApduMgrMass1ECC::ExportPrv(m_device, kTempSlot, bits, privateKey);
    return AfterClearing(rc, CApduMgrMass1ECC::ECC_TMP_ClearPrv(m_device));
}

uint32_t CApduMass1::RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                    Struct_RSAPRIVATEKEYBLOB* privateKey) {
    if (!m_device || !privateKey) return SAR_INVALIDPARAMERR;
    // A failed generation returns at once, without the clearing step.
    ULONG rc = CApduMgrMass1RSA::RSA_TMP_GenerateKeyPair(m_device, bits);
    if (rc != SAR_OK) return rc;
    rc = CApduMgrMass1RSA::ExportPrv(m_device, kTempSlot, bits, privateKey);
    // The export's result gives way to the clearing's only when the export succeeded, so the first
    // failure wins.
    rc = AfterClearing(rc, CApduMgrMass1RSA::RSA_TMP_ClearPrv(m_device, bits));
    if (rc != SAR_OK) return rc;
    // The public key is the private blob's modulus and exponent.
    if (publicKey) {
        publicKey->AlgID = privateKey->AlgID;
        publicKey->BitLen = privateKey->BitLen;
        std::memcpy(publicKey->Modulus, privateKey->Modulus, sizeof(publicKey->Modulus));
        std::memcpy(publicKey->PublicExponent, privateKey->PublicExponent, sizeof(publicKey->PublicExponent));
    }
    return SAR_OK;
}
