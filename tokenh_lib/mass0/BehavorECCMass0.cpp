/*
 * SM2 operations on a Mass0 key run on the card against the key's value file. Each one first looks
 * the file up with Mass0ValueFile and returns SAR_INVALIDPARAMERR on a zero id before any command
 * is sent. Decrypt answers size queries itself through SizeAnswered. DeEnvelope chains two steps:
 * it decrypts the envelope's session key with Decrypt, then has DecipherEnvelopeBlocks recover the
 * private key, which is converted into the caller's blob.
 */
#include "tokenh_lib/mass0/BehavorECCMass0.h"

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "tokenh_lib/key/EnvelopeBlocks.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Passed as both rights arguments of SM2_Import.
constexpr unsigned char kUserRight = 0x11;
// The enciphered private key is read from the last 32 bytes of its 64-byte field.
constexpr size_t kEncryptedKeyOffset = 32;

// The plaintext size protocol of SM2 decryption: CipherLen bytes.
bool SizeAnswered(const Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength, ULONG& rc) {
    // The plaintext length is taken to be CipherLen, so the size answer needs no card command.
    const ULONG n = cipher->CipherLen;
    // A null output is a size query: the length is reported, rc is SAR_OK and true tells the
    // caller to return at once.
    if (!out) {
        *outLength = n;
        rc = SAR_OK;
        return true;
    }
    // For example, CipherLen 32 with *outLength 16 reports 32 and SAR_BUFFER_TOO_SMALL.
    if (*outLength < n) {
        *outLength = n;
        rc = SAR_BUFFER_TOO_SMALL;
        return true;
    }
    // The buffer holds n bytes: rc is left untouched and the caller goes on to the card.
    return false;
}

}  // namespace

ULONG BehavorECCPubMass0::Encrypt(const BYTE* data, ULONG length, Struct_ECCCIPHERBLOB* cipher) {
    // A key with no value file has nothing on the card to encrypt with.
    const uint16_t fid = Mass0ValueFile(m_key);
    if (!fid) return SAR_INVALIDPARAMERR;
    return CApduMgrMass0SM2::SM2_Encrypt(m_mass, fid, data, length, cipher);
}

ULONG BehavorECCPubMass0::Verify(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) {
    const uint16_t fid = Mass0ValueFile(m_key);
    if (!fid) return SAR_INVALIDPARAMERR;
    return CApduMgrMass0SM2::SM2_Verify(m_mass, fid, data, length, signature);
}

// Null checks and the size answer come before the file lookup, so a size query succeeds even for a
// key without a value file.
ULONG BehavorECCPrvMass0::Decrypt(Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) {
    if (!cipher || !outLength) return SAR_INVALIDPARAMERR;
    ULONG rc;
    if (SizeAnswered(cipher, out, outLength, rc)) return rc;
    const uint16_t fid = Mass0ValueFile(m_key);
    if (!fid) return SAR_INVALIDPARAMERR;
    // The output length is set to CipherLen only after the card succeeds.
    if ((rc = CApduMgrMass0SM2::SM2_Decrypt(m_mass, fid, cipher, out))) return rc;
    *outLength = cipher->CipherLen;
    return SAR_OK;
}

ULONG BehavorECCPrvMass0::Sign(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) {
    const uint16_t fid = Mass0ValueFile(m_key);
    if (!fid) return SAR_INVALIDPARAMERR;
    return CApduMgrMass0SM2::SM2_Sign(m_mass, fid, data, length, signature);
}

ULONG BehavorECCPrvMass0::Import(const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    const uint16_t fid = Mass0ValueFile(m_key);
    if (!fid) return SAR_INVALIDPARAMERR;
    // Writes the private blob into the key's value file.
    return CApduMgrMass0SM2::SM2_Import(m_mass, fid, kUserRight, kUserRight, privateKey);
}

ULONG BehavorECCPrvMass0::DeEnvelope(const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!envelope || !privateKey) return SAR_INVALIDPARAMERR;
    // ulBits decides how many bytes are deciphered: 128 gives 16 and 256 gives 32.
    const ULONG bits = envelope->ulBits;
    if (bits != 128 && bits != 256) return SAR_INDATALENERR;
    // The session key is 16 bytes; a cipher of any other length is refused before it is read.
    if (envelope->ECCCipherBlob.CipherLen != kEnvelopeSessionKeyLength) return SAR_INDATALENERR;
    // The buffer of 1024 bytes passes SizeAnswered's check, so Decrypt goes straight to the card.
    SecureBytes sessionKey(1024);
    ULONG keyLength = static_cast<ULONG>(sessionKey.size());
    // Decrypt's signature takes a non-const blob.
    Struct_ECCCIPHERBLOB* cipher = const_cast<Struct_ECCCIPHERBLOB*>(&envelope->ECCCipherBlob);
    if (ULONG rc = Decrypt(cipher, sessionKey.data(), &keyLength)) return rc;
    std::vector<BYTE> plain;
    plain.reserve(bits / 8);
    // With ulBits 256 this deciphers bytes 32 to 63 of cbEncryptedPriKey; with 128 it deciphers
    // bytes 32 to 47.
    ULONG rc = DecipherEnvelopeBlocks(m_key->GetUKey(), envelope->ulSymmAlgID, sessionKey.data(), keyLength,
                                      envelope->cbEncryptedPriKey + kEncryptedKeyOffset, bits / 8, plain);
    if (rc == SAR_OK) {
        // BitLen is set before conversion; if ConvertPToPrv fails the result is SAR_FAIL.
        privateKey->BitLen = bits;
        if (!CUtilEcc::ConvertPToPrv(plain.data(), static_cast<ULONG>(plain.size()), privateKey)) rc = SAR_FAIL;
    }
    // The plaintext is wiped over its whole capacity on success and on failure alike.
    SecureWipe(plain.data(), plain.capacity());
    return rc;
}

ULONG BehavorECCPrvMass0::ECC_KeyExchange(BYTE role, Struct_ECCPUBLICKEYBLOB* ownPublic,
                                          Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                                          Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId,
                                          ULONG ownIdLength, Struct_ECCPUBLICKEYBLOB* peerPublic,
                                          Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                                          ULONG peerIdLength, std::vector<BYTE>& out) {
    const uint16_t fid = Mass0ValueFile(m_key);
    // Only this method checks m_mass, because it calls a member of m_mass directly.
    if (!fid || !m_mass) return SAR_INVALIDPARAMERR;
    return m_mass->ECC_KeyExchange(role, fid, ownPublic, ownTempPublic, ownTempPrivate, ownId, ownIdLength, peerPublic,
                                   peerTempPublic, peerId, peerIdLength, out);
}
