// The key operations of a .PFX token container and the maker of its objects.
#include "tokenh_lib/mass3/ContainerMass3Behaviours.h"

#include <string>

#include "tokenh_lib/container/ContainerLabel.h"
#include "tokenh_lib/key/BehavorRSAPrvSoft.h"
#include "tokenh_lib/key/BehavorRSAPubSoft.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass3/ContainerMass3.h"
#include "tokenh_lib/mass3/ObjectKeyMass3.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "util/ErrorCodes.h"

uint32_t BehavorConMass3::RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    // Both specifications hold objects filled from the one key pair, so encrypting under either
    // uses the same numbers.
    CPkcsBase* key = m_con->getContainerPubKey(keySpec);
    if (!key) return SAR_KEYNOTFOUNTERR;
    auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(key);
    if (!rsa) return SAR_KEYUSAGEERR;
    return rsa->Encrypt(in, length, out, outLength);
}

uint32_t BehavorConMass3::RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    // Decryption goes to the private key object, whose decrypt behaviour the factory installs.
    CPkcsBase* key = m_con->getContainerPrvKey(keySpec);
    if (!key) return SAR_KEYNOTFOUNTERR;
    auto* rsa = dynamic_cast<CObjectKeyPrvRSABase*>(key);
    if (!rsa) return SAR_KEYUSAGEERR;
    return rsa->Decrypt(in, length, out, outLength);
}

uint32_t BehavorConMass3::RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    // Unlike the other operations, this one refuses a null output length first, and it reports a
    // missing key and a non-RSA key alike as key-not-found.
    if (!outLength) return SAR_INVALIDPARAMERR;
    auto* rsa = dynamic_cast<CObjectKeyPrvRSABase*>(m_con->getContainerPrvKey(keySpec));
    if (!rsa) return SAR_KEYNOTFOUNTERR;
    return rsa->SignData(in, length, out, outLength);
}

uint32_t BehavorConMass3::RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                                    ULONG signatureLength) {
    CPkcsBase* key = m_con->getContainerPubKey(keySpec);
    if (!key) return SAR_KEYNOTFOUNTERR;
    auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(key);
    if (!rsa) return SAR_KEYUSAGEERR;
    return rsa->Verify(data, length, signature, signatureLength);
}

uint32_t BehavorConMass3::ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) {
    // This is the only operation here that checks the container pointer.
    if (!m_con) return SAR_INVALIDPARAMERR;
    CPkcsBase* key = m_con->getContainerPubKey(keySpec);
    // ECC is tried before RSA; any other object, or no key at all, gives key-not-found.
    if (auto* ecc = dynamic_cast<CObjectKeyPubECCBase*>(key)) return ecc->ExportPublicKey(out, outLength);
    if (auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(key)) return rsa->ExportPublicKey(out, outLength);
    return SAR_KEYNOTFOUNTERR;
}

// --- FactoryContainerMass3 ---

namespace {

template <class T>
T* Assemble(T* object, void (*tmpl)(CAttributeList*)) {
    // Each object gets its own attribute list with the Mass1 content codec, and the template fills
    // that list before it is attached.
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    tmpl(list);
    object->SetAttributeList(list);
    return object;
}

template <class T>
T* ExchangeLabel(T* object, const std::string& name, const char* word) {
    // The label is always built for the exchange specification, so objects placed in signing slots
    // carry the same labels as the exchange ones.
    const std::string label = conlabel::Make(name, word, conspec::kExchange);
    // The label is stored as its bytes only, with no terminating NUL, since the length is the
    // string's size.
    object->GetAttrList()->InsertBYTE(CKA_LABEL, label.data(), static_cast<long>(label.size()));
    return object;
}

}  // namespace

CObjectKeyPubRSAMass3* FactoryContainerMass3::CreatePubRSA() {
    auto* key = Assemble(new CObjectKeyPubRSAMass3(m_con->GetApp(), m_con->GetUKey()), SetAttributePubRSA);
    key->SetBehavor(new BehavorRSAPubSoft(key));
    return key;
}

CObjectKeyPrvRSAMass3* FactoryContainerMass3::CreatePrvRSA() {
    auto* key = Assemble(new CObjectKeyPrvRSAMass3(m_con->GetApp(), m_con->GetUKey()), SetAttributePrvRSA);
    // Only a decrypt behaviour is installed on the private key here.
    key->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass0PCIE(key));
    return key;
}

CObjectCertificateMass3* FactoryContainerMass3::CreateCertiticate() {
    return Assemble(new CObjectCertificateMass3(m_con->GetApp(), m_con->GetUKey()), SetAttributeCert);
}

CObjectKeyPubRSAMass3* FactoryContainerMass3::CreatePubRSAExch() {
    // The Exch variants only add a label; apart from that, the object is the one the plain Create
    // method makes.
    return ExchangeLabel(CreatePubRSA(), m_con->ContainerName(), conlabel::kRSAKey);
}

CObjectKeyPrvRSAMass3* FactoryContainerMass3::CreatePrvRSAExch() {
    return ExchangeLabel(CreatePrvRSA(), m_con->ContainerName(), conlabel::kRSAKey);
}

CObjectCertificateMass3* FactoryContainerMass3::CreateCertiticateExch() {
    return ExchangeLabel(CreateCertiticate(), m_con->ContainerName(), conlabel::kCert);
}
