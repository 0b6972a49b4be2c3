// The key and certificate operations of a Mass2 container, and the maker of its objects.
#include "tokenh_lib/mass2/ContainerMass2Behaviours.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "algrithm/Pkcs1Format.h"
#include "cryptapilib/Asn1Cert.h"
#include "tokenh_lib/container/ContainerLabel.h"
#include "tokenh_lib/key/BehavorRSAPrvSoft.h"
#include "tokenh_lib/key/BehavorRSAPubSoft.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass2/ContainerMass2.h"
#include "tokenh_lib/mass2/Mass2KeyIds.h"
#include "tokenh_lib/mass2/ObjectKeyMass2.h"
#include "tokenh_lib/mass2/StorageMass2.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeRefusal.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

using rsaprv::SizeAnswered;

// The digest an SM2 signature of the card is made over.
constexpr ULONG kSm2DigestLength = 32;

void* HandleOf(const CBaseObject* object) { return reinterpret_cast<void*>(object->GetSafeHandle()); }

// CKA_MODULUS_BITS of the first template that has it; 0 when neither has.
ULONG ModulusBits(const CAttributeList* first, const CAttributeList* second) {
    for (const CAttributeList* t : {first, second})
        if (t && t->HasAttribute(CKA_MODULUS_BITS)) return static_cast<ULONG>(t->GetUlongAttr(CKA_MODULUS_BITS));
    return 0;
}

// Whether the key keeps every attribute of a caller's template as given: the card keeps no
// attributes, so an object reads in a later process exactly what its view (`kept`: the object as
// an opening of the container makes it) holds. A template attribute the view holds with another
// value, or does not hold, is refused before anything is made. The label follows the family's
// naming (container name, key kind, key specification); the types in `filled` are given their
// value by the card's answer (the generated key) and are checked by the caller.
uint32_t KeptAsGiven(const char* call, const CAttributeList* tmpl, const CAttributeList& kept,
                     std::initializer_list<CK_ATTRIBUTE_TYPE> filled = {}) {
    if (!tmpl) return SAR_OK;
    for (CK_ATTRIBUTE_TYPE type : tmpl->Types()) {
        if (type == CKA_LABEL || std::find(filled.begin(), filled.end(), type) != filled.end()) continue;
        std::vector<BYTE> asked, held;
        tmpl->GetValue(type, asked);
        if (!kept.GetValue(type, held))
            return attrrefusal::Refuse(call, type, CKR_TEMPLATE_INCONSISTENT, "a Mass2 key keeps no such attribute");
        if (asked != held)
            return attrrefusal::Refuse(call, type, CKR_ATTRIBUTE_VALUE_INVALID,
                                       "a Mass2 key keeps another value of it");
    }
    return SAR_OK;
}

// The caller's CKA_ID of a template, in `id` (`has` whether there is one); one longer than the
// record keeps is refused.
uint32_t AskedId(const char* call, const CAttributeList* tmpl, bool& has, std::vector<BYTE>& id) {
    id.clear();
    has = tmpl && tmpl->GetValue(CKA_ID, id);
    if (has && id.size() > CMass2KeyIds::kLongestId)
        return attrrefusal::Refuse(call, CKA_ID, CKR_ATTRIBUTE_VALUE_INVALID,
                                   "a Mass2 key keeps identifiers of at most 64 bytes");
    return SAR_OK;
}

// The record's kind of a certificate of the key specification.
unsigned char CertKind(ULONG keySpec) {
    return keySpec == conspec::kExchange  ? CMass2KeyIds::kExchangeCert
           : keySpec == conspec::kSigning ? CMass2KeyIds::kSigningCert
                                          : CMass2KeyIds::kCACert;
}

// The entries without those for which `drop` holds.
template <class Drop>
std::vector<CMass2KeyIds::Entry> Without(const std::vector<CMass2KeyIds::Entry>& entries, Drop drop) {
    std::vector<CMass2KeyIds::Entry> kept;
    for (const CMass2KeyIds::Entry& e : entries)
        if (!drop(e)) kept.push_back(e);
    return kept;
}

// A record that cannot be made: nothing else is.
uint32_t NoRecord(const char* call, uint32_t rc) {
    return IsTransferFailure(rc)
               ? rc
               : attrrefusal::Refuse(call, CKA_ID, rc, "the Mass2 key cannot make the record that keeps it");
}

}  // namespace

// The caller's identifiers of a generated signing pair, kept in the container's record: the
// record's file is made before the card generates (a card without room refuses the call before
// anything is made), and filled once the public key is known.
class BehavorConMass2::PairIds {
public:
    PairIds(CObjectContainerMass2* con, const char* call)
        : m_mgr(con->Commands()),
          m_ids(m_mgr, con->GetMass2AppId(), con->ContainerName(), con->Largest()),
          m_call(call) {}

    // Checks the templates' identifiers and gives them to the objects, so that the objects hold
    // what the caller asked.
    uint32_t Ask(const CAttributeList* publicTmpl, const CAttributeList* privateTmpl, CPkcsBase* pub, CPkcsBase* prv) {
        if (uint32_t rc = AskedId(m_call, publicTmpl, m_hasPub, m_pub)) return rc;
        if (uint32_t rc = AskedId(m_call, privateTmpl, m_hasPrv, m_prv)) return rc;
        if (m_hasPub) pub->GetAttrList()->InsertBYTE(CKA_ID, m_pub.data(), static_cast<long>(m_pub.size()));
        if (m_hasPrv) prv->GetAttrList()->InsertBYTE(CKA_ID, m_prv.data(), static_cast<long>(m_prv.size()));
        return SAR_OK;
    }
    // Before the card generates: the record's file, when there is an identifier to keep.
    uint32_t Prepare() {
        if (!m_hasPub && !m_hasPrv) return SAR_OK;
        std::vector<CMass2KeyIds::Entry> old;
        if (uint32_t rc = m_ids.Read(old)) return rc;
        // The pair's entries are the new key's; the certificates' stay.
        m_entries = Without(old, [](const CMass2KeyIds::Entry& e) {
            return e.kind == CMass2KeyIds::kSigningPublic || e.kind == CMass2KeyIds::kSigningPrivate;
        });
        if (m_hasPub) m_entries.push_back({CMass2KeyIds::kSigningPublic, {}, m_pub});
        if (m_hasPrv) m_entries.push_back({CMass2KeyIds::kSigningPrivate, {}, m_prv});
        if (uint32_t rc = m_ids.Prepare(m_entries)) return NoRecord(m_call, rc);
        m_prepared = true;
        return SAR_OK;
    }
    void Abort() {
        if (m_prepared) m_ids.Abort();
    }
    // The key is made: its public key's digest goes with the identifiers.
    uint32_t Commit(CPkcsBase* pub) {
        if (!m_prepared) return SAR_OK;
        const CMass2KeyIds::Digest digest = CObjectContainerMass2::KeyDigest(pub);
        for (CMass2KeyIds::Entry& e : m_entries)
            if (e.kind == CMass2KeyIds::kSigningPublic || e.kind == CMass2KeyIds::kSigningPrivate) e.digest = digest;
        return m_ids.Commit(m_entries);
    }

private:
    CApduMgrMass2 m_mgr;
    CMass2KeyIds m_ids;
    const char* m_call;
    bool m_hasPub = false, m_hasPrv = false, m_prepared = false;
    std::vector<BYTE> m_pub, m_prv;
    std::vector<CMass2KeyIds::Entry> m_entries;
};

// --- BehavorConMass2 ---

uint32_t BehavorConMass2::ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> der;
    if (!tmpl->GetValue(CKA_VALUE, der)) return CKR_TEMPLATE_INCOMPLETE;
    CAsn1CertX509 cert;
    if (der.size() > 0x7FFFFFFF) return SAR_INDATALENERR;
    if (int rc = cert.Set(der.data(), static_cast<int>(der.size()))) return static_cast<uint32_t>(rc);
    const int kind = keySpec == conspec::kExchange || keySpec == conspec::kSigning ? static_cast<int>(keySpec) : 2;
    // The object as the next opening of the container makes it from the card's certificate: the
    // caller's template must hold nothing else.
    auto object = CObjectRef<CObjectCertificateMass2>::Retain(FactoryContainerMass2(m_con).CreateCertiticate(keySpec));
    if (ULONG rc = object->ImportCertificate(der.data(), static_cast<INT32>(der.size()))) return rc;
    // A CKA_ID other than the certificate's own is kept in the container's record.
    const char* call = "C_CreateObject";
    bool has = false;
    std::vector<BYTE> asked, own;
    if (uint32_t rc = AskedId(call, tmpl, has, asked)) return rc;
    object->GetAttrList()->GetValue(CKA_ID, own);
    const bool given = has && asked != own;
    if (given) object->GetAttrList()->InsertBYTE(CKA_ID, asked.data(), static_cast<long>(asked.size()));
    if (uint32_t rc = KeptAsGiven(call, tmpl, *object->GetAttrList())) return rc;
    CApduMgrMass2 mgr = m_con->Commands();
    CMass2KeyIds ids(mgr, m_con->GetMass2AppId(), m_con->ContainerName(), m_con->Largest());
    std::vector<CMass2KeyIds::Entry> old;
    if (uint32_t rc = ids.Read(old)) return rc;
    // The record's entry of the certificate's kind goes when this one is given another
    // identifier, or when it was kept for these very bytes (which now take their own).
    const unsigned char certKind = CertKind(keySpec);
    const CMass2KeyIds::Digest digest = CMass2KeyIds::DigestOf(der);
    std::vector<CMass2KeyIds::Entry> entries =
        Without(old, [&](const CMass2KeyIds::Entry& e) { return e.kind == certKind && (given || e.digest == digest); });
    if (given) entries.push_back({certKind, digest, asked});
    const bool write = !(entries == old);
    if (write && !entries.empty()) {
        if (uint32_t rc = ids.Prepare(entries)) return NoRecord(call, rc);
    }
    if (uint32_t rc = mgr.ImportCertificate(m_con->GetMass2AppId(), m_con->GetContainerId(), kind, der.data(),
                                            static_cast<unsigned>(der.size()))) {
        ids.Abort();
        return CObjectContainerMass2::CardResult(rc);
    }
    if (write) {
        if (uint32_t rc = entries.empty() ? ids.Clear() : ids.Commit(entries)) return rc;
    }
    if (handle) *handle = HandleOf(object.get());
    m_con->Slots().Put(CContainerSlots::CertForSpec(keySpec), std::move(object));
    return SAR_OK;
}

uint32_t BehavorConMass2::GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    if (keySpec != conspec::kSigning) return SAR_INVALIDPARAMERR;
    const ULONG bits = ModulusBits(privateTmpl, publicTmpl);
    if (!bits) return CKR_TEMPLATE_INCOMPLETE;
    // The two objects as the next opening of the container makes them from the card's pair; the
    // size and the public key come from the card's answer.
    FactoryContainerMass2 factory(m_con);
    auto pub = CObjectRef<CObjectKeyPubRSAMass2>::Retain(factory.CreatePubRSA(keySpec));
    auto prv = CObjectRef<CObjectKeyPrvRSAMass2>::Retain(factory.CreatePrvRSA(keySpec));
    PairIds ids(m_con, "C_GenerateKeyPair");
    if (uint32_t rc = ids.Ask(publicTmpl, privateTmpl, pub.get(), prv.get())) return rc;
    for (const auto& t :
         {std::make_pair(publicTmpl, pub->GetAttrList()), std::make_pair(privateTmpl, prv->GetAttrList())})
        if (uint32_t rc = KeptAsGiven("C_GenerateKeyPair", t.first, *t.second, {CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT}))
            return rc;
    if (uint32_t rc = ids.Prepare()) return rc;
    Struct_RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    if (uint32_t rc = m_con->Commands().GenRSAKeyPair(m_con->GetMass2AppId(), m_con->GetContainerId(), bits, &blob)) {
        ids.Abort();
        return CObjectContainerMass2::CardResult(rc);
    }
    pub->Import(&blob);
    prv->Import(&blob);
    // Cut short here, the pair stands without the caller's identifiers (the card's default).
    if (uint32_t rc = ids.Commit(pub.get())) return rc;
    if (privateHandle) *privateHandle = HandleOf(prv.get());
    if (publicHandle) *publicHandle = HandleOf(pub.get());
    m_con->Slots().Put(CContainerSlots::kPubRsaSign, std::move(pub));
    m_con->Slots().Put(CContainerSlots::kPrvRsaSign, std::move(prv));
    return SAR_OK;
}

uint32_t BehavorConMass2::GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    // The card generates the signing pair: stored and labelled as anything else it would stand
    // for a key the card does not use for that purpose.
    if (keySpec != conspec::kSigning) return SAR_INVALIDPARAMERR;
    const ULONG bits = ModulusBits(privateTmpl, publicTmpl);
    if (!bits) return CKR_TEMPLATE_INCOMPLETE;
    FactoryContainerMass2 factory(m_con);
    auto pub = CObjectRef<CObjectKeyPubECCMass2>::Retain(factory.CreatePubECC(keySpec));
    auto prv = CObjectRef<CObjectKeyPrvECCMass2>::Retain(factory.CreatePrvECC(keySpec));
    PairIds ids(m_con, "C_GenerateKeyPair");
    if (uint32_t rc = ids.Ask(publicTmpl, privateTmpl, pub.get(), prv.get())) return rc;
    for (const auto& t :
         {std::make_pair(publicTmpl, pub->GetAttrList()), std::make_pair(privateTmpl, prv->GetAttrList())})
        if (uint32_t rc = KeptAsGiven("C_GenerateKeyPair", t.first, *t.second, {CKA_MODULUS_BITS, CKA_ECC_BITS}))
            return rc;
    if (uint32_t rc = ids.Prepare()) return rc;
    Struct_ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    if (uint32_t rc = m_con->Commands().GenECCKeyPair(m_con->GetMass2AppId(), m_con->GetContainerId(), bits, &blob)) {
        ids.Abort();
        return CObjectContainerMass2::CardResult(rc);
    }
    pub->Import(&blob);
    if (uint32_t rc = ids.Commit(pub.get())) return rc;
    if (privateHandle) *privateHandle = HandleOf(prv.get());
    if (publicHandle) *publicHandle = HandleOf(pub.get());
    m_con->Slots().Put(CContainerSlots::kPubEccSign, std::move(pub));
    m_con->Slots().Put(CContainerSlots::kPrvEccSign, std::move(prv));
    return SAR_OK;
}

uint32_t BehavorConMass2::RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    auto* key = dynamic_cast<CObjectKeyPubRSAMass2*>(m_con->getContainerPubKey(keySpec));
    if (!key) return SAR_KEYNOTFOUNTERR;
    return key->Encrypt(in, length, out, outLength);
}

uint32_t BehavorConMass2::PrivateOperation(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    auto* key = dynamic_cast<CObjectKeyPrvRSAMass2*>(m_con->getContainerPrvKey(keySpec));
    if (!key) return SAR_KEYNOTFOUNTERR;
    if (!in || !outLength) return SAR_INVALIDPARAMERR;
    const ULONG bits = key->GetModulusBits();
    const bool sized = bits != 0xFFFFFFFF && bits != 0 && bits % 8 == 0 && bits <= 8 * MAX_RSA_MODULUS_LEN;
    uint32_t rc = SAR_OK;
    if (sized && SizeAnswered(bits / 8, out, outLength, rc)) return rc;
    // P2 chooses the card's key: 0 the signing key, 1 the exchange key.
    const unsigned char which = keySpec == conspec::kSigning ? 0 : 1;
    std::vector<BYTE> result;
    rc = CObjectContainerMass2::CardResult(
        m_con->Commands().RSASignData(m_con->GetMass2AppId(), m_con->GetContainerId(), 2, which, in, length, result));
    if (rc == SAR_OK) {
        if (sized && result.size() != bits / 8) {
            rc = ERR_CARD_ANSWER_MALFORMED;  // the raw operation gives exactly the modulus length
        } else if (!SizeAnswered(static_cast<ULONG>(result.size()), out, outLength, rc)) {
            if (!result.empty()) std::memcpy(out, result.data(), result.size());
            *outLength = static_cast<ULONG>(result.size());
        }
    }
    SecureWipe(result.data(), result.size());
    return rc;
}

uint32_t BehavorConMass2::RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    return PrivateOperation(keySpec, in, length, out, outLength);
}

uint32_t BehavorConMass2::RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    // The card's operation is raw. Data that leaves room for a PKCS#1 v1.5 type 1 block (a
    // DigestInfo, as callers of the signing export pass) is signed in such a block; a whole block
    // of the modulus' length goes to the card as it is.
    auto* key = dynamic_cast<CObjectKeyPrvRSAMass2*>(m_con->getContainerPrvKey(keySpec));
    const ULONG bits = key ? key->GetModulusBits() : 0;
    const bool sized = bits != 0xFFFFFFFF && bits != 0 && bits % 8 == 0 && bits <= 8 * MAX_RSA_MODULUS_LEN;
    // Anything between (too long for the block, not a whole block) is refused here: the card
    // would answer it with its bare status word.
    if (key && in && sized && size_t{length} + 11 > bits / 8 && length != bits / 8) return SAR_INDATALENERR;
    if (!key || !in || !sized || size_t{length} + 11 > bits / 8)
        return PrivateOperation(keySpec, in, length, out, outLength);
    std::vector<BYTE> block(bits / 8);
    if (pkcs1::Pad(1, in, length, block.data(), block.size()) != pkcs1::PadResult::kOk) return SAR_INDATALENERR;
    const uint32_t rc = PrivateOperation(keySpec, block.data(), static_cast<ULONG>(block.size()), out, outLength);
    SecureWipe(block.data(), block.size());
    return rc;
}

uint32_t BehavorConMass2::RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                                    ULONG signatureLength) {
    auto* key = dynamic_cast<CObjectKeyPubRSAMass2*>(m_con->getContainerPubKey(keySpec));
    if (!key) return SAR_KEYNOTFOUNTERR;
    Struct_RSAPUBLICKEYBLOB blob;
    if (ULONG rc = key->Export(&blob)) return rc;
    return m_con->Commands().RSAVerify(2, 0, &blob, data, length, signature, signatureLength);
}

uint32_t BehavorConMass2::ECCDecrypt(ULONG, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) {
    if (!cipher || !outLength) return SAR_INVALIDPARAMERR;
    const ULONG needed = cipher->CipherLen;
    uint32_t rc = SAR_OK;
    if (SizeAnswered(needed, out, outLength, rc)) return rc;
    std::vector<BYTE> plain;
    const size_t blobSize = offsetof(Struct_ECCCIPHERBLOB, Cipher) + static_cast<size_t>(needed);
    rc = CObjectContainerMass2::CardResult(
        m_con->Commands().ECCDecrypt(m_con->GetMass2AppId(), m_con->GetContainerId(), cipher, blobSize, plain));
    if (rc == SAR_OK) {
        // SM2 plaintext is exactly as long as the cipher text.
        if (plain.size() != needed) {
            rc = ERR_CARD_ANSWER_MALFORMED;
        } else {
            if (needed) std::memcpy(out, plain.data(), needed);
            *outLength = needed;
        }
    }
    SecureWipe(plain.data(), plain.size());
    return rc;
}

uint32_t BehavorConMass2::ECCSignData(ULONG keySpec, const BYTE* data, ULONG length,
                                      Struct_ECCSIGNATUREBLOB* signature) {
    if (!dynamic_cast<CObjectKeyPrvECCMass2*>(m_con->getContainerPrvKey(keySpec))) return SAR_KEYNOTFOUNTERR;
    // The card signs a digest of 32 bytes and refuses any other length with its bare status word.
    if (data && length != kSm2DigestLength) return SAR_INDATALENERR;
    return CObjectContainerMass2::CardResult(m_con->Commands().ECCSignData(
        m_con->GetMass2AppId(), m_con->GetContainerId(), 2, nullptr, 0, data, length, signature));
}

uint32_t BehavorConMass2::ECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length,
                                        Struct_ECCSIGNATUREBLOB* signature) {
    auto* key = dynamic_cast<CObjectKeyPubECCMass2*>(m_con->getContainerPubKey(keySpec));
    if (!key) return SAR_KEYNOTFOUNTERR;
    Struct_ECCPUBLICKEYBLOB blob;
    if (ULONG rc = key->Export(&blob)) return rc;
    return m_con->Commands().ECCVerify(&blob, data, length, signature);
}

uint32_t BehavorConMass2::ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) {
    CPkcsBase* key = m_con->getContainerPubKey(keySpec);
    if (auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(key)) return rsa->ExportPublicKey(out, outLength);
    if (auto* ecc = dynamic_cast<CObjectKeyPubECCBase*>(key)) return ecc->ExportPublicKey(out, outLength);
    return SAR_KEYNOTFOUNTERR;
}

// --- FactoryContainerMass2 ---

namespace {

template <class T>
T* Assemble(T* object, void (*tmpl)(CAttributeList*)) {
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    tmpl(list);
    object->SetAttributeList(list);
    object->SetStorage(MakeStorageMass2(object));
    return object;
}

template <class T>
T* Labelled(T* object, const std::string& name, const char* word, ULONG keySpec) {
    const std::string label = conlabel::Make(name, word, keySpec);
    object->GetAttrList()->InsertBYTE(CKA_LABEL, label.data(), static_cast<long>(label.size()));
    return object;
}

bool IsKeySpec(ULONG keySpec) { return keySpec == conspec::kExchange || keySpec == conspec::kSigning; }

}  // namespace

namespace {

// What a Mass2 key's objects say of themselves beyond their templates, as the card has them: no
// attribute of theirs can be changed (the card keeps none), an RSA public key encrypts (on the
// host), and an RSA private key decrypts on the card, which never lets it out.
void SetAttributeRSAPubMass2(CAttributeList* list) {
    SetAttributePubRSA(list);
    list->InsertBOOL(CKA_ENCRYPT, 1);
    list->InsertBOOL(CKA_MODIFIABLE, 0);
}

void SetAttributeRSAPrvMass2(CAttributeList* list) {
    SetAttributePrvRSA(list);
    list->InsertBOOL(CKA_DECRYPT, 1);
    list->InsertBOOL(CKA_EXTRACTABLE, 0);
    list->InsertBOOL(CKA_MODIFIABLE, 0);
}

// The SM2 keys are the card's as the RSA keys are: token objects.
void SetAttributeECCPubMass2(CAttributeList* list) {
    SetAttributePubECCMass1(list);
    list->InsertBOOL(CKA_TOKEN, 1);
    list->InsertBOOL(CKA_MODIFIABLE, 0);
}

void SetAttributeECCPrvMass2(CAttributeList* list) {
    SetAttributePrvECCMass1(list);
    list->InsertBOOL(CKA_TOKEN, 1);
    list->InsertBOOL(CKA_MODIFIABLE, 0);
}

// A certificate is neither trusted nor of a category (the PKCS#11 defaults), which the card
// cannot be told otherwise.
void SetAttributeCertMass2(CAttributeList* list) {
    SetAttributeCert(list);
    list->InsertBOOL(CKA_TRUSTED, 0);
    list->InsertULONG(CKA_CERTIFICATE_CATEGORY, 0);
    list->InsertBOOL(CKA_MODIFIABLE, 0);
}

}  // namespace

CObjectKeyPubRSAMass2* FactoryContainerMass2::CreatePubRSA() {
    auto* key = Assemble(new CObjectKeyPubRSAMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributeRSAPubMass2);
    key->SetBehavor(new BehavorRSAPubSoft(key));
    return key;
}

CObjectKeyPrvRSAMass2* FactoryContainerMass2::CreatePrvRSA() {
    return Assemble(new CObjectKeyPrvRSAMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributeRSAPrvMass2);
}

CObjectKeyPubECCMass2* FactoryContainerMass2::CreatePubECC() {
    return Assemble(new CObjectKeyPubECCMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributeECCPubMass2);
}

CObjectKeyPrvECCMass2* FactoryContainerMass2::CreatePrvECC() {
    return Assemble(new CObjectKeyPrvECCMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributeECCPrvMass2);
}

CObjectCertificateMass2* FactoryContainerMass2::CreateCertiticate() {
    return Assemble(new CObjectCertificateMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributeCertMass2);
}

CObjectKeyPubRSAMass2* FactoryContainerMass2::CreatePubRSA(ULONG keySpec) {
    return IsKeySpec(keySpec) ? Labelled(CreatePubRSA(), m_con->ContainerName(), conlabel::kRSAKey, keySpec) : nullptr;
}

CObjectKeyPrvRSAMass2* FactoryContainerMass2::CreatePrvRSA(ULONG keySpec) {
    return IsKeySpec(keySpec) ? Labelled(CreatePrvRSA(), m_con->ContainerName(), conlabel::kRSAKey, keySpec) : nullptr;
}

CObjectKeyPubECCMass2* FactoryContainerMass2::CreatePubECC(ULONG keySpec) {
    return IsKeySpec(keySpec) ? Labelled(CreatePubECC(), m_con->ContainerName(), conlabel::kSM2Key, keySpec) : nullptr;
}

CObjectKeyPrvECCMass2* FactoryContainerMass2::CreatePrvECC(ULONG keySpec) {
    return IsKeySpec(keySpec) ? Labelled(CreatePrvECC(), m_con->ContainerName(), conlabel::kSM2Key, keySpec) : nullptr;
}

CObjectCertificateMass2* FactoryContainerMass2::CreateCertiticate(ULONG keySpec) {
    return Labelled(CreateCertiticate(), m_con->ContainerName(), conlabel::kCert, keySpec);
}
