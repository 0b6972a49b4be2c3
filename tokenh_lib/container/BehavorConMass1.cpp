/*
 * Stores certificates and RSA or ECC keys, imported or generated on the card, as members of a
 * Mass1 container. Each import builds one NewMember per object, pairing a factory call with a fill
 * step, and hands the list to Store. Key generation goes through GenKeyPair instead. Both first
 * load the members being replaced, then repeat the work on fresh free slots while it answers
 * ERR_SLOT_TAKEN, at most kMass1IndexSlots times. One try creates, fills and saves every new
 * object, then Switch writes their slots into the container's record and puts them in place of the
 * old members; on any failure NewObjects deletes the new objects again.
 */
#include "tokenh_lib/container/BehavorConMass1.h"

#include <cstdio>
#include <string>

#include "cryptapilib/p11_der.h"
#include "tokenh_lib/app/mass1/ApplicationMass1.h"
#include "tokenh_lib/container/FactoryContainerMass1.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/StorageMass1.h"
#include "util/ErrorCodes.h"

namespace {

// The most of the container's name read for a certificate.
constexpr size_t kNameRoom = 1024;
// Room for one certificate field given as its DER.
constexpr ULONG kFieldRoom = 1024;

// The new members, held while they are made. Unless they are kept (the container then holds
// them), they are deleted from the key again, the last made first: a store that fails leaves
// nothing behind.
class NewObjects {
public:
    NewObjects() = default;
    // Walks from the last added back to the first, so objects are deleted in the reverse order of
    // their making. References are released whether or not the objects were kept, and null entries
    // are skipped.
    ~NewObjects() {
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            if (*it && !m_kept) (void)(*it)->Delete();
            it->reset();
        }
    }
    NewObjects(const NewObjects&) = delete;
    NewObjects& operator=(const NewObjects&) = delete;
    // False for null (the factory made nothing).
    bool Add(CPkcsBase* object) {
        // Null is pushed too, so index i still matches the i-th member the caller asked for.
        m_objects.push_back(CObjectRef<CPkcsBase>::Retain(object));
        return object != nullptr;
    }
    CPkcsBase* operator[](size_t i) const { return m_objects[i].get(); }
    // The container holds them now.
    void Keep() { m_kept = true; }

private:
    std::vector<CObjectRef<CPkcsBase>> m_objects;
    bool m_kept = false;
};

// Both slot helpers treat the object's property as PropertyMass1; the slot is the index FreeSlots
// handed out.
uint8_t SlotOf(CPkcsBase* object) { return static_cast<PropertyMass1*>(object->GetProperty())->slot; }

void SetSlot(CPkcsBase* object, unsigned char slot) { static_cast<PropertyMass1*>(object->GetProperty())->slot = slot; }

void SetHandle(void** handle, const CBaseObject* object) {
    // A null handle pointer is allowed: the ECC import paths pass nullptr and get no handle back.
    if (handle) *handle = reinterpret_cast<void*>(object->GetSafeHandle());
}

// The size attribute of a key-pair generation from the two templates (copies): present in
// either, equal where present in both, then in both.
uint32_t AgreeOnSize(CAttributeList& prv, CAttributeList& pub, CK_ATTRIBUTE_TYPE type) {
    // Example: the private template has a size of 2048 and the public one has none, so both end
    // with 2048. A size of 2048 against 1024 gives CKR_TEMPLATE_INCONSISTENT.
    const bool inPrv = prv.HasValue(type), inPub = pub.HasValue(type);
    if (!inPrv && !inPub) return CKR_TEMPLATE_INCOMPLETE;
    if (inPrv && inPub) {
        if (prv.GetUlongAttr(type) != pub.GetUlongAttr(type)) return CKR_TEMPLATE_INCONSISTENT;
        return SAR_OK;
    }
    // The single present value is copied into both templates, so later steps may read either one.
    const CK_ULONG size = inPrv ? prv.GetUlongAttr(type) : pub.GetUlongAttr(type);
    prv.InsertULONG(type, size);
    pub.InsertULONG(type, size);
    return SAR_OK;
}

}  // namespace

BehavorConMass1::BehavorConMass1(CObjectContainerMass1* container)
    : BehavorConDelegate(container), m_container(container) {}

// Fills count entries of slots with empty object indexes from the application. Fails with
// SAR_INVALIDHANDLEERR when the container has no Mass1 application.
uint32_t BehavorConMass1::FreeSlots(unsigned char* slots, int count) {
    CApplicationMass1* app = m_container->GetAppMass1();
    if (!app) return SAR_INVALIDHANDLEERR;
    return app->GetEmptyObjIndex(slots, count, mass1app::kObjectIndex);
}

uint32_t BehavorConMass1::Switch(ULONG keySpec, const std::vector<Placement>& placements) {
    // The record is saved first, and members are replaced only after that save succeeds, so a
    // failed save leaves the old members in place.
    if (uint32_t rc = RecordSlots(keySpec, placements)) return rc;
    for (const Placement& p : placements) Place(keySpec, p);
    return SAR_OK;
}

uint32_t BehavorConMass1::RecordSlots(ULONG keySpec, const std::vector<Placement>& placements) {
    CAttributeList* record = m_container->GetAttrList();
    if (!record) return SAR_INVALIDHANDLEERR;
    struct Previous {
        CK_ATTRIBUTE_TYPE type;
        bool had;
        std::vector<unsigned char> value;
    };
    // The prior value of each slot attribute, or the fact that it was absent, is kept so a failed
    // Save can put the record back.
    std::vector<Previous> previous;
    for (const Placement& p : placements) {
        const CK_ATTRIBUTE_TYPE type = CObjectContainerMass1::SlotAttribute(p.member, keySpec);
        Previous was{type, false, {}};
        was.had = record->GetValue(type, was.value);
        previous.push_back(was);
        m_container->SetKeyIndex(type, SlotOf(p.object));
    }
    const uint32_t rc = m_container->Save();
    if (rc == SAR_OK) {
        // The container's record was on the key as the container knew it, and it named the old
        // members in slots that still hold their kinds (Refresh): they are the members the
        // container knows, to be deleted without reading them again.
        for (const Placement& p : placements) {
            CPkcsBase* old = m_container->GetMember(p.member, keySpec);
            if (auto* property = old ? dynamic_cast<PropertyMass1*>(old->GetProperty()) : nullptr)
                VouchForMass1(property);
        }
        return SAR_OK;
    }
    // Restores each attribute in turn: a value that existed is written back and one that did not
    // is removed, so the in-memory record matches its state before this call.
    for (const Previous& was : previous) {
        if (was.had)
            record->InsertBYTE(was.type, was.value.data(), static_cast<long>(was.value.size()));
        else
            record->Remove(was.type);
    }
    return rc;
}

void BehavorConMass1::Place(ULONG keySpec, const Placement& placement) {
    // Held here until it is gone from the key: placing the new member lets go of the container's
    // reference.
    CObjectRef<CPkcsBase> old = CObjectRef<CPkcsBase>::Retain(m_container->GetMember(placement.member, keySpec));
    m_container->SetMember(placement.member, keySpec, CObjectRef<CPkcsBase>::Retain(placement.object));
    if (old && old.get() != placement.object) {
        // The container records the new member already. Should the old one not go, its slot
        // stays taken on the key; nothing refers to it.
        (void)old->Delete();
        m_container->DetachMember(old.get());
    }
}

template <class T, class Fill>
BehavorConMass1::NewMember BehavorConMass1::Make(Member member, T* (FactoryContainerMass1::*create)(), Fill fill) {
    // Binds the factory method and a fill step typed to T. The fill casts back to T*, which holds
    // because the same NewMember's create made the object.
    return {member, [create](FactoryContainerMass1& factory) -> CPkcsBase* { return (factory.*create)(); },
            [fill](CPkcsBase* object) -> uint32_t { return fill(static_cast<T*>(object)); }};
}

uint32_t BehavorConMass1::Store(ULONG keySpec, const std::vector<NewMember>& members, void** handle) {
    std::vector<Member> replaced;
    for (const NewMember& m : members) replaced.push_back(m.member);
    // Loaded once, before any try, so the old members are known when Switch replaces them.
    if (uint32_t rc = m_container->LoadReplacedMembers(keySpec, replaced)) return rc;
    // Starts as ERR_SLOT_TAKEN so the loop runs at least once, and each try asks for fresh slots.
    // If every try hits a taken slot, the caller sees SAR_NO_ROOM.
    uint32_t rc = ERR_SLOT_TAKEN;
    for (unsigned tries = 0; rc == ERR_SLOT_TAKEN && tries < kMass1IndexSlots; ++tries)
        rc = StoreInFreeSlots(keySpec, members, handle);
    return rc == ERR_SLOT_TAKEN ? SAR_NO_ROOM : rc;
}

uint32_t BehavorConMass1::StoreInFreeSlots(ULONG keySpec, const std::vector<NewMember>& members, void** handle) {
    // One free slot per member, in member order: for RSAImportKeyPair the private key gets
    // slots[0] and the public key slots[1].
    std::vector<unsigned char> slots(members.size());
    if (uint32_t rc = FreeSlots(slots.data(), static_cast<int>(slots.size()))) return rc;
    FactoryContainerMass1 factory(m_container);
    NewObjects made;
    bool complete = true;
    // Add runs before the && is tested, so every member is created and held even after one fails;
    // NewObjects then deletes all that were made.
    for (const NewMember& m : members) complete = made.Add(m.create(factory)) && complete;
    if (!complete) return SAR_MEMORYERR;
    for (size_t i = 0; i < members.size(); ++i) SetSlot(made[i], slots[i]);
    // All are filled (a key value goes to the card) before any is saved.
    for (size_t i = 0; i < members.size(); ++i) {
        if (uint32_t rc = members[i].fill(made[i])) {
            // A fill that finds its slot taken marks the property and returns ERR_SLOT_TAKEN,
            // which makes Store try again with new slots. NewObjects deletes what this try made.
            if (rc == ERR_SLOT_TAKEN) static_cast<PropertyMass1*>(made[i]->GetProperty())->SlotTaken();
            return rc;
        }
    }
    for (size_t i = 0; i < members.size(); ++i) {
        // Stops at the first failing save; members saved before it are deleted again by
        // NewObjects.
        if (uint32_t rc = made[i]->Save()) return rc;
    }
    std::vector<Placement> placements;
    for (size_t i = 0; i < members.size(); ++i) placements.push_back({members[i].member, made[i]});
    if (uint32_t rc = Switch(keySpec, placements)) return rc;
    // Keep is called only after Switch succeeds: from here the container owns the objects and the
    // destructor leaves them on the key.
    made.Keep();
    // The handle names the first member, which is the only one for single imports.
    if (!members.empty()) SetHandle(handle, made[0]);
    return SAR_OK;
}

uint32_t BehavorConMass1::ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    // Works on a copy, so the defaults added below never reach the caller's template.
    CAttributeList prepared;
    prepared.Insert(*tmpl);
    if (!prepared.HasAttribute(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    std::vector<unsigned char> name;
    const CAttributeList* record = m_container->GetAttrList();
    if (!record || !record->GetValue(CKA_CONTAINER_NAME, name)) return SAR_INVALIDHANDLEERR;
    // At most kNameRoom bytes of the name go into the certificate.
    if (name.size() > kNameRoom) name.resize(kNameRoom);
    prepared.InsertBYTE(CKA_CONTAINER_NAME, name.data(), static_cast<long>(name.size()));
    // The default CKA_ID is the name up to its first NUL, an underscore and keySpec in decimal,
    // stored with a trailing NUL. Example: name "box" with keySpec 2 gives "box_2", stored as six
    // bytes.
    if (!prepared.HasAttribute(CKA_ID)) {
        std::string id(name.begin(), name.end());
        id = id.substr(0, id.find('\0'));
        id += '_' + std::to_string(static_cast<unsigned long>(keySpec));
        prepared.InsertBYTE(CKA_ID, id.c_str(), static_cast<long>(id.size() + 1));
    }
    std::vector<unsigned char> der;
    prepared.GetValue(CKA_VALUE, der);
    const struct {
        CK_ATTRIBUTE_TYPE type;
        ULONG item;
    } fields[] = {{CKA_ISSUER, 2}, {CKA_SERIAL_NUMBER, 0}, {CKA_SUBJECT, 4}};
    // Issuer, serial number and subject that the template lacks are read from the DER value. n
    // carries the room in and the field's length out, and a field the parser does not return stays
    // absent.
    for (const auto& f : fields) {
        if (prepared.HasAttribute(f.type)) continue;
        std::vector<unsigned char> value(kFieldRoom);
        ULONG n = kFieldRoom;
        if (!der.empty() && cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), f.item, value.data(), &n))
            prepared.InsertBYTE(f.type, value.data(), static_cast<long>(n));
    }
    // CKA_TOKEN defaults to true, so only a template that set it false fails the check below.
    if (!prepared.HasAttribute(CKA_TOKEN)) prepared.InsertBOOL(CKA_TOKEN, 1);
    if (!prepared.IsTokenObj()) return CKR_TEMPLATE_INCONSISTENT;
    return Store(keySpec,
                 {Make(Member::Certificate, &FactoryContainerMass1::CreateCertiticate,
                       [&prepared](CObjectCertificateMass1* cert) {
                           cert->GetAttrList()->Insert(prepared);
                           return uint32_t{SAR_OK};
                       })},
                 handle);
}

BehavorConMass1::NewMember BehavorConMass1::RSAPublic(const CAttributeList* tmpl) {
    return Make(Member::Public, &FactoryContainerMass1::CreatePubRSA, [tmpl](CObjectKeyPubRSAMass1* key) {
        TakeTemplate(key, tmpl);
        return uint32_t{SAR_OK};
    });
}

BehavorConMass1::NewMember BehavorConMass1::RSAPrivate(const CAttributeList* tmpl) {
    return Make(Member::Private, &FactoryContainerMass1::CreatePrvRSA, [tmpl](CObjectKeyPrvRSAMass1* key) {
        key->GetAttrList()->Insert(*tmpl);
        // The private value goes to the card from the attributes just inserted; if that fails,
        // NewObjects in StoreInFreeSlots deletes the object.
        if (uint32_t rc = key->ImportPrivateKey()) return rc;
        // The card's value file holds the key now; the object keeps no private number.
        key->ClearPrvateAttr();
        return uint32_t{SAR_OK};
    });
}

BehavorConMass1::NewMember BehavorConMass1::EccPublic(const Struct_ECCPUBLICKEYBLOB* publicKey) {
    // Import's result becomes the fill's result, so an ERR_SLOT_TAKEN from it drives Store's
    // retry.
    return Make(Member::Public, &FactoryContainerMass1::CreatePubECC, [publicKey](CObjectKeyPubECCMass1* key) {
        key->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
        return key->Import(publicKey);
    });
}

BehavorConMass1::NewMember BehavorConMass1::EccPrivate(const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return Make(Member::Private, &FactoryContainerMass1::CreatePrvECC, [privateKey](CObjectKeyPrvECCMass1* key) {
        CAttributeList* list = key->GetAttrList();
        list->InsertULONG(CKA_ECC_BITS, privateKey->BitLen);
        list->InsertBOOL(CKA_TOKEN, 1);
        return key->Import(privateKey);
    });
}

uint32_t BehavorConMass1::RSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    // A public template must at least carry the exponent; the private import below makes no such
    // check.
    if (!tmpl->HasAttribute(CKA_PUBLIC_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
    return Store(keySpec, {RSAPublic(tmpl)}, handle);
}

uint32_t BehavorConMass1::RSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    return Store(keySpec, {RSAPrivate(tmpl)}, handle);
}

uint32_t BehavorConMass1::ImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    if (!publicKey) return SAR_INVALIDPARAMERR;
    // No handle is wanted, so SetHandle gets nullptr and writes nothing.
    return Store(keySpec, {EccPublic(publicKey)}, nullptr);
}

uint32_t BehavorConMass1::ImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!privateKey) return SAR_INVALIDPARAMERR;
    return Store(keySpec, {EccPrivate(privateKey)}, nullptr);
}

uint32_t BehavorConMass1::RSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                           const Struct_RSAPUBLICKEYBLOB* publicKey) {
    CAttributeList prvTmpl, pubTmpl;
    if (uint32_t rc = RSAPrivateTemplate(privateKey, prvTmpl)) return rc;
    if (uint32_t rc = RSAPublicTemplate(publicKey, pubTmpl)) return rc;
    // The private key is listed first, so it takes the first free slot and is filled, its value
    // sent to the card, before the public key.
    return Store(keySpec, {RSAPrivate(&prvTmpl), RSAPublic(&pubTmpl)}, nullptr);
}

uint32_t BehavorConMass1::ImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                           const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!publicKey || !privateKey) return SAR_INVALIDPARAMERR;
    return Store(keySpec, {EccPrivate(privateKey), EccPublic(publicKey)}, nullptr);
}

uint32_t BehavorConMass1::GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    // true selects the RSA factories and CKA_MODULUS_BITS; false selects the ECC ones and
    // CKA_ECC_BITS.
    return GenKeyPair(true, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

uint32_t BehavorConMass1::GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    return GenKeyPair(false, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

uint32_t BehavorConMass1::GenKeyPair(bool rsa, ULONG keySpec, const CAttributeList* privateTmpl,
                                     const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    // The templates are copied, so the defaults and the agreed size never change the caller's
    // templates; a null template counts as empty.
    CAttributeList prvTmpl, pubTmpl;
    if (privateTmpl) prvTmpl.Insert(*privateTmpl);
    if (publicTmpl) pubTmpl.Insert(*publicTmpl);
    // A missing class defaults to CKO_PRIVATE_KEY, and any other class is refused.
    if (!prvTmpl.HasAttribute(CKA_CLASS)) prvTmpl.InsertULONG(CKA_CLASS, CKO_PRIVATE_KEY);
    if (prvTmpl.GetUlongAttr(CKA_CLASS) != CKO_PRIVATE_KEY) return CKR_TEMPLATE_INCONSISTENT;
    if (!prvTmpl.HasAttribute(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
    if (uint32_t rc = AgreeOnSize(prvTmpl, pubTmpl, rsa ? CKA_MODULUS_BITS : CKA_ECC_BITS)) return rc;
    if (uint32_t rc = m_container->LoadReplacedMembers(keySpec, {Member::Private, Member::Public})) return rc;
    uint32_t rc = ERR_SLOT_TAKEN;
    for (unsigned tries = 0; rc == ERR_SLOT_TAKEN && tries < kMass1IndexSlots; ++tries)
        rc = GenerateInFreeSlots(rsa, keySpec, prvTmpl, pubTmpl, privateHandle, publicHandle);
    return rc == ERR_SLOT_TAKEN ? SAR_NO_ROOM : rc;
}

uint32_t BehavorConMass1::GenerateInFreeSlots(bool rsa, ULONG keySpec, CAttributeList& prvTmpl, CAttributeList& pubTmpl,
                                              void** privateHandle, void** publicHandle) {
    unsigned char slots[2] = {};
    if (uint32_t rc = FreeSlots(slots, 2)) return rc;
    FactoryContainerMass1 factory(m_container);
    NewObjects made;
    // Both objects are created and added before the null check, so an object that was made is
    // still deleted when the other one is null.
    CPkcsBase* prv = rsa ? static_cast<CPkcsBase*>(factory.CreatePrvRSA()) : factory.CreatePrvECC();
    const bool havePrv = made.Add(prv);
    CPkcsBase* pub = rsa ? static_cast<CPkcsBase*>(factory.CreatePubRSA()) : factory.CreatePubECC();
    const bool havePub = made.Add(pub);
    if (!havePrv || !havePub) return SAR_MEMORYERR;
    // slots[0] goes to the private key and slots[1] to the public key.
    SetSlot(prv, slots[0]);
    SetSlot(pub, slots[1]);
    TakeTemplate(prv, &prvTmpl);
    TakeTemplate(pub, &pubTmpl);

    uint32_t rc;
    if (rsa) {
        // The private object generates the pair and returns the public part in blob, which both
        // objects then import.
        Struct_RSAPUBLICKEYBLOB blob{};
        rc = static_cast<CObjectKeyPrvRSAMass1*>(prv)->GenRSAKeyPair(&blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPubRSAMass1*>(pub)->Import(&blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPrvRSAMass1*>(prv)->Import(&blob);
    } else {
        Struct_ECCPUBLICKEYBLOB blob{};
        // For ECC only the public object imports the returned blob.
        rc = static_cast<CObjectKeyPrvECCMass1*>(prv)->GenECCKeyPair(&blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPubECCMass1*>(pub)->Import(&blob);
    }
    // Whichever step answered ERR_SLOT_TAKEN, only the private object's property is marked;
    // GenKeyPair then tries again with new slots.
    if (rc == ERR_SLOT_TAKEN) static_cast<PropertyMass1*>(prv->GetProperty())->SlotTaken();
    // Save and Switch run only while every earlier step succeeded; the first failure is returned
    // and NewObjects deletes both objects.
    if (rc == SAR_OK) rc = prv->Save();
    if (rc == SAR_OK) rc = pub->Save();
    if (rc == SAR_OK) rc = Switch(keySpec, {{Member::Private, prv}, {Member::Public, pub}});
    if (rc != SAR_OK) return rc;
    made.Keep();
    SetHandle(privateHandle, prv);
    SetHandle(publicHandle, pub);
    return SAR_OK;
}
