/*
 * Mirrors a container kept on a Mass2 card into host key and certificate objects. Open reads the
 * card into a CardView (ReadCard: status, certificates, public-key answers, then the CKA_ID
 * record), and only after a full read does Apply fill the slots and ApplyIds set identifiers, so a
 * failed read leaves the slots as they were. CheckOnCard compares the identifier the card gives
 * for the container's name with m_containerId, and Refresh is CheckOnCard followed by Open.
 * EnterForUse chooses, for each kind of use, how much to check before an operation. Close empties
 * the slots, then closes the container on the card under the device lock.
 */
#include "tokenh_lib/mass2/ContainerMass2.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "algrithm/UtilEcc.h"
#include "algrithm/UtilRSA.h"
#include "cryptapilib/Asn1Cert.h"
#include "linux/BaseObject.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass2/ApplicationMass2.h"
#include "tokenh_lib/mass2/ContainerMass2Behaviours.h"
#include "tokenh_lib/mass2/ObjectKeyMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "tokenh_lib/object/AttributeList.h"
#include "util/ByteReader.h"

namespace {

// Card certificate kinds.
constexpr int kCertExchange = 0;
// These kinds also index the three arrays of CardCertificates, so they must stay within 0..2.
constexpr int kCertSigning = 1;
constexpr int kCertCA = 2;

// ExportPublicKey selects the signing key with 0 and the exchange key with 1.
unsigned char Selector(ULONG keySpec) { return keySpec == conspec::kSigning ? 0 : 1; }

// The RSA public key of a DER certificate; false when it does not parse.
bool KeyOfCertificate(const std::vector<BYTE>& der, Struct_RSAPUBLICKEYBLOB& blob) {
    CAsn1CertX509 cert;
    // Sizes above INT_MAX are refused before the cast to int for Set, and a nonzero Set result
    // counts as a parse failure.
    if (der.empty() || der.size() > 0x7FFFFFFF || cert.Set(der.data(), static_cast<int>(der.size())) != 0) return false;
    std::memset(&blob, 0, sizeof(blob));
    cert.Export(blob);
    // The memset makes a zero BitLen mean that Export put no key into the blob.
    return blob.BitLen != 0;
}

// The exported blob of a public key object; empty for none.
std::vector<BYTE> PublicBlob(CPkcsBase* key) {
    // The buffer fits either blob kind, so one vector serves RSA and ECC keys; n carries the
    // capacity in and the written length out.
    std::vector<BYTE> out(std::max(sizeof(Struct_RSAPUBLICKEYBLOB), sizeof(Struct_ECCPUBLICKEYBLOB)));
    ULONG n = static_cast<ULONG>(out.size());
    ULONG rc = SAR_KEYNOTFOUNTERR;
    // A null key or one of neither kind fails both casts and keeps rc at key-not-found, which
    // gives an empty vector.
    if (auto* ecc = dynamic_cast<CObjectKeyPubECCBase*>(key)) rc = ecc->ExportPublicKey(out.data(), &n);
    if (auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(key)) rc = rsa->ExportPublicKey(out.data(), &n);
    // The min keeps a reported length larger than the buffer from growing the vector.
    out.resize(rc == SAR_OK ? std::min<size_t>(n, out.size()) : 0);
    return out;
}

// The DER of a certificate object; empty for none.
std::vector<BYTE> CertificateBytes(CPkcsBase* object) {
    auto* cert = dynamic_cast<CObjectCertificateBase*>(object);
    ULONG n = 0;
    // The first call asks only the length with a null buffer; a zero length counts as no
    // certificate.
    if (!cert || cert->ExportCertificate(nullptr, &n) != SAR_OK || n == 0) return {};
    std::vector<BYTE> der(n);
    if (cert->ExportCertificate(der.data(), &n) != SAR_OK) return {};
    der.resize(std::min<size_t>(n, der.size()));
    return der;
}

}  // namespace

CObjectContainerMass2::CObjectContainerMass2(CApplicationMass2* app, CUKeyBase* device)
    : CObjectContainerBase(app, device), m_appId(app ? app->AppId() : 0xFFFF) {
    SetObjectName("ObjectContainerMass2");
}

CObjectContainerMass2::~CObjectContainerMass2() = default;

CApplicationMass2* CObjectContainerMass2::GetAppMass2() const { return dynamic_cast<CApplicationMass2*>(GetApp()); }

// The live application's id comes first; m_appId serves only once the application object is gone.
uint16_t CObjectContainerMass2::GetMass2AppId() const {
    CApplicationMass2* app = GetAppMass2();
    return app ? app->AppId() : m_appId;
}

uint32_t CObjectContainerMass2::CardResult(uint32_t rc) {
    // Both not-found status words become kMass2ContainerNotExist; every other code, success
    // included, passes through unchanged.
    return rc == kMass2SwNotFound || rc == kMass2SwNoData ? kMass2ContainerNotExist : rc;
}

CApduMgrMass2 CObjectContainerMass2::Commands() const {
    // A fresh command manager for each call, bound to whatever device the container has at that
    // moment.
    CApduMgrMass2 mgr;
    mgr.m_device = GetUKey();
    return mgr;
}

unsigned CObjectContainerMass2::Largest() const {
    // A device that is not a CUKeyMass2 gives 0, which callers read as no known limit.
    auto* device = dynamic_cast<CUKeyMass2*>(GetUKey());
    return device ? device->GetCosDevInfo().maxDataLength : 0;
}

CMass2KeyIds::Digest CObjectContainerMass2::KeyDigest(CPkcsBase* publicKey) {
    return CMass2KeyIds::DigestOf(PublicBlob(publicKey));
}

CMass2KeyIds::Digest CObjectContainerMass2::CertDigest(CPkcsBase* certificate) {
    return CMass2KeyIds::DigestOf(CertificateBytes(certificate));
}

uint32_t CObjectContainerMass2::ReadContainerType(ULONG* type) {
    Struct_cosCONTAINERINFO_status status;
    const std::string name = ContainerName();
    // On a card error its code is returned and *type is left untouched.
    if (uint32_t rc = Commands().GetContainerInfo(GetMass2AppId(), name.c_str(), &status)) return rc;
    const ULONG t = status.containerType;
    *type = (t == conspec::kTypeRSA || t == conspec::kTypeECC) ? t : conspec::kTypeNone;
    return SAR_OK;
}

ULONG CObjectContainerMass2::GetContainerType() {
    // The answer is a type: a card that cannot be asked has told of no key pair.
    ULONG type = conspec::kTypeNone;
    return ReadContainerType(&type) == SAR_OK ? type : conspec::kTypeNone;
}

uint32_t CObjectContainerMass2::RefreshStatus() {
    Struct_cosCONTAINERINFO_status status;
    const std::string name = ContainerName();
    if (uint32_t rc = Commands().GetContainerInfo(GetMass2AppId(), name.c_str(), &status)) return rc;
    // m_status changes only on success, so a failed read keeps the last record.
    m_status = status;
    return SAR_OK;
}

uint32_t CObjectContainerMass2::PublicKeyFromCard(ULONG keySpec, bool rsa, CObjectRef<CPkcsBase>& key) {
    // key is emptied first so that a failure never leaves an older object in it.
    key.reset();
    std::vector<BYTE> answer;
    if (uint32_t rc = Commands().ExportPublicKey(GetMass2AppId(), m_containerId, Selector(keySpec), answer))
        return CardResult(rc);
    return PublicKeyObject(keySpec, rsa, answer, key);
}

uint32_t CObjectContainerMass2::PublicKeyObject(ULONG keySpec, bool rsa, const std::vector<BYTE>& answer,
                                                CObjectRef<CPkcsBase>& key) {
    key.reset();
    ByteReader r(answer.data(), answer.size());
    uint32_t bits = 0;
    // The answer starts with a big-endian 32-bit bit length; zero, or a length that is not a whole
    // number of bytes, is malformed.
    if (!r.readU32BE(bits) || bits == 0 || bits % 8 != 0) return ERR_CARD_ANSWER_MALFORMED;
    const size_t n = bits / 8;
    FactoryContainerMass2 factory(this);
    if (rsa) {
        // The modulus, then the 4-byte exponent, and nothing more.
        if (bits > 8 * MAX_RSA_MODULUS_LEN || r.remaining() != n + 4) return ERR_CARD_ANSWER_MALFORMED;
        Struct_RSAPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof(blob));
        blob.AlgID = 0x00010000;
        blob.BitLen = bits;
        if (!CUtilRSA::ConvertBufMToPub(r.current(), static_cast<ULONG>(n), bits, &blob) ||
            !CUtilRSA::ConvertBufEToPub(r.current() + n, 4, &blob))
            return ERR_CARD_ANSWER_MALFORMED;
        auto pub = CObjectRef<CObjectKeyPubRSAMass2>::Retain(factory.CreatePubRSA(keySpec));
        // A factory that makes no object gives SAR_INVALIDPARAMERR; a failed Import returns its
        // code and leaves key empty.
        if (!pub) return SAR_INVALIDPARAMERR;
        if (uint32_t rc = pub->Import(&blob)) return rc;
        key = std::move(pub);
        return SAR_OK;
    }
    // X then Y.
    if (bits > ECC_MAX_XCOORDINATE_BITS_LEN || r.remaining() != 2 * n) return ERR_CARD_ANSWER_MALFORMED;
    Struct_ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.BitLen = bits;
    if (!CUtilEcc::ConvertXToPub(r.current(), static_cast<ULONG>(n), &blob) ||
        !CUtilEcc::ConvertYToPub(r.current() + n, static_cast<ULONG>(n), &blob))
        return ERR_CARD_ANSWER_MALFORMED;
    auto pub = CObjectRef<CObjectKeyPubECCMass2>::Retain(factory.CreatePubECC(keySpec));
    if (!pub) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = pub->Import(&blob)) return rc;
    key = std::move(pub);
    return SAR_OK;
}

uint32_t CObjectContainerMass2::ReadCertificates(const Struct_cosCONTAINERINFO_status& status,
                                                 CardCertificates& certs) {
    CApduMgrMass2 mgr = Commands();
    const uint16_t app = GetMass2AppId();
    const struct {
        bool present;
        int kind;
    } reported[] = {{status.signCertPresent != 0, kCertSigning}, {status.exchCertPresent != 0, kCertExchange}};
    for (const auto& r : reported) {
        if (!r.present) continue;
        if (uint32_t rc = mgr.ExportCertificate(app, m_containerId, r.kind, certs.der[r.kind])) return rc;
        certs.have[r.kind] = true;
    }
    // The status does not report the CA certificate, so it is asked for every time; a failure or
    // an empty answer only means there is none.
    certs.have[kCertCA] =
        mgr.ExportCertificate(app, m_containerId, kCertCA, certs.der[kCertCA]) == SAR_OK && !certs.der[kCertCA].empty();
    return SAR_OK;
}

CObjectRef<CPkcsBase> CObjectContainerMass2::PairPublicKey(ULONG spec, bool rsa, bool onCard,
                                                           const std::vector<BYTE>& cardPublic,
                                                           const std::vector<BYTE>* cert) {
    CObjectRef<CPkcsBase> pub;
    // The card's own answer; one it could not give leaves the slot to the certificate.
    if (onCard && !cardPublic.empty()) (void)PublicKeyObject(spec, rsa, cardPublic, pub);
    Struct_RSAPUBLICKEYBLOB fromCert;
    // Only RSA pairs take a key from the certificate; an ECC pair uses the card's answer alone.
    if (rsa && cert && KeyOfCertificate(*cert, fromCert)) {
        // The certificate's key stands for the pair whatever the card's answer was.
        FactoryContainerMass2 factory(this);
        auto certKey = CObjectRef<CObjectKeyPubRSAMass2>::Retain(factory.CreatePubRSA(spec));
        // Only a successful import replaces the card's key; otherwise the card's object, or
        // nothing, stays.
        if (certKey->Import(&fromCert) == SAR_OK) pub = std::move(certKey);
    }
    return pub;
}

bool CObjectContainerMass2::SamePublicKey(ULONG spec, const std::vector<BYTE>& answer) {
    // The algorithm comes from the kept status record, not from a fresh one.
    const bool rsa = m_status.containerType == conspec::kTypeRSA;
    CObjectRef<CPkcsBase> now;
    if (!answer.empty()) (void)PublicKeyObject(spec, rsa, answer, now);
    // Both sides go through PublicBlob, so an empty answer matches an empty slot, and an answer
    // that does not parse never matches a held key.
    return PublicBlob(now.get()) == PublicBlob(m_slots.PubKey(spec));
}

uint32_t CObjectContainerMass2::ReadCard(CardView& view) {
    const std::string name = ContainerName();
    if (uint32_t rc = Commands().GetContainerInfo(GetMass2AppId(), name.c_str(), &view.status)) return rc;
    // The certificates first: a certificate the card reports but cannot give fails the reading.
    if (uint32_t rc = ReadCertificates(view.status, view.certs)) return rc;
    // A type byte other than RSA or ECC means no key pair, so no public key is asked for.
    const bool pair = view.status.containerType == conspec::kTypeRSA || view.status.containerType == conspec::kTypeECC;
    for (ULONG spec : {conspec::kSigning, conspec::kExchange}) {
        const bool onCard = spec == conspec::kSigning ? view.status.signKeyWord != 0 : view.status.exchKeyWord != 0;
        // An answer the card cannot give leaves the key to the certificate (PairPublicKey).
        if (pair && onCard &&
            Commands().ExportPublicKey(GetMass2AppId(), m_containerId, Selector(spec), view.pub[spec]) != SAR_OK)
            view.pub[spec].clear();
    }
    // The identifiers callers gave, for a container that holds something to give them to.
    if (pair || view.certs.have[kCertExchange] || view.certs.have[kCertSigning] || view.certs.have[kCertCA]) {
        CApduMgrMass2 mgr = Commands();
        // The record reader gets the card's data limit from Largest(); a record read failure fails
        // ReadCard, and so Open.
        if (uint32_t rc = CMass2KeyIds(mgr, GetMass2AppId(), name, Largest()).Read(view.ids)) return rc;
    }
    return SAR_OK;
}

void CObjectContainerMass2::ApplyIds(const CardView& view) {
    // The lambda returns the first entry matching both kind and digest; the pointer points into
    // view.ids and is valid only while the view lives.
    const auto find = [&view](unsigned char kind, const CMass2KeyIds::Digest& digest) -> const CMass2KeyIds::Entry* {
        for (const CMass2KeyIds::Entry& e : view.ids)
            if (e.kind == kind && e.digest == digest) return &e;
        return nullptr;
    };
    // The signing pair: bound to the key the card answers (not a certificate's).
    const bool rsa = view.status.containerType == conspec::kTypeRSA;
    CObjectRef<CPkcsBase> card;
    if (!view.pub[conspec::kSigning].empty())
        (void)PublicKeyObject(conspec::kSigning, rsa, view.pub[conspec::kSigning], card);
    // The digest is taken of the card's own signing answer, so a key taken from a certificate does
    // not decide the identifier.
    const CMass2KeyIds::Digest key = KeyDigest(card.get());
    const struct {
        CPkcsBase* object;
        unsigned char kind;
    } keys[] = {{m_slots.PubKey(conspec::kSigning), CMass2KeyIds::kSigningPublic},
                {m_slots.PrvKey(conspec::kSigning), CMass2KeyIds::kSigningPrivate}};
    for (const auto& k : keys) {
        CAttributeList* list = k.object ? k.object->GetAttrList() : nullptr;
        if (!list) continue;
        // Without a card key no entry is looked up, so both signing objects lose their CKA_ID.
        const CMass2KeyIds::Entry* e = card ? find(k.kind, key) : nullptr;
        if (e)
            list->InsertBYTE(CKA_ID, e->id.data(), static_cast<long>(e->id.size()));
        else
            list->Remove(CKA_ID);
    }
    const struct {
        ULONG spec;
        unsigned char kind;
    } certs[] = {{conspec::kExchange, CMass2KeyIds::kExchangeCert},
                 {conspec::kSigning, CMass2KeyIds::kSigningCert},
                 {conspec::kCA, CMass2KeyIds::kCACert}};
    for (const auto& c : certs) {
        auto* cert = dynamic_cast<CObjectCertificateMass2*>(m_slots.Cert(c.spec));
        if (!cert) continue;
        const std::vector<BYTE> der = CertificateBytes(cert);
        // A certificate with no record entry is imported again from its own DER, which gives it
        // its default identifier again.
        if (const CMass2KeyIds::Entry* e = find(c.kind, CMass2KeyIds::DigestOf(der)))
            cert->GetAttrList()->InsertBYTE(CKA_ID, e->id.data(), static_cast<long>(e->id.size()));
        else if (!der.empty() && der.size() <= 0x7FFFFFFF)
            (void)cert->ImportCertificate(der.data(), static_cast<INT32>(der.size()));  // its own identifier
    }
}

void CObjectContainerMass2::Apply(const CardView& view) {
    FactoryContainerMass2 factory(this);
    const bool rsa = view.status.containerType == conspec::kTypeRSA;
    const bool pair = rsa || view.status.containerType == conspec::kTypeECC;
    // Each key specification is settled on its own; the certificate slots follow once both are
    // done.
    for (ULONG spec : {conspec::kSigning, conspec::kExchange}) {
        const int kind = spec == conspec::kSigning ? kCertSigning : kCertExchange;
        const bool onCard =
            pair && (spec == conspec::kSigning ? view.status.signKeyWord != 0 : view.status.exchKeyWord != 0);
        CObjectRef<CPkcsBase> pub;
        if (pair)
            pub = PairPublicKey(spec, rsa, onCard, view.pub[spec],
                                view.certs.have[kind] ? &view.certs.der[kind] : nullptr);
        const CContainerSlots::Slot prvSlot =
            rsa ? CContainerSlots::ForSpec(spec, CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign)
                : CContainerSlots::ForSpec(spec, CContainerSlots::kPrvEccExch, CContainerSlots::kPrvEccSign);
        const CContainerSlots::Slot pubSlot =
            rsa ? CContainerSlots::ForSpec(spec, CContainerSlots::kPubRsaExch, CContainerSlots::kPubRsaSign)
                : CContainerSlots::ForSpec(spec, CContainerSlots::kPubEccExch, CContainerSlots::kPubEccSign);
        // The objects of the pair the slots hold stay while they stand for the card's pair: the
        // same public key, a private key exactly when the card holds the pair, none of the other
        // algorithm.
        const bool otherKind =
            m_slots.PrvKey(spec) != m_slots.At(prvSlot) || m_slots.PubKey(spec) != m_slots.At(pubSlot);
        // Example: the same public key bytes, and a private object present exactly when the card
        // holds the pair, keep both objects and their handles.
        if (!otherKind && PublicBlob(pub.get()) == PublicBlob(m_slots.At(pubSlot)) &&
            (m_slots.At(prvSlot) != nullptr) == onCard)
            continue;
        // Another pair (or none): the objects of the last one go, so that no handle of theirs
        // stands for the new keys.
        for (CContainerSlots::Slot slot :
             {CContainerSlots::ForSpec(spec, CContainerSlots::kPrvEccExch, CContainerSlots::kPrvEccSign),
              CContainerSlots::ForSpec(spec, CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign),
              CContainerSlots::ForSpec(spec, CContainerSlots::kPubEccExch, CContainerSlots::kPubEccSign),
              CContainerSlots::ForSpec(spec, CContainerSlots::kPubRsaExch, CContainerSlots::kPubRsaSign)})
            m_slots.Put(slot, CObjectRef<CPkcsBase>());
        // A private object is made only when the status reports a key for this key specification.
        if (onCard) {
            if (rsa) {
                auto prv = CObjectRef<CObjectKeyPrvRSAMass2>::Retain(factory.CreatePrvRSA(spec));
                // The private key knows its size from the public key, so that a size query needs
                // no card command.
                Struct_RSAPUBLICKEYBLOB blob;
                if (auto* rsaPub = dynamic_cast<CObjectKeyPubRSABase*>(pub.get()))
                    if (rsaPub->Export(&blob) == SAR_OK) prv->Import(&blob);
                m_slots.Put(prvSlot, std::move(prv));
            } else {
                m_slots.Put(prvSlot, CObjectRef<CObjectKeyPrvECCMass2>::Retain(factory.CreatePrvECC(spec)));
            }
        }
        // A pair without any public key (no card answer and no certificate key) leaves the public
        // slot empty.
        if (pub) m_slots.Put(pubSlot, std::move(pub));
    }
    const struct {
        int kind;
        ULONG spec;
    } order[] = {{kCertExchange, conspec::kExchange}, {kCertSigning, conspec::kSigning}, {kCertCA, conspec::kCA}};
    for (const auto& c : order) {
        const CContainerSlots::Slot slot = CContainerSlots::CertForSpec(c.spec);
        const std::vector<BYTE> empty;
        // An absent certificate compares against an empty vector, so a held certificate object
        // goes and nothing replaces it.
        const std::vector<BYTE>& der = view.certs.have[c.kind] ? view.certs.der[c.kind] : empty;
        // Comparison is by DER bytes; an unchanged certificate keeps its object and handle.
        if (CertificateBytes(m_slots.At(slot)) == der) continue;
        // The old object goes before the import, so a DER that does not import leaves the slot
        // empty.
        m_slots.Put(slot, CObjectRef<CPkcsBase>());
        if (der.empty()) continue;
        auto cert = CObjectRef<CObjectCertificateMass2>::Retain(factory.CreateCertiticate(c.spec));
        // Bytes the card keeps that are no certificate make no certificate object.
        if (der.size() > 0x7FFFFFFF || cert->ImportCertificate(der.data(), static_cast<INT32>(der.size())) != SAR_OK)
            continue;
        m_slots.Put(slot, std::move(cert));
    }
    // ApplyIds runs after the slots are filled, because it reads the objects from them.
    ApplyIds(view);
    m_status = view.status;
}

uint32_t CObjectContainerMass2::Open() {
    CardView view;
    // Apply runs only after the whole reading has succeeded, so a failed read leaves the slots
    // untouched.
    if (uint32_t rc = ReadCard(view)) return rc;
    Apply(view);
    return SAR_OK;
}

uint32_t CObjectContainerMass2::CheckOnCard() {
    // Without an application, IsGone tells whether this container was already found gone.
    if (!GetApp()) return IsGone() ? SAR_CONTAINER_NOT_EXISTS : SAR_APPLICATION_NOT_EXISTS;
    uint16_t id = 0;
    const std::string name = ContainerName();
    const uint32_t rc = Commands().OpenContainer(GetMass2AppId(), name.c_str(), &id);
    // A card error other than not-exists is returned without marking the container.
    if (rc != SAR_OK && rc != SAR_CONTAINER_NOT_EXISTS) return rc;
    // Example: with m_containerId 3, an answer of 3 passes, while an answer of 5 means the name
    // now names another container, which is marked gone.
    if (rc == SAR_OK && id == m_containerId) return SAR_OK;
    // Deleted, or made again under the name: not this container.
    MarkGone();
    return SAR_CONTAINER_NOT_EXISTS;
}

uint32_t CObjectContainerMass2::Refresh() {
    if (uint32_t rc = CheckOnCard()) return rc;
    return Open();
}

uint32_t CObjectContainerMass2::EnterForUse(const ContainerUse& use) {
    if (!GetApp()) return IsGone() ? SAR_CONTAINER_NOT_EXISTS : SAR_APPLICATION_NOT_EXISTS;
    const ULONG spec = use.keySpec;
    switch (use.part) {
    // The card refuses a change of a container that is gone (its identifier is not reused).
    case ContainerUse::kWhole: return SAR_OK;
    case ContainerUse::kType: return CheckOnCard();
    // A held private key is trusted as it is; only an empty slot triggers Refresh.
    case ContainerUse::kPrivateKey: return m_slots.PrvKey(spec) ? SAR_OK : Refresh();
    case ContainerUse::kPublicKey: {
        // Key specifications past signing (neither exchange nor signing) get a full Refresh.
        if (spec > conspec::kSigning) return Refresh();
        std::vector<BYTE> answer;
        const uint32_t rc = Commands().ExportPublicKey(GetMass2AppId(), m_containerId, Selector(spec), answer);
        // A card that holds no key of that kind (signing or exchange) answers as for a missing container.
        if (rc != SAR_OK) answer.clear();
        // The check passes when the card answers with the held key, or when the card gives no key
        // and the slot holds none either; a failed export while a key is held always refreshes.
        if ((rc == SAR_OK || !m_slots.PubKey(spec)) && SamePublicKey(spec, answer)) return SAR_OK;
        return Refresh();
    }
    case ContainerUse::kCertificate: {
        // Any key specification other than exchange or signing is read as the CA certificate.
        const int kind = spec == conspec::kExchange  ? kCertExchange
                         : spec == conspec::kSigning ? kCertSigning
                                                     : kCertCA;
        std::vector<BYTE> der;
        // A failed export or a different DER refreshes, so a missing certificate on the card with
        // none held also goes through Refresh.
        if (Commands().ExportCertificate(GetMass2AppId(), m_containerId, kind, der) == SAR_OK &&
            der == CertificateBytes(m_slots.Cert(spec)))
            return SAR_OK;
        return Refresh();
    }
    }
    // Reached for a part value that none of the cases names.
    return Refresh();
}

uint32_t CObjectContainerMass2::CheckMember(CPkcsBase* member) {
    ULONG spec = 0;
    bool found = false;
    // A member found under both key specifications takes the later one, signing.
    for (ULONG s : {conspec::kExchange, conspec::kSigning}) {
        if (m_slots.PrvKey(s) == member || m_slots.PubKey(s) == member) {
            spec = s;
            found = true;
        }
    }
    // A member that is not one of the keys, such as a certificate, gets a full Refresh.
    const uint32_t rc = found ? EnterForUse(ContainerUse::PublicKey(spec)) : Refresh();
    if (rc != SAR_OK) return rc;
    // After the check, SAR_FILE_NOT_EXIST tells that Apply replaced or dropped the member.
    return HoldsMember(member) ? SAR_OK : SAR_FILE_NOT_EXIST;
}

uint32_t CObjectContainerMass2::FailedOnKey(uint32_t rc) {
    switch (rc) {
    // Only the codes that a missing container and a missing key share lead to a card check.
    case 0x6A88:
    case 0x6A93:
    case SAR_KEYNOTFOUNTERR:
    case SAR_CONTAINER_NOT_EXISTS: break;
    default: return rc;
    }
    const uint32_t gone = CheckOnCard();
    // Any other result of the check, an error in asking included, returns the original rc.
    return gone == SAR_CONTAINER_NOT_EXISTS ? gone : rc;
}

uint32_t CObjectContainerMass2::Close() {
    // The slots are emptied first, whether or not a device is there or the lock is taken.
    m_slots.ReleaseAll();
    CUKeyBase* device = GetUKey();
    if (!device) return SAR_OK;
    try {
        CObjectLockGuard lock(*device);
        // The card is told to close only when the lock was taken, and its answer is ignored.
        if (lock.result() == SAR_OK) (void)Commands().CloseContainer(GetMass2AppId(), m_containerId);
    } catch (...) {
        // The host object goes whatever the card says.
    }
    // Close always reports success, whatever happened on the card.
    return SAR_OK;
}
