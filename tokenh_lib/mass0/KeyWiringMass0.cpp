/*
 * Builds each kind of Mass0 object in one pattern. Prepare gives the object a Mass0-coded
 * attribute list filled from its template, a location record and a content filter. The object then
 * gets its operation behaviours and the storage from MakeStorageMass0. The delete step is replaced
 * for every key and for stored containers. The load and save steps are replaced only for the
 * public keys and the slot key's private key. A container's storage is built only when it is
 * stored.
 */
#include "tokenh_lib/mass0/KeyWiringMass0.h"

#include "tokenh_lib/container/BehavorConExchangeMass0.h"
#include "tokenh_lib/key/BehavorRSAPrvSoft.h"
#include "tokenh_lib/key/BehavorRSAPubSoft.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/AttributeContentMass0.h"
#include "tokenh_lib/mass0/AttributeTemplatesMass0.h"
#include "tokenh_lib/mass0/BehavorConMass0.h"
#include "tokenh_lib/mass0/BehavorECCMass0.h"
#include "tokenh_lib/mass0/BehavorRSAPrvMass0.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass0/KeyStorageMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/mass0/StorageMass0.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/PkcsStorage.h"

namespace {

// A null application yields a null device, which the object and its record then receive.
CUKeyBase* DeviceOf(CApplicationBase* app) { return app ? app->GetUKey() : nullptr; }

// Gives an object its list (the Mass0 record form, filled from the template), its location
// record (no index, zero record) and its filter.
template <class T>
PropertyMass0* Prepare(T* object, CApplicationBase* app, void (*tmpl)(CAttributeList*),
                       CAttributeCopyToContent* filter) {
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass0());
    tmpl(list);
    object->SetAttributeList(list);
    auto* property = new PropertyMass0(DeviceOf(app), app, object);
    object->SetProperty(property);
    object->SetContentFilter(filter);
    return property;
}

}  // namespace

namespace mass0wiring {

CObjectKeyPubRSAMass0* MakePubRSA(CApplicationBase* app, CApduMass0Base* mass) {
    auto* key = new CObjectKeyPubRSAMass0(app, DeviceOf(app));
    // Only the public keys' filters name an attribute (CKA_MODULUS here, CKA_VALUE for SM2);
    // private keys, certificates and containers get an empty filter.
    PropertyMass0* p = Prepare(key, app, SetAttributePubRSA, new CAttributeCopyToContent{CKA_MODULUS});
    // Public-key operations run on the host through the soft behaviour, which takes no command
    // set.
    key->SetBehavor(new BehavorRSAPubSoft(key));
    CPkcsStorage* s = MakeStorageMass0(key, p, mass);
    // These three steps replace the ones MakeStorageMass0 set up; they share the key's record p,
    // whose value file identifier names the key file.
    s->loadValue.reset(new BehavorObjectLoadValueMass0RSAPub(key, p, mass));
    s->saveValue.reset(new BehavorObjectSaveValueMass0RSAPub(key, p, mass));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, mass));
    key->SetStorage(s);
    return key;
}

CObjectKeyPrvRSAMass0* MakePrvRSA(CApplicationBase* app, CApduMass0Base* mass) {
    auto* key = new CObjectKeyPrvRSAMass0(app, DeviceOf(app));
    PropertyMass0* p = Prepare(key, app, SetAttributePrvRSA, new CAttributeCopyToContent());
    key->SetBehavor(new BehavorRSAPrvMass0(key, mass));
    key->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass0(key, mass));
    CPkcsStorage* s = MakeStorageMass0(key, p, mass);
    // Only the delete step is replaced; load and save stay as MakeStorageMass0 made them, and
    // signing and decryption use the command set.
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, mass));
    key->SetStorage(s);
    return key;
}

CObjectKeyPrvRSAMass0* MakePrvRSASlot(CApplicationBase* app, CApduMass0Base* mass) {
    auto* key = new CObjectKeyPrvRSAMass0PCIE(app, DeviceOf(app));
    PropertyMass0* p = Prepare(key, app, SetAttributePrvRSA, new CAttributeCopyToContent());
    key->SetBehavor(new BehavorRSAPrvMass0(key, mass));
    // Signing still uses the command set, but decryption gets none: it works from the blob that
    // the load step below reads from the private key file.
    key->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass0PCIE(key));
    CPkcsStorage* s = MakeStorageMass0(key, p, mass);
    s->loadValue.reset(new BehavorObjectLoadValueMass0RSAPrvPCIE(key, p, mass));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, mass));
    key->SetStorage(s);
    return key;
}

CObjectKeyPubECCMass0* MakePubECC(CApplicationBase* app, CApduMass0Base* mass) {
    auto* key = new CObjectKeyPubECCMass0(app, DeviceOf(app));
    PropertyMass0* p = Prepare(key, app, SetAttributePubECCMass0, new CAttributeCopyToContent{CKA_VALUE});
    key->SetBehavor(new BehavorECCPubMass0(key, mass));
    CPkcsStorage* s = MakeStorageMass0(key, p, mass);
    s->loadValue.reset(new BehavorObjectLoadValueMass0ECCPub(key, p, mass));
    s->saveValue.reset(new BehavorObjectSaveValueMass0ECCPub(key, p, mass));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, mass));
    key->SetStorage(s);
    return key;
}

CObjectKeyPrvECCMass0* MakePrvECC(CApplicationBase* app, CApduMass0Base* mass) {
    auto* key = new CObjectKeyPrvECCMass0(app, DeviceOf(app));
    PropertyMass0* p = Prepare(key, app, SetAttributePrvECCMass0, new CAttributeCopyToContent());
    key->SetBehavor(new BehavorECCPrvMass0(key, mass));
    CPkcsStorage* s = MakeStorageMass0(key, p, mass);
    s->deleteValue.reset(new BehavorObjectDeleteValueMass0(key, p, mass));
    key->SetStorage(s);
    return key;
}

CObjectCertificateMass0* MakeCertificate(CApplicationBase* app, CApduMass0Base* mass) {
    auto* cert = new CObjectCertificateMass0(app, DeviceOf(app));
    PropertyMass0* p = Prepare(cert, app, SetAttributeCert, new CAttributeCopyToContent());
    // A certificate keeps every storage step MakeStorageMass0 gives it and has no operation
    // behaviour.
    cert->SetStorage(MakeStorageMass0(cert, p, mass));
    return cert;
}

CObjectContainerMass0* MakeContainer(CApplicationMass0Base* app, CApduMass0Base* mass, bool stored) {
    auto* container = new CObjectContainerMass0(app, DeviceOf(app));
    // Even an unstored container gets a record from Prepare; with no index in it, IsVirtual
    // reports the container as virtual.
    PropertyMass0* p = Prepare(container, app, SetAttributeContainer, new CAttributeCopyToContent());
    if (stored) {
        CPkcsStorage* s = MakeStorageMass0(container, p, mass);
        // A stored container is deleted through the container's own delete step, not the Mass0
        // value delete the keys use.
        s->deleteValue.reset(new BehavorObjectDeleteValueContainer(container));
        container->SetStorage(s);
    }
    // The container behaviours are set whether or not the container is stored.
    container->SetBehavorCon(new BehavorConMass0(container, mass));
    container->SetBehavorImportKeyPair(new BehavorConImportKeyPairMass0(container));
    container->SetBehavorImportSessionKey(new BehavorConImportSessionKeyMass0(container));
    container->SetBehavorGenerateDataWithECC(new BehavorConGenerateDataWithECCMass0(container));
    return container;
}

}  // namespace mass0wiring
