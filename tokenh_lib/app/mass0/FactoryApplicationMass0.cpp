/*
 * Builds the Mass0 products of an application: keys, certificates and containers. Each gets an
 * attribute list in the Mass0 record form filled from its template, a location record tied to the
 * application and device, a content filter, and storage steps that act through the device's
 * command set. Per product only the value steps differ, and containers also register with the
 * application's PIN observer lists.
 */
#include "tokenh_lib/app/mass0/FactoryApplicationMass0.h"

#include "tokenh_lib/app/mass0/ApplicationMass0.h"
#include "tokenh_lib/container/BehavorConExchangeMass0.h"
#include "tokenh_lib/container/BehavorConMass0.h"
#include "tokenh_lib/container/ContainerMass0.h"
#include "tokenh_lib/key/BehavorECCMass0.h"
#include "tokenh_lib/key/BehavorRSAPrvMass0.h"
#include "tokenh_lib/key/BehavorRSAPubSoft.h"
#include "tokenh_lib/key/KeyStorageMass0.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "tokenh_lib/object/StorageMass0.h"

namespace {

// The attribute list of every product: the Mass0 record form, filled from the template.
CAttributeList* MakeList(void (*tmpl)(CAttributeList*)) {
    // The codec is set before the template runs, so the template's attributes go into a list
    // already bound to the Mass0 form.
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass0());
    tmpl(list);
    return list;
}

// The generic load and delete steps, the Mass0 save, and the Mass0 attribute and index steps.
CPkcsStorage* MakeStorage(CPkcsBase* object, PropertyMass0* property, CApduMass0Base* mass) {
    auto* storage = new CPkcsStorage();
    // The generic steps are set first; the Mass0 steps below then replace or add the save,
    // attribute and index steps.
    storage->SetGenericSteps(object);
    storage->save.reset(new BehavorObjectSaveMass0(object, property, mass));
    storage->loadAttr.reset(new BehavorObjectLoadAttrMass0(object, property, mass));
    storage->saveAttr.reset(new BehavorObjectSaveAttrMass0(object, property, mass));
    storage->deleteAttr.reset(new BehavorObjectDeleteAttrMass0(object, property, mass));
    storage->saveIndex.reset(new BehavorObjectSaveIndexFileMass0(object, property, mass));
    storage->deleteIndex.reset(new BehavorObjectDeleteIndexFileMass0(object, property, mass));
    return storage;
}

// Gives an object its list, its location record (no index, zero record) and its filter.
template <class T>
PropertyMass0* Prepare(T* object, CApplicationMass0Base* app, void (*tmpl)(CAttributeList*),
                       CAttributeCopyToContent* filter) {
    object->SetAttributeList(MakeList(tmpl));
    // With no application the record is built with a null device as well.
    auto* property = new PropertyMass0(app ? app->GetUKey() : nullptr, app, object);
    object->SetProperty(property);
    object->SetContentFilter(filter);
    return property;
}

}  // namespace

CObjectKeyPubRSAMass0* FactoryApplicationMass0ZQW::CreatePubRSAMass0() {
    auto* key = new CObjectKeyPubRSAMass0(m_app, m_app ? m_app->GetUKey() : nullptr);
    // The public RSA key takes a filter built with CKA_MODULUS, and its value is loaded and saved
    // through the RSA-public value steps; its operations use the software public-key strategy.
    PropertyMass0* p = Prepare(key, m_app, SetAttributePubRSA, new CAttributeCopyToContent{CKA_MODULUS});
    key->SetBehavor(new BehavorRSAPubSoft(key));
    CPkcsStorage* s = MakeStorage(key, p, m_mass);
    s->loadValue.reset(new BehavorObjectLoadValueMass0RSAPub(key, p, m_mass));
    s->saveValue.reset(new BehavorObjectSaveValueMass0RSAPub(key, p, m_mass));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, m_mass));
    key->SetStorage(s);
    return key;
}

CObjectKeyPrvRSAMass0* FactoryApplicationMass0ZQW::CreatePrvRSAMass0() {
    auto* key = new CObjectKeyPrvRSAMass0(m_app, m_app ? m_app->GetUKey() : nullptr);
    // The private RSA key gets only a value-delete step: no value load or save is set here, and
    // signing and decryption go through the device strategies.
    PropertyMass0* p = Prepare(key, m_app, SetAttributePrvRSA, new CAttributeCopyToContent());
    key->SetBehavor(new BehavorRSAPrvMass0(key, m_mass));
    key->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass0(key, m_mass));
    CPkcsStorage* s = MakeStorage(key, p, m_mass);
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, m_mass));
    key->SetStorage(s);
    return key;
}

CObjectKeyPubECCMass0* FactoryApplicationMass0ZQW::CreatePubECCMass0() {
    auto* key = new CObjectKeyPubECCMass0(m_app, m_app ? m_app->GetUKey() : nullptr);
    // The public ECC key's filter is built with CKA_VALUE, and its value has its own ECC-public
    // load and save steps.
    PropertyMass0* p = Prepare(key, m_app, SetAttributePubECCMass0, new CAttributeCopyToContent{CKA_VALUE});
    key->SetBehavor(new BehavorECCPubMass0(key, m_mass));
    CPkcsStorage* s = MakeStorage(key, p, m_mass);
    s->loadValue.reset(new BehavorObjectLoadValueMass0ECCPub(key, p, m_mass));
    s->saveValue.reset(new BehavorObjectSaveValueMass0ECCPub(key, p, m_mass));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, m_mass));
    key->SetStorage(s);
    return key;
}

CObjectKeyPrvECCMass0* FactoryApplicationMass0ZQW::CreatePrvECCMass0() {
    auto* key = new CObjectKeyPrvECCMass0(m_app, m_app ? m_app->GetUKey() : nullptr);
    PropertyMass0* p = Prepare(key, m_app, SetAttributePrvECCMass0, new CAttributeCopyToContent());
    key->SetBehavor(new BehavorECCPrvMass0(key, m_mass));
    CPkcsStorage* s = MakeStorage(key, p, m_mass);
    // Like the private RSA key, the private ECC key has only the value-delete step among value
    // steps.
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, m_mass));
    key->SetStorage(s);
    return key;
}

CObjectCertificateMass0* FactoryApplicationMass0ZQW::CreateCertMass0() {
    auto* cert = new CObjectCertificateMass0(m_app, m_app ? m_app->GetUKey() : nullptr);
    PropertyMass0* p = Prepare(cert, m_app, SetAttributeCert, new CAttributeCopyToContent());
    // A certificate gets the common steps only, with no value steps added.
    cert->SetStorage(MakeStorage(cert, p, m_mass));
    return cert;
}

CObjectContainerMass0* FactoryApplicationMass0ZQW::MakeContainer(bool stored) {
    auto* container = new CObjectContainerMass0(m_app, m_app ? m_app->GetUKey() : nullptr);
    PropertyMass0* p = Prepare(container, m_app, SetAttributeContainer, new CAttributeCopyToContent());
    // A virtual container gets no storage at all, so nothing of it is saved or deleted on the key.
    if (stored) {
        CPkcsStorage* s = MakeStorage(container, p, m_mass);
        // Deleting a stored container's value goes through the container's own delete step rather
        // than the Mass0 one.
        s->deleteValue.reset(new BehavorObjectDeleteValueContainer(container));
        container->SetStorage(s);
    }
    container->SetBehavorCon(new BehavorConMass0(container, m_mass));
    container->SetBehavorImportKeyPair(new BehavorConImportKeyPairMass0(container));
    container->SetBehavorImportSessionKey(new BehavorConImportSessionKeyMass0(container));
    container->SetBehavorGenerateDataWithECC(new BehavorConGenerateDataWithECCMass0(container));
    if (m_app) {
        // The container joins both observer lists of the application, so it is told of PIN
        // verification and of the security state being cleared.
        m_app->Observers().AddClear(container);
        m_app->Observers().AddVerify(container);
    }
    return container;
}

CObjectContainerMass0* FactoryApplicationMass0ZQW::CreateContainer() { return MakeContainer(true); }

CObjectContainerMass0* FactoryApplicationMass0ZQW::CreateContainerVirtual() { return MakeContainer(false); }

CObjectKeyPrvRSAMass0* FactoryApplicationMass0Slot::CreatePrvRSAMass0() {
    // The slot variant differs from the ZQW private RSA key in its object class, its decrypt
    // strategy, and a value-load step specific to the slot device.
    auto* key = new CObjectKeyPrvRSAMass0PCIE(App(), App() ? App()->GetUKey() : nullptr);
    PropertyMass0* p = Prepare(key, App(), SetAttributePrvRSA, new CAttributeCopyToContent());
    key->SetBehavor(new BehavorRSAPrvMass0(key, Mass()));
    key->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass0PCIE(key));
    CPkcsStorage* s = MakeStorage(key, p, Mass());
    s->loadValue.reset(new BehavorObjectLoadValueMass0RSAPrvPCIE(key, p, Mass()));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, Mass()));
    key->SetStorage(s);
    return key;
}
