// The Mass2 container's key-pair imports, session keys and SM2 key agreement: the card keeps
// the keys, the host gets objects that carry their ids.
#include <cstring>
#include <memory>
#include <vector>

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass2/ContainerMass2.h"
#include "tokenh_lib/mass2/ContainerMass2Behaviours.h"
#include "tokenh_lib/mass2/DeviceFactoriesMass2.h"
#include "tokenh_lib/mass2/ObjectKeyMass2.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"

namespace {

// The session key the card keeps under `keyId` in the container, as a host object with one
// reference (the caller's) whose handle goes to *keyHandle. When none can be made the card is
// told to forget the key, since no object would ever do it.
uint32_t MakeSessionKey(CObjectContainerMass2* con, ULONG algId, uint32_t keyId, void** keyHandle) {
    FactoryKeySymmMass2 factory(con->GetUKey());
    uint32_t rc = SAR_OK;
    ObjectKeySessionBase* key =
        factory.CreateCardKey(con->GetMass2AppId(), con->GetContainerId(), keyId, static_cast<unsigned>(algId), &rc);
    if (!key) {
        (void)con->Commands().DestroySessionKey(con->GetMass2AppId(), con->GetContainerId(), keyId);
        return rc;
    }
    key->AddRef();
    key->CountCallerReference();
    *keyHandle = reinterpret_cast<void*>(key->GetSafeHandle());
    return SAR_OK;
}

// An agreement object that keeps what its second step needs itself: a reference to the device
// and the two ids, so that it stays usable after its container has been closed.
struct AgreementIds : IMass2ContainerIds {
    AgreementIds(CUKeyBase* device, uint16_t app, uint16_t con) : m_device(Held(device)), m_app(app), m_con(con) {}
    static CUKeyBase* Held(CUKeyBase* device) {
        if (device) device->AddRef();
        return device;
    }
    CUKeyBase* GetUKey() const override { return m_device.get(); }
    uint16_t GetMass2AppId() const override { return m_app; }
    uint16_t GetMass2ContainerId() const override { return m_con; }

    CObjectRef<CUKeyBase> m_device;
    uint16_t m_app;
    uint16_t m_con;
};

class CObjectAgreementMass2Held : private AgreementIds, public CObjectAgreementMass2 {
public:
    CObjectAgreementMass2Held(CUKeyBase* device, uint16_t app, uint16_t con)
        : AgreementIds(device, app, con), CObjectAgreementMass2(static_cast<IMass2ContainerIds*>(this)) {}
};

}  // namespace

// --- key pairs ---

uint32_t BehavorConImportKeyPairMass2::AfterImport(bool rsa) {
    if (m_con->RefreshStatus() != SAR_OK) {
        // The card took the pair: that is the answer. The exchange keys held for the old pair
        // are let go; the container's next refresh from the card finds the new ones.
        for (CContainerSlots::Slot slot : {CContainerSlots::kPrvRsaExch, CContainerSlots::kPubRsaExch,
                                           CContainerSlots::kPrvEccExch, CContainerSlots::kPubEccExch})
            m_con->Slots().Put(slot, CObjectRef<CPkcsBase>());
        return SAR_OK;
    }
    if (!m_con->Status().exchKeyWord) return SAR_OK;
    FactoryContainerMass2 factory(m_con);
    CObjectRef<CPkcsBase> pub;
    // The pair is on the card; a public key it cannot give leaves the private key alone.
    (void)m_con->PublicKeyFromCard(conspec::kExchange, rsa, pub);
    if (rsa) {
        CObjectKeyPrvRSAMass2* prv = factory.CreatePrvRSA(conspec::kExchange);
        Struct_RSAPUBLICKEYBLOB blob;
        if (auto* rsaPub = dynamic_cast<CObjectKeyPubRSABase*>(pub.get()))
            if (rsaPub->Export(&blob) == SAR_OK) prv->Import(&blob);
        m_con->Slots().Put(CContainerSlots::kPrvRsaExch, CObjectRef<CObjectKeyPrvRSAMass2>::Retain(prv));
        if (pub) m_con->Slots().Put(CContainerSlots::kPubRsaExch, std::move(pub));
    } else {
        m_con->Slots().Put(CContainerSlots::kPrvEccExch,
                           CObjectRef<CObjectKeyPrvECCMass2>::Retain(factory.CreatePrvECC(conspec::kExchange)));
        if (pub) m_con->Slots().Put(CContainerSlots::kPubEccExch, std::move(pub));
    }
    return SAR_OK;
}

uint32_t BehavorConImportKeyPairMass2::RSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength,
                                                        const BYTE* encryptedKey, ULONG encryptedLength) {
    if (uint32_t rc = m_con->Commands().ImportRSAKeyPair(m_con->GetMass2AppId(), m_con->GetContainerId(), symmAlgId,
                                                         wrappedKey, wrappedLength, m_con->Status().signKeyWord,
                                                         encryptedKey, encryptedLength))
        return CObjectContainerMass2::CardResult(rc);
    return AfterImport(true);
}

uint32_t BehavorConImportKeyPairMass2::ECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope) {
    if (!envelope) return SAR_INVALIDPARAMERR;
    // The enveloped key's cipher blob runs on for its cipher text.
    const size_t size = offsetof(SKF_ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(Struct_ECCCIPHERBLOB, Cipher) +
                        static_cast<size_t>(envelope->ECCCipherBlob.CipherLen);
    if (uint32_t rc = m_con->Commands().ImportECCKeyPair(m_con->GetMass2AppId(), m_con->GetContainerId(), 0x00020400,
                                                         256, envelope, size))
        return CObjectContainerMass2::CardResult(rc);
    return AfterImport(false);
}

// --- session keys ---

uint32_t BehavorConImportSessionKeyMass2::ImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength,
                                                           void** keyHandle) {
    if (!wrappedKey || !keyHandle) return SAR_INVALIDPARAMERR;
    if (!FactoryKeySymmMass2::OffersAlgorithm(static_cast<unsigned>(algId))) return SAR_NOTSUPPORTYETERR;
    ULONG type = conspec::kTypeNone;
    if (uint32_t rc = m_con->ReadContainerType(&type)) return rc;
    CApduMgrMass2 mgr = m_con->Commands();
    uint32_t keyId = 0;
    uint32_t rc;
    if (type == conspec::kTypeRSA) {
        rc = mgr.ImportSessionKeyRSA(m_con->GetMass2AppId(), m_con->GetContainerId(), algId, wrappedKey, wrappedLength,
                                     &keyId);
    } else if (type == conspec::kTypeECC) {
        if (wrappedLength < offsetof(Struct_ECCCIPHERBLOB, Cipher)) return SAR_INDATALENERR;
        rc = mgr.ImportSessionKeyECC(m_con->GetMass2AppId(), m_con->GetContainerId(), algId,
                                     reinterpret_cast<const Struct_ECCCIPHERBLOB*>(wrappedKey), wrappedLength, &keyId);
    } else {
        return SAR_KEYINFOTYPEERR;
    }
    if (rc != SAR_OK) return CObjectContainerMass2::CardResult(rc);
    return MakeSessionKey(m_con, algId, keyId, keyHandle);
}

uint32_t BehavorConImportSessionKeyMass2::ECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                                              Struct_ECCCIPHERBLOB* cipher, void** keyHandle) {
    if (!publicKey || !cipher || !keyHandle) return SAR_INVALIDPARAMERR;
    if (!FactoryKeySymmMass2::OffersAlgorithm(static_cast<unsigned>(algId))) return SAR_NOTSUPPORTYETERR;
    CApduMgrMass2 mgr = m_con->Commands();
    uint32_t keyId = 0;
    std::vector<BYTE> image;
    if (uint32_t rc =
            mgr.ECCExportSessionKey(m_con->GetMass2AppId(), m_con->GetContainerId(), publicKey, algId, &keyId, image))
        return CObjectContainerMass2::CardResult(rc);
    // The card enciphers a 16-byte key: a cipher text of another length is no answer to this
    // command, and the caller's blob has room for that much only.
    constexpr size_t kHeader = offsetof(Struct_ECCCIPHERBLOB, Cipher);
    uint32_t cipherLength = 0;
    if (image.size() >= kHeader)
        std::memcpy(&cipherLength, image.data() + offsetof(Struct_ECCCIPHERBLOB, CipherLen), 4);
    if (image.size() < kHeader || cipherLength != 16 || image.size() != kHeader + cipherLength) {
        (void)mgr.DestroySessionKey(m_con->GetMass2AppId(), m_con->GetContainerId(), keyId);
        return ERR_CARD_ANSWER_MALFORMED;
    }
    if (uint32_t rc = MakeSessionKey(m_con, algId, keyId, keyHandle)) return rc;
    std::memcpy(cipher, image.data(), image.size());
    return SAR_OK;
}

uint32_t BehavorConImportSessionKeyMass2::RSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                                              BYTE* out, ULONG* outLength, void** keyHandle) {
    if (!publicKey || !outLength) return SAR_INVALIDPARAMERR;
    const ULONG bits = publicKey->BitLen;
    if (bits == 0 || bits % 8 != 0 || bits > 8 * MAX_RSA_MODULUS_LEN) return SAR_INVALIDPARAMERR;
    const ULONG k = bits / 8;
    // The size is the modulus length: asking for it makes no key on the card.
    if (!out) {
        *outLength = k;
        return SAR_OK;
    }
    if (*outLength < k) {
        *outLength = k;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (!keyHandle) return SAR_INVALIDPARAMERR;
    if (!FactoryKeySymmMass2::OffersAlgorithm(static_cast<unsigned>(algId))) return SAR_NOTSUPPORTYETERR;
    uint32_t keyId = 0;
    std::vector<BYTE> wrapped;
    if (uint32_t rc = m_con->Commands().RSAExportSessionKey(m_con->GetMass2AppId(), m_con->GetContainerId(), algId,
                                                            publicKey, &keyId, wrapped))
        return CObjectContainerMass2::CardResult(rc);
    if (wrapped.size() != k) {
        (void)m_con->Commands().DestroySessionKey(m_con->GetMass2AppId(), m_con->GetContainerId(), keyId);
        return ERR_CARD_ANSWER_MALFORMED;
    }
    if (uint32_t rc = MakeSessionKey(m_con, algId, keyId, keyHandle)) return rc;
    std::memcpy(out, wrapped.data(), k);
    *outLength = k;
    return SAR_OK;
}

// --- key agreement ---

uint32_t BehavorConGenerateDataWithECCMass2::GenerateAgreementDataWithECC(ULONG, ULONG algId,
                                                                          Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                                          const BYTE* id, ULONG idLength,
                                                                          void** agreementHandle) {
    if (!id || !agreementHandle || !tempPublicKey) return SAR_INVALIDPARAMERR;
    // The agreed key becomes a session key of this algorithm: one the card cannot hold would be
    // refused only after the card made it.
    if (!FactoryKeySymmMass2::OffersAlgorithm(static_cast<unsigned>(algId))) return SAR_NOTSUPPORTYETERR;
    uint32_t handle = 0;
    if (uint32_t rc = m_con->Commands().GenerateAgreementDataWithECC(m_con->GetMass2AppId(), m_con->GetContainerId(),
                                                                     algId, id, idLength, tempPublicKey, &handle))
        return CObjectContainerMass2::CardResult(rc);
    auto* agreement = new CObjectAgreementMass2Held(m_con->GetUKey(), m_con->GetMass2AppId(), m_con->GetContainerId());
    agreement->SetAgreementHandle(handle);
    agreement->SetAlgId(algId);
    agreement->AddRef();
    agreement->CountCallerReference();
    *agreementHandle = reinterpret_cast<void*>(agreement->GetSafeHandle());
    return SAR_OK;
}

uint32_t BehavorConGenerateDataWithECCMass2::GenerateAgreementDataAndKeyWithECC(
    ULONG, ULONG algId, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
    const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey, Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id,
    ULONG idLength, const BYTE* sponsorId, ULONG sponsorIdLength, void** keyHandle) {
    if (!keyHandle) return SAR_INVALIDPARAMERR;
    if (!FactoryKeySymmMass2::OffersAlgorithm(static_cast<unsigned>(algId))) return SAR_NOTSUPPORTYETERR;
    uint32_t keyId = 0;
    if (uint32_t rc = m_con->Commands().GenerateAgreementDataAndKeyWithECC(
            m_con->GetMass2AppId(), m_con->GetContainerId(), algId, sponsorPublicKey, sponsorTempPublicKey, sponsorId,
            sponsorIdLength, id, idLength, tempPublicKey, &keyId))
        return CObjectContainerMass2::CardResult(rc);
    return MakeSessionKey(m_con, algId, keyId, keyHandle);
}
