/*
 * Builds the five Mass1 member kinds fully wired: each factory creates the object, lets Prepare
 * give it a Mass1-coded attribute list filled by the kind's template, a PropertyMass1 location
 * record and a content filter, then adds the kind's value steps to the storage from
 * MakeStorageMass1 and sets its operation behaviours. Prepare hands the location record back
 * through its reference parameter because the value steps must be bound to the same record the
 * object holds. The record has to exist before the storage and value steps are made, since each of
 * them takes it as an argument.
 */
#include "tokenh_lib/mass1/KeyWiringMass1.h"

#include "tokenh_lib/key/BehavorRSAPubSoft.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/mass1/BehavorECCMass1.h"
#include "tokenh_lib/mass1/BehavorRSAPrvMass1.h"
#include "tokenh_lib/mass1/KeyStorageMass1.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"

namespace {

// The list, the location record and the filter of a new member, and its storage record without
// the value steps.
template <class T>
CPkcsStorage* Prepare(T* object, CApplicationBase* app, CUKeyBase* device, void (*tmpl)(CAttributeList*),
                      CAttributeCopyToContent* filter, PropertyMass1*& property) {
    // The codec is set before the template runs, so the template fills a list that already has its
    // Mass1 record form.
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    tmpl(list);
    object->SetAttributeList(list);
    // The record is made for the index named by mass1app::kObjectIndex and keeps its default slot
    // kNoSlot, so every file identifier derived through FileOf or Mass1ValueFile is 0 until a slot
    // is given.
    property = new PropertyMass1(device, app, object, mass1app::kObjectIndex);
    object->SetProperty(property);
    object->SetContentFilter(filter);
    // MakeStorageMass1 adds the generic save, load, attribute, index and verify steps; the value
    // steps are left for each factory.
    return MakeStorageMass1(object, property);
}

}  // namespace

namespace mass1wiring {

CObjectKeyPubRSAMass1* MakePubRSA(CApplicationBase* app, CUKeyBase* device) {
    auto* key = new CObjectKeyPubRSAMass1(app, device);
    PropertyMass1* p = nullptr;
    // The public RSA key's filter is built with CKA_MODULUS, the ECC public key's and the
    // certificate's with CKA_VALUE, and the private keys' with none.
    CPkcsStorage* s = Prepare(key, app, device, SetAttributePubRSA, new CAttributeCopyToContent{CKA_MODULUS}, p);
    // The load, save and delete value steps share this key and p, so they work on the same slot's
    // value file.
    s->loadValue.reset(new BehavorObjectLoadValueMass1RSAPub(key, p));
    s->saveValue.reset(new BehavorObjectSaveValueMass1RSAPub(key, p));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    key->SetBehavor(new BehavorRSAPubSoft(key));
    return key;
}

CObjectKeyPrvRSAMass1* MakePrvRSA(CApplicationBase* app, CUKeyBase* device) {
    auto* key = new CObjectKeyPrvRSAMass1(app, device);
    PropertyMass1* p = nullptr;
    CPkcsStorage* s = Prepare(key, app, device, SetAttributePrvRSA, new CAttributeCopyToContent(), p);
    // Only deletion is wired, so the storage has no value load or save step for this kind.
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    // Deciphering gets its own behaviour, set apart from the general one set next.
    key->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass1(key));
    key->SetBehavor(new BehavorRSAPrvMass1(key));
    return key;
}

CObjectKeyPubECCMass1* MakePubECC(CApplicationBase* app, CUKeyBase* device) {
    auto* key = new CObjectKeyPubECCMass1(app, device);
    PropertyMass1* p = nullptr;
    CPkcsStorage* s = Prepare(key, app, device, SetAttributePubECCMass1, new CAttributeCopyToContent{CKA_VALUE}, p);
    s->loadValue.reset(new BehavorObjectLoadValueMass1ECCPub(key, p));
    s->saveValue.reset(new BehavorObjectSaveValueMass1ECCPub(key, p));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    key->SetBehavor(new BehavorECCPubMass1(key));
    return key;
}

CObjectKeyPrvECCMass1* MakePrvECC(CApplicationBase* app, CUKeyBase* device) {
    auto* key = new CObjectKeyPrvECCMass1(app, device);
    PropertyMass1* p = nullptr;
    CPkcsStorage* s = Prepare(key, app, device, SetAttributePrvECCMass1, new CAttributeCopyToContent(), p);
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(key, p));
    key->SetStorage(s);
    key->SetBehavor(new BehavorECCPrvMass1(key));
    return key;
}

CObjectCertificateMass1* MakeCertificate(CApplicationBase* app, CUKeyBase* device) {
    auto* cert = new CObjectCertificateMass1(app, device);
    PropertyMass1* p = nullptr;
    CPkcsStorage* s = Prepare(cert, app, device, SetAttributeCert, new CAttributeCopyToContent{CKA_VALUE}, p);
    // The certificate takes the generic record value steps (load, save, delete of the value file
    // as a record), not kind-specific ones like the keys.
    AddRecordValueStepsMass1(s, cert, p);
    cert->SetStorage(s);
    return cert;
}

}  // namespace mass1wiring
