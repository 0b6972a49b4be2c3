/*
 * Runs SM2 operations for a Mass1 key object by handing each request, with the key's value file
 * and its device, to the CApduMgrMass1ECC commands. Every operation first resolves that pair
 * through Locate and returns SAR_INVALIDPARAMERR when either is missing, so nothing reaches the
 * card without both. The public-key class only encrypts and verifies. The private-key class also
 * decrypts, signs, imports a private key, opens envelopes and runs key exchange.
 */
#include "tokenh_lib/mass1/BehavorECCMass1.h"

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "util/ErrorCodes.h"

namespace {

// The key's value file and device, or false.
bool Locate(CPkcsBase* key, uint16_t& fid, CUKeyBase*& device) {
    // A file id of 0 counts as no value file. A null key gives no device, so the call fails on
    // that alone.
    fid = Mass1ValueFile(key);
    device = key ? key->GetUKey() : nullptr;
    return fid && device;
}

}  // namespace

ULONG BehavorECCPubMass1::Encrypt(const BYTE* data, ULONG length, Struct_ECCCIPHERBLOB* cipher) {
    uint16_t fid;
    CUKeyBase* device;
    if (!Locate(m_key, fid, device)) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1ECC::ECC_Encrypt(device, fid, data, length, cipher);
}

ULONG BehavorECCPubMass1::Verify(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) {
    uint16_t fid;
    CUKeyBase* device;
    if (!Locate(m_key, fid, device)) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1ECC::ECC_Verify(device, fid, data, length, signature);
}

// Size protocol: with no output buffer, or one smaller than CipherLen, the needed size is reported
// before the card is used.
ULONG BehavorECCPrvMass1::Decrypt(Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) {
    if (!cipher || !outLength) return SAR_INVALIDPARAMERR;
    // The plaintext size reported is the cipher's CipherLen. For example, a CipherLen of 32
    // reports 32.
    const ULONG n = cipher->CipherLen;
    if (!out) {
        *outLength = n;
        return SAR_OK;
    }
    if (*outLength < n) {
        *outLength = n;
        return SAR_BUFFER_TOO_SMALL;
    }
    uint16_t fid;
    CUKeyBase* device;
    if (!Locate(m_key, fid, device)) return SAR_INVALIDPARAMERR;
    ULONG room = *outLength;
    // The card works on a copy of the caller's room. Afterwards *outLength is set to CipherLen,
    // not to what the card wrote to room, whatever rc is.
    ULONG rc = CApduMgrMass1ECC::ECC_Decrypt(device, fid, cipher, out, &room);
    *outLength = n;
    return rc;
}

ULONG BehavorECCPrvMass1::Sign(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) {
    uint16_t fid;
    CUKeyBase* device;
    if (!Locate(m_key, fid, device)) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1ECC::ECC_Sign(device, fid, data, length, signature);
}

ULONG BehavorECCPrvMass1::Import(const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    uint16_t fid;
    CUKeyBase* device;
    if (!privateKey) return SAR_INVALIDPARAMERR;
    if (!Locate(m_key, fid, device)) return SAR_INVALIDPARAMERR;
    // The bit length goes into the attribute list before the card write, so it is set whatever
    // ImportPrv then returns. A key without an attribute list is still imported.
    if (CAttributeList* list = m_key->GetAttrList()) list->InsertULONG(CKA_ECC_BITS, privateKey->BitLen);
    return CApduMgrMass1ECC::ImportPrv(device, fid, privateKey);
}

ULONG BehavorECCPrvMass1::DeEnvelope(const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!envelope) return SAR_INVALIDPARAMERR;
    uint16_t fid;
    CUKeyBase* device;
    if (!Locate(m_key, fid, device)) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1ECC::ECC_DigitalReEnvelope(device, fid, envelope, privateKey);
}

ULONG BehavorECCPrvMass1::ECC_KeyExchange(BYTE role, Struct_ECCPUBLICKEYBLOB* ownPublic,
                                          Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                                          Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId,
                                          ULONG ownIdLength, Struct_ECCPUBLICKEYBLOB* peerPublic,
                                          Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                                          ULONG peerIdLength, std::vector<BYTE>& out) {
    uint16_t fid;
    CUKeyBase* device;
    if (!Locate(m_key, fid, device)) return SAR_INVALIDPARAMERR;
    // All blobs and ids pass to the card command unchecked here. Only the value file and the
    // device are resolved.
    return CApduMgrMass1ECC::ECC_KeyExchange(device, role, fid, ownPublic, ownTempPublic, ownTempPrivate, ownId,
                                             ownIdLength, peerPublic, peerTempPublic, peerId, peerIdLength, out);
}
