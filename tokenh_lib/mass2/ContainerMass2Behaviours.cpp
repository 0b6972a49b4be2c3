// The key and certificate operations of a Mass2 container, and the maker of its objects.
#include "tokenh_lib/mass2/ContainerMass2Behaviours.h"

#include <cstring>
#include <string>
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
#include "tokenh_lib/mass2/ObjectKeyMass2.h"
#include "tokenh_lib/mass2/StorageMass2.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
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

}  // namespace

// --- BehavorConMass2 ---

uint32_t BehavorConMass2::ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> der;
    if (!tmpl->GetValue(CKA_VALUE, der)) return CKR_TEMPLATE_INCOMPLETE;
    CAsn1CertX509 cert;
    if (der.size() > 0x7FFFFFFF) return SAR_INDATALENERR;
    if (int rc = cert.Set(der.data(), static_cast<int>(der.size()))) return static_cast<uint32_t>(rc);
    const int kind = keySpec == conspec::kExchange || keySpec == conspec::kSigning ? static_cast<int>(keySpec) : 2;
    if (uint32_t rc = m_con->Commands().ImportCertificate(m_con->GetMass2AppId(), m_con->GetContainerId(), kind,
                                                          der.data(), static_cast<unsigned>(der.size())))
        return CObjectContainerMass2::CardResult(rc);
    CObjectCertificateMass2* object = FactoryContainerMass2(m_con).CreateCertiticate(keySpec);
    object->GetAttrList()->SetAttribute(tmpl);
    m_con->Slots().Put(CContainerSlots::CertForSpec(keySpec), CObjectRef<CObjectCertificateMass2>::Retain(object));
    if (handle) *handle = HandleOf(object);
    return SAR_OK;
}

uint32_t BehavorConMass2::GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    if (keySpec != conspec::kSigning) return SAR_INVALIDPARAMERR;
    const ULONG bits = ModulusBits(privateTmpl, publicTmpl);
    if (!bits) return CKR_TEMPLATE_INCOMPLETE;
    Struct_RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    if (uint32_t rc = m_con->Commands().GenRSAKeyPair(m_con->GetMass2AppId(), m_con->GetContainerId(), bits, &blob))
        return CObjectContainerMass2::CardResult(rc);
    FactoryContainerMass2 factory(m_con);
    CObjectKeyPubRSAMass2* pub = factory.CreatePubRSA(keySpec);
    if (publicTmpl) pub->GetAttrList()->SetAttribute(publicTmpl);
    pub->Import(&blob);
    CObjectKeyPrvRSAMass2* prv = factory.CreatePrvRSA(keySpec);
    if (privateTmpl) prv->GetAttrList()->SetAttribute(privateTmpl);
    prv->Import(&blob);
    m_con->Slots().Put(CContainerSlots::kPubRsaSign, CObjectRef<CObjectKeyPubRSAMass2>::Retain(pub));
    m_con->Slots().Put(CContainerSlots::kPrvRsaSign, CObjectRef<CObjectKeyPrvRSAMass2>::Retain(prv));
    if (privateHandle) *privateHandle = HandleOf(prv);
    if (publicHandle) *publicHandle = HandleOf(pub);
    return SAR_OK;
}

uint32_t BehavorConMass2::GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    // The card generates the signing pair: stored and labelled as anything else it would stand
    // for a key the card does not use for that purpose.
    if (keySpec != conspec::kSigning) return SAR_INVALIDPARAMERR;
    const ULONG bits = ModulusBits(privateTmpl, publicTmpl);
    if (!bits) return CKR_TEMPLATE_INCOMPLETE;
    Struct_ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    if (uint32_t rc = m_con->Commands().GenECCKeyPair(m_con->GetMass2AppId(), m_con->GetContainerId(), bits, &blob))
        return CObjectContainerMass2::CardResult(rc);
    FactoryContainerMass2 factory(m_con);
    CObjectKeyPubECCMass2* pub = factory.CreatePubECC(keySpec);
    if (publicTmpl) pub->GetAttrList()->SetAttribute(publicTmpl);
    pub->Import(&blob);
    CObjectKeyPrvECCMass2* prv = factory.CreatePrvECC(keySpec);
    if (privateTmpl) prv->GetAttrList()->SetAttribute(privateTmpl);
    m_con->Slots().Put(CContainerSlots::kPubEccSign, CObjectRef<CObjectKeyPubECCMass2>::Retain(pub));
    m_con->Slots().Put(CContainerSlots::kPrvEccSign, CObjectRef<CObjectKeyPrvECCMass2>::Retain(prv));
    if (privateHandle) *privateHandle = HandleOf(prv);
    if (publicHandle) *publicHandle = HandleOf(pub);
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

CObjectKeyPubRSAMass2* FactoryContainerMass2::CreatePubRSA() {
    auto* key = Assemble(new CObjectKeyPubRSAMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributePubRSA);
    key->SetBehavor(new BehavorRSAPubSoft(key));
    return key;
}

CObjectKeyPrvRSAMass2* FactoryContainerMass2::CreatePrvRSA() {
    return Assemble(new CObjectKeyPrvRSAMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributePrvRSA);
}

CObjectKeyPubECCMass2* FactoryContainerMass2::CreatePubECC() {
    return Assemble(new CObjectKeyPubECCMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributePubECCMass1);
}

CObjectKeyPrvECCMass2* FactoryContainerMass2::CreatePrvECC() {
    return Assemble(new CObjectKeyPrvECCMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributePrvECCMass1);
}

CObjectCertificateMass2* FactoryContainerMass2::CreateCertiticate() {
    return Assemble(new CObjectCertificateMass2(m_con->GetApp(), m_con->GetUKey()), SetAttributeCert);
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
