#include "tokenh_lib/mass1/BehavorConMass1.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cryptapilib/p11_der.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/mass1/FactoryContainerMass1.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ErrorCodes.h"

namespace {

// The most of the container's name read for a certificate.
constexpr size_t kNameRoom = 1024;
// Room for one certificate field given as its DER.
constexpr ULONG kFieldRoom = 1024;

// The new members, held while they are made. Unless they are kept (the container then holds
// them), they are deleted from the key again, the last made first: a store that fails leaves
// nothing behind.
class NewMembers {
public:
    // `deleteUnlessKept` false: the objects stand in files that are not theirs alone (a pair
    // replaced in the old pair's files), and nothing is deleted.
    explicit NewMembers(bool deleteUnlessKept = true) : m_kept(!deleteUnlessKept) {}
    ~NewMembers() {
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            if (*it && !m_kept) (void)(*it)->Delete();
            it->reset();
        }
    }
    NewMembers(const NewMembers&) = delete;
    NewMembers& operator=(const NewMembers&) = delete;
    // False for null (the factory made nothing).
    bool Add(CPkcsBase* object) {
        m_objects.push_back(CObjectRef<CPkcsBase>::Retain(object));
        return object != nullptr;
    }
    CPkcsBase* operator[](size_t i) const { return m_objects[i].get(); }
    // The container holds them now.
    void Keep() { m_kept = true; }

private:
    std::vector<CObjectRef<CPkcsBase>> m_objects;
    bool m_kept;
};

uint8_t SlotOf(CPkcsBase* object) { return static_cast<PropertyMass1*>(object->GetProperty())->slot; }

void SetSlot(CPkcsBase* object, unsigned char slot) { static_cast<PropertyMass1*>(object->GetProperty())->slot = slot; }

void SetHandle(void** handle, const CBaseObject* object) {
    if (handle) *handle = reinterpret_cast<void*>(object->GetSafeHandle());
}

// The size attribute of a key-pair generation from the two templates (copies): present in
// either, equal where present in both, then in both.
uint32_t AgreeOnSize(CAttributeList& prv, CAttributeList& pub, CK_ATTRIBUTE_TYPE type) {
    const bool inPrv = prv.HasValue(type), inPub = pub.HasValue(type);
    if (!inPrv && !inPub) return CKR_TEMPLATE_INCOMPLETE;
    if (inPrv && inPub) {
        if (prv.GetUlongAttr(type) != pub.GetUlongAttr(type)) return CKR_TEMPLATE_INCONSISTENT;
        return SAR_OK;
    }
    const CK_ULONG size = inPrv ? prv.GetUlongAttr(type) : pub.GetUlongAttr(type);
    prv.InsertULONG(type, size);
    pub.InsertULONG(type, size);
    return SAR_OK;
}

}  // namespace

BehavorConMass1::BehavorConMass1(CObjectContainerMass1* container)
    : BehavorConDelegate(container), m_container(container) {}

uint32_t BehavorConMass1::FreeSlots(unsigned char* slots, int count) {
    CApplicationMass1* app = m_container->GetAppMass1();
    if (!app) return SAR_INVALIDHANDLEERR;
    return app->GetEmptyObjIndex(slots, count, mass1app::kObjectIndex);
}

uint32_t BehavorConMass1::Commit(ULONG keySpec, const std::vector<Placement>& placements) {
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

template <class T, class Prepare, class Fill>
BehavorConMass1::NewMember BehavorConMass1::Make(Member member, T* (FactoryContainerMass1::*create)(), Prepare prepare,
                                                 Fill fill) {
    return {member, [create](FactoryContainerMass1& factory) -> CPkcsBase* { return (factory.*create)(); },
            [prepare](CPkcsBase* object) -> uint32_t { return prepare(static_cast<T*>(object)); },
            [fill](CPkcsBase* object) -> uint32_t { return fill(static_cast<T*>(object)); }};
}

uint32_t BehavorConMass1::Store(ULONG keySpec, const std::vector<NewMember>& members,
                                const std::vector<void**>& handles) {
    std::vector<Member> replaced;
    for (const NewMember& m : members) replaced.push_back(m.member);
    if (uint32_t rc = m_container->CheckKeys(keySpec)) return rc;
    if (uint32_t rc = m_container->LoadReplacedMembers(keySpec, replaced)) return rc;
    const bool held = ReplacesHeldKeys(keySpec, members);
    // A replacement in place cut short is finished the same way, whatever room there is now.
    if (held && KeysBeingReplaced(keySpec, members)) return StoreInPlace(keySpec, members, handles);
    uint32_t rc = ERR_SLOT_TAKEN;
    for (unsigned tries = 0; rc == ERR_SLOT_TAKEN && tries < kMass1IndexSlots; ++tries)
        rc = StoreInFreeSlots(keySpec, members, handles);
    if (rc == ERR_SLOT_TAKEN) rc = SAR_NO_ROOM;
    // No room for the new files beside the old keys (what was made of them is deleted again): the
    // new keys take the old keys' files, when they fit there.
    if (rc != SAR_NO_ROOM || !held) return rc;
    return StoreInPlace(keySpec, members, handles);
}

bool BehavorConMass1::ReplacesHeldKeys(ULONG keySpec, const std::vector<NewMember>& members) {
    if (members.empty() || members.size() > 2) return false;
    if (members.size() == 2 && (members[0].member != Member::Private || members[1].member != Member::Public))
        return false;
    for (const NewMember& m : members) {
        if (m.member != Member::Private && m.member != Member::Public) return false;
        if (!m_container->GetMember(m.member, keySpec)) return false;
    }
    return true;
}

bool BehavorConMass1::KeysBeingReplaced(ULONG keySpec, const std::vector<NewMember>& members) {
    for (const NewMember& m : members) {
        if (BeingReplacedMass1(m_container->GetMember(m.member, keySpec))) return true;
    }
    return false;
}

// The replacement of a pair (or of a single key) in the files of the old one, for a key whose
// directory has no room for new files beside it. It needs the old keys to be the container's own
// and whole as known (Verify), of the same kinds and (RSA) size, and each new attribute record to
// fit over the old one without a journal (RecordFitsInPlaceMass1: one command, or, the member
// being marked, several over a record of the same layout). Else SAR_NO_ROOM, nothing sent. Its
// steps:
//  1. each old record takes the new member's identity in its marked form (BeingReplacedMass1),
//     the private key's first: held objects of the old pair, here and in other processes, go
//     stale, and every use of either member is refused from here on;
//  2. the new values: the card generates (or takes) the private key in the old private key file,
//     the public member takes its value;
//  3. the new records (still marked; the first command of each rewrites its marked identity
//     unchanged, so a record cut short still reads as marked), the public key's value with its
//     own (into the old public key file, made anew in its room);
//  4. the marks cleared, each by one command, the public key's first, the private key's last: the
//     pair is usable once all of it is written.
// Cut after step 1 the container refuses the pair (SAR_KEYNOTFOUNTERR) until a replacement of the
// pair runs these steps again; before it, the old pair stands whole.
uint32_t BehavorConMass1::StoreInPlace(ULONG keySpec, const std::vector<NewMember>& members,
                                       const std::vector<void**>& handles) {
    if (!ReplacesHeldKeys(keySpec, members)) return SAR_NO_ROOM;
    FactoryContainerMass1 factory(m_container);
    NewMembers made(false);
    std::vector<CPkcsBase*> old;
    for (const NewMember& m : members) {
        CPkcsBase* was = m_container->GetMember(m.member, keySpec);
        auto* property = dynamic_cast<PropertyMass1*>(was->GetProperty());
        if (!property || !property->stored || property->slot >= kMass1IndexSlots || property->knownRecord.empty())
            return SAR_NO_ROOM;
        const uint32_t rc = was->Verify();
        if (rc == SAR_FILE_NOT_EXIST) return SAR_NO_ROOM;
        if (rc != SAR_OK) return rc;
        old.push_back(was);
        if (!made.Add(m.create(factory))) return SAR_MEMORYERR;
    }
    for (size_t i = 0; i < members.size(); ++i) {
        CPkcsBase* now = made[i];
        const PropertyMass1* was = static_cast<PropertyMass1*>(old[i]->GetProperty());
        if (now->GetObjectType() != old[i]->GetObjectType()) return SAR_NO_ROOM;
        TakeStoredPlaceMass1(static_cast<PropertyMass1*>(now->GetProperty()), was->slot, was->knownRecord);
        if (uint32_t rc = members[i].prepare(now)) return rc;
        // A key file of another size does not fit in the room of the old one.
        const CAttributeList* nowList = now->GetAttrList();
        const CAttributeList* wasList = old[i]->GetAttrList();
        if (nowList->GetUlongAttr(CKA_MODULUS_BITS) != wasList->GetUlongAttr(CKA_MODULUS_BITS)) return SAR_NO_ROOM;
        if (uint32_t rc = GiveNewIdentity(*now->GetAttrList())) return rc;
        if (uint32_t rc = MarkIdentityMass1(*now->GetAttrList(), true)) return rc;
        if (!RecordFitsInPlaceMass1(now, was->knownRecord)) return SAR_NO_ROOM;
    }
    const auto writeIdentity = [&](size_t i) -> uint32_t {
        std::vector<unsigned char> identity;
        made[i]->GetAttrList()->GetValue(CKA_UNIQUE_ID, identity);
        return WriteIdentityMass1(static_cast<PropertyMass1*>(made[i]->GetProperty()), identity);
    };
    // 1. Marks under new identities, the private key's first.
    for (size_t i = 0; i < members.size(); ++i) {
        static_cast<PropertyMass1*>(old[i]->GetProperty())->seenInHold = 0;
        if (uint32_t rc = writeIdentity(i)) return rc;
    }
    // 2. The new values.
    for (size_t i = 0; i < members.size(); ++i) {
        if (uint32_t rc = members[i].fill(made[i])) return rc;
    }
    // 3. The new records, still marked.
    for (size_t i = 0; i < members.size(); ++i) {
        if (uint32_t rc = made[i]->Save()) return rc;
    }
    // 4. The marks cleared, the private key's last.
    for (size_t i = members.size(); i-- > 0;) {
        if (uint32_t rc = MarkIdentityMass1(*made[i]->GetAttrList(), false)) return rc;
        if (uint32_t rc = writeIdentity(i)) return rc;
    }
    for (size_t i = 0; i < members.size(); ++i) {
        // The old objects go stale (their records are no longer on the key); their files are the
        // new pair's.
        m_container->SetMember(members[i].member, keySpec, CObjectRef<CPkcsBase>::Retain(made[i]));
        if (old[i] != made[i]) m_container->DetachMember(old[i]);
        if (i < handles.size()) SetHandle(handles[i], made[i]);
    }
    made.Keep();
    return SAR_OK;
}

uint32_t BehavorConMass1::StoreInFreeSlots(ULONG keySpec, const std::vector<NewMember>& members,
                                           const std::vector<void**>& handles) {
    std::vector<unsigned char> slots(members.size());
    if (uint32_t rc = FreeSlots(slots.data(), static_cast<int>(slots.size()))) return rc;
    FactoryContainerMass1 factory(m_container);
    NewMembers made;
    bool complete = true;
    for (const NewMember& m : members) complete = made.Add(m.create(factory)) && complete;
    if (!complete) return SAR_MEMORYERR;
    for (size_t i = 0; i < members.size(); ++i) SetSlot(made[i], slots[i]);
    for (size_t i = 0; i < members.size(); ++i) {
        if (uint32_t rc = members[i].prepare(made[i])) return rc;
    }
    // Each slot is claimed before anything goes there: a key value goes into the key file at the
    // slot's value identifier, which must be no other object's.
    for (size_t i = 0; i < members.size(); ++i) {
        if (uint32_t rc = ClaimSlotMass1(static_cast<PropertyMass1*>(made[i]->GetProperty()), made[i])) return rc;
    }
    // All are filled (a key value goes to the card) before any is saved.
    for (size_t i = 0; i < members.size(); ++i) {
        if (uint32_t rc = members[i].fill(made[i])) {
            if (rc == ERR_SLOT_TAKEN) static_cast<PropertyMass1*>(made[i]->GetProperty())->SlotTaken();
            return rc;
        }
    }
    for (size_t i = 0; i < members.size(); ++i) {
        if (uint32_t rc = made[i]->Save()) return rc;
    }
    std::vector<Placement> placements;
    for (size_t i = 0; i < members.size(); ++i) placements.push_back({members[i].member, made[i]});
    if (uint32_t rc = Commit(keySpec, placements)) return rc;
    made.Keep();
    for (size_t i = 0; i < members.size() && i < handles.size(); ++i) SetHandle(handles[i], made[i]);
    return SAR_OK;
}

uint32_t BehavorConMass1::ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    CAttributeList prepared;
    prepared.Insert(*tmpl);
    if (!prepared.HasAttribute(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    std::vector<unsigned char> name;
    const CAttributeList* record = m_container->GetAttrList();
    if (!record || !record->GetValue(CKA_CONTAINER_NAME, name)) return SAR_INVALIDHANDLEERR;
    if (name.size() > kNameRoom) name.resize(kNameRoom);
    prepared.InsertBYTE(CKA_CONTAINER_NAME, name.data(), static_cast<long>(name.size()));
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
    for (const auto& f : fields) {
        if (prepared.HasAttribute(f.type)) continue;
        std::vector<unsigned char> value(kFieldRoom);
        ULONG n = kFieldRoom;
        if (!der.empty() && cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), f.item, value.data(), &n))
            prepared.InsertBYTE(f.type, value.data(), static_cast<long>(n));
    }
    if (!prepared.HasAttribute(CKA_TOKEN)) prepared.InsertBOOL(CKA_TOKEN, 1);
    if (!prepared.IsTokenObj()) return CKR_TEMPLATE_INCONSISTENT;
    return Store(keySpec,
                 {Make(
                     Member::Certificate, &FactoryContainerMass1::CreateCertiticate,
                     [&prepared](CObjectCertificateMass1* cert) {
                         cert->GetAttrList()->Insert(prepared);
                         return uint32_t{SAR_OK};
                     },
                     [](CObjectCertificateMass1*) { return uint32_t{SAR_OK}; })},
                 {handle});
}

namespace {

uint32_t Nothing(CPkcsBase*) { return SAR_OK; }

}  // namespace

BehavorConMass1::NewMember BehavorConMass1::RSAPublic(const CAttributeList* tmpl) {
    return Make(
        Member::Public, &FactoryContainerMass1::CreatePubRSA,
        [tmpl](CObjectKeyPubRSAMass1* key) {
            TakeTemplate(key, tmpl);
            return uint32_t{SAR_OK};
        },
        Nothing);
}

BehavorConMass1::NewMember BehavorConMass1::RSAPrivate(const CAttributeList* tmpl) {
    return Make(
        Member::Private, &FactoryContainerMass1::CreatePrvRSA,
        [tmpl](CObjectKeyPrvRSAMass1* key) {
            key->GetAttrList()->Insert(*tmpl);
            return uint32_t{SAR_OK};
        },
        [](CObjectKeyPrvRSAMass1* key) {
            if (uint32_t rc = key->ImportPrivateKey()) return rc;
            // The card's value file holds the key now; the object keeps no private number.
            key->ClearPrvateAttr();
            return uint32_t{SAR_OK};
        });
}

BehavorConMass1::NewMember BehavorConMass1::EccPublic(const Struct_ECCPUBLICKEYBLOB* publicKey) {
    return Make(
        Member::Public, &FactoryContainerMass1::CreatePubECC,
        [publicKey](CObjectKeyPubECCMass1* key) {
            key->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
            return key->Import(publicKey);
        },
        Nothing);
}

BehavorConMass1::NewMember BehavorConMass1::EccPrivate(const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return Make(
        Member::Private, &FactoryContainerMass1::CreatePrvECC,
        [privateKey](CObjectKeyPrvECCMass1* key) {
            CAttributeList* list = key->GetAttrList();
            list->InsertULONG(CKA_ECC_BITS, privateKey->BitLen);
            list->InsertBOOL(CKA_TOKEN, 1);
            return uint32_t{SAR_OK};
        },
        [privateKey](CObjectKeyPrvECCMass1* key) { return key->Import(privateKey); });
}

std::vector<BehavorConMass1::NewMember> BehavorConMass1::Generated(bool rsa, const CAttributeList& prvTmpl,
                                                                   const CAttributeList& pubTmpl) {
    // The public key the card gives; until then a stand-in of the size asked for, so that the
    // records prepared hold values of the lengths the generated ones have.
    struct Answer {
        Struct_RSAPUBLICKEYBLOB rsa;
        Struct_ECCPUBLICKEYBLOB ecc;
    };
    auto answer = std::make_shared<Answer>();
    std::memset(answer.get(), 0x01, sizeof(Answer));
    answer->rsa.BitLen = static_cast<ULONG>(prvTmpl.GetUlongAttr(CKA_MODULUS_BITS));
    answer->ecc.BitLen = 256;
    if (rsa) {
        return {Make(
                    Member::Private, &FactoryContainerMass1::CreatePrvRSA,
                    [&prvTmpl, answer](CObjectKeyPrvRSAMass1* key) {
                        TakeTemplate(key, &prvTmpl);
                        return static_cast<uint32_t>(key->Import(&answer->rsa));
                    },
                    [answer](CObjectKeyPrvRSAMass1* key) {
                        uint32_t rc = key->GenRSAKeyPair(&answer->rsa);
                        if (rc == SAR_OK) rc = key->Import(&answer->rsa);
                        return rc;
                    }),
                Make(
                    Member::Public, &FactoryContainerMass1::CreatePubRSA,
                    [&pubTmpl, answer](CObjectKeyPubRSAMass1* key) {
                        TakeTemplate(key, &pubTmpl);
                        return static_cast<uint32_t>(key->Import(&answer->rsa));
                    },
                    [answer](CObjectKeyPubRSAMass1* key) { return static_cast<uint32_t>(key->Import(&answer->rsa)); })};
    }
    return {
        Make(
            Member::Private, &FactoryContainerMass1::CreatePrvECC,
            [&prvTmpl](CObjectKeyPrvECCMass1* key) {
                TakeTemplate(key, &prvTmpl);
                return uint32_t{SAR_OK};
            },
            [answer](CObjectKeyPrvECCMass1* key) { return static_cast<uint32_t>(key->GenECCKeyPair(&answer->ecc)); }),
        Make(
            Member::Public, &FactoryContainerMass1::CreatePubECC,
            [&pubTmpl, answer](CObjectKeyPubECCMass1* key) {
                TakeTemplate(key, &pubTmpl);
                return static_cast<uint32_t>(key->Import(&answer->ecc));
            },
            [answer](CObjectKeyPubECCMass1* key) { return static_cast<uint32_t>(key->Import(&answer->ecc)); })};
}

uint32_t BehavorConMass1::RSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    if (!tmpl->HasAttribute(CKA_PUBLIC_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
    return Store(keySpec, {RSAPublic(tmpl)}, {handle});
}

uint32_t BehavorConMass1::RSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    return Store(keySpec, {RSAPrivate(tmpl)}, {handle});
}

uint32_t BehavorConMass1::ImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    if (!publicKey) return SAR_INVALIDPARAMERR;
    return Store(keySpec, {EccPublic(publicKey)}, {});
}

uint32_t BehavorConMass1::ImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!privateKey) return SAR_INVALIDPARAMERR;
    return Store(keySpec, {EccPrivate(privateKey)}, {});
}

uint32_t BehavorConMass1::RSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                           const Struct_RSAPUBLICKEYBLOB* publicKey) {
    CAttributeList prvTmpl, pubTmpl;
    if (uint32_t rc = RSAPrivateTemplate(privateKey, prvTmpl)) return rc;
    if (uint32_t rc = RSAPublicTemplate(publicKey, pubTmpl)) return rc;
    return Store(keySpec, {RSAPrivate(&prvTmpl), RSAPublic(&pubTmpl)}, {});
}

uint32_t BehavorConMass1::ImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                           const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!publicKey || !privateKey) return SAR_INVALIDPARAMERR;
    return Store(keySpec, {EccPrivate(privateKey), EccPublic(publicKey)}, {});
}

uint32_t BehavorConMass1::GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    return GenKeyPair(true, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

uint32_t BehavorConMass1::GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    return GenKeyPair(false, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

uint32_t BehavorConMass1::GenKeyPair(bool rsa, ULONG keySpec, const CAttributeList* privateTmpl,
                                     const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    CAttributeList prvTmpl, pubTmpl;
    if (privateTmpl) prvTmpl.Insert(*privateTmpl);
    if (publicTmpl) pubTmpl.Insert(*publicTmpl);
    if (!prvTmpl.HasAttribute(CKA_CLASS)) prvTmpl.InsertULONG(CKA_CLASS, CKO_PRIVATE_KEY);
    if (prvTmpl.GetUlongAttr(CKA_CLASS) != CKO_PRIVATE_KEY) return CKR_TEMPLATE_INCONSISTENT;
    if (!prvTmpl.HasAttribute(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
    if (uint32_t rc = AgreeOnSize(prvTmpl, pubTmpl, rsa ? CKA_MODULUS_BITS : CKA_ECC_BITS)) return rc;
    return Store(keySpec, Generated(rsa, prvTmpl, pubTmpl), {privateHandle, publicHandle});
}
