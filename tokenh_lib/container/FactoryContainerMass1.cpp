/*
 * Builds the key and certificate objects of a Mass1 container, each bound to the container's
 * device and application. Prepare gives a new object its attribute list with the Mass1 content
 * codec and a template. It adds a PropertyMass1 record at the object index, a content filter, and
 * a storage with the shared Mass1 save, attribute and index steps. Each Create method then adds
 * the value steps and behaviours of its kind. Every Create method answers null when the factory
 * has no container.
 */
#include "tokenh_lib/container/FactoryContainerMass1.h"

#include "tokenh_lib/app/mass1/ApplicationMass1.h"
#include "tokenh_lib/container/ContainerMass1.h"
#include "tokenh_lib/key/BehavorECCMass1.h"
#include "tokenh_lib/key/BehavorRSAPrvMass1.h"
#include "tokenh_lib/key/BehavorRSAPubSoft.h"
#include "tokenh_lib/key/KeyStorageMass1.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/StorageMass1.h"

namespace {

// The list, the location record and the filter of a new member; the storage with the generic
// load and delete, the Mass1 save, and the attribute and index steps. The caller adds the value steps of its kind.
template <class T>
CPkcsStorage* Prepare(T* object, CObjectContainerMass1* container, void (*tmpl)(CAttributeList*),
                      CAttributeCopyToContent* filter, PropertyMass1*& property) {
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    tmpl(list);
    object->SetAttributeList(list);
    // The same record goes to every Mass1 step below and back through property, so the caller's
    // value steps work on the same record.
    property = new PropertyMass1(container->GetUKey(), container->GetApp(), object, mass1app::kObjectIndex);
    object->SetProperty(property);
    object->SetContentFilter(filter);
    auto* s = new CPkcsStorage();
    // The generic steps are set before the Mass1 ones, so a step set by both ends up as the Mass1
    // one.
    s->SetGenericSteps(object);
    s->save.reset(new BehavorObjectSaveMass1(object, property));
    s->loadAttr.reset(new BehavorObjectLoadAttrMass1(object, property));
    s->saveAttr.reset(new BehavorObjectSaveAttrMass1(object, property));
    s->deleteAttr.reset(new BehavorObjectDeleteAttrMass1(object, property));
    s->saveIndex.reset(new BehavorObjectSaveIndexFileMass1(object, property));
    s->deleteIndex.reset(new BehavorObjectDeleteIndexFileMass1(object, property));
    return s;
}

}  // namespace

CObjectKeyPubRSAMass1* FactoryContainerMass1::CreatePubRSA() {
    if (!m_container) return nullptr;
    auto* key = new CObjectKeyPubRSAMass1(m_container->GetApp(), m_container->GetUKey());
    PropertyMass1* p = nullptr;
    // The content filter names CKA_MODULUS. Loading, saving and deleting the value go through the
    // Mass1 RSA public-key steps.
    CPkcsStorage* s = Prepare(key, m_container, SetAttributePubRSA, new CAttributeCopyToContent{CKA_MODULUS}, p);
    s->loadValue.reset(new BehavorObjectLoadValueMass1RSAPub(key, p));
    s->saveValue.reset(new BehavorObjectSaveValueMass1RSAPub(key, p));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    key->SetBehavor(new BehavorRSAPubSoft(key));
    return key;
}

CObjectKeyPrvRSAMass1* FactoryContainerMass1::CreatePrvRSA() {
    if (!m_container) return nullptr;
    auto* key = new CObjectKeyPrvRSAMass1(m_container->GetApp(), m_container->GetUKey());
    PropertyMass1* p = nullptr;
    // The private key gets an empty content filter and, unlike the public key, no load or save
    // value step.
    CPkcsStorage* s = Prepare(key, m_container, SetAttributePrvRSA, new CAttributeCopyToContent(), p);
    // The key itself lives in the value file, written and used by the card.
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    // A separate decrypt behaviour is set beside the general one.
    key->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass1(key));
    key->SetBehavor(new BehavorRSAPrvMass1(key));
    return key;
}

CObjectKeyPubECCMass1* FactoryContainerMass1::CreatePubECC() {
    if (!m_container) return nullptr;
    auto* key = new CObjectKeyPubECCMass1(m_container->GetApp(), m_container->GetUKey());
    PropertyMass1* p = nullptr;
    // The ECC public key's content is CKA_VALUE, with the Mass1 ECC public-key value steps.
    CPkcsStorage* s = Prepare(key, m_container, SetAttributePubECCMass1, new CAttributeCopyToContent{CKA_VALUE}, p);
    s->loadValue.reset(new BehavorObjectLoadValueMass1ECCPub(key, p));
    s->saveValue.reset(new BehavorObjectSaveValueMass1ECCPub(key, p));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    key->SetBehavor(new BehavorECCPubMass1(key));
    return key;
}

CObjectKeyPrvECCMass1* FactoryContainerMass1::CreatePrvECC() {
    if (!m_container) return nullptr;
    auto* key = new CObjectKeyPrvECCMass1(m_container->GetApp(), m_container->GetUKey());
    PropertyMass1* p = nullptr;
    // As with the RSA private key, there is an empty filter and only the value delete step; no
    // decrypt behaviour is set.
    CPkcsStorage* s = Prepare(key, m_container, SetAttributePrvECCMass1, new CAttributeCopyToContent(), p);
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    key->SetBehavor(new BehavorECCPrvMass1(key));
    return key;
}

CObjectCertificateMass1* FactoryContainerMass1::CreateCertiticate() {
    if (!m_container) return nullptr;
    auto* cert = new CObjectCertificateMass1(m_container->GetApp(), m_container->GetUKey());
    PropertyMass1* p = nullptr;
    // The certificate uses the generic Mass1 value steps and gets only storage, no behaviour.
    CPkcsStorage* s = Prepare(cert, m_container, SetAttributeCert, new CAttributeCopyToContent{CKA_VALUE}, p);
    s->loadValue.reset(new BehavorObjectLoadValueMass1(cert, p));
    s->saveValue.reset(new BehavorObjectSaveValueMass1(cert, p));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(cert, p));
    cert->SetStorage(s);
    return cert;
}
