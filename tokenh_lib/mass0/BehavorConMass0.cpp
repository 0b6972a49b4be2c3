#include "tokenh_lib/mass0/BehavorConMass0.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass0/FactoryApplicationMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/mass0/RSAMass0Base.h"
#include "tokenh_lib/mass0/StorageMass0.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeRefusal.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Flag bytes of the object index record, as one little-endian number.
constexpr uint32_t kFlagsSigningPublic = 0x02020000;
constexpr uint32_t kFlagsPrivate = 0x02020202;
constexpr uint32_t kFlagsPublicECC = 0x02020000;

// The new member's attribute EF and value EF, not its index record.
uint32_t WriteFiles(CPkcsBase* object) {
    CPkcsStorage* storage = object->GetStorage();
    if (!storage || !object->GetAttrList() || !object->GetAttrList()->IsTokenObj()) return SAR_OK;
    if (storage->saveAttr) {
        if (uint32_t rc = storage->saveAttr->SaveAttr()) return rc;
    }
    return storage->saveValue ? storage->saveValue->SaveValue() : SAR_OK;
}

PropertyMass0* Mass0Property(CPkcsBase* object) {
    return object ? dynamic_cast<PropertyMass0*>(object->GetProperty()) : nullptr;
}

// One command writes at most 255 bytes: the records that one commit writes together lie within
// 14 records of each other.
constexpr unsigned kRecordsPerWrite = 255 / PropertyMass0::kRecordSize;

// The index record of a new object.
void Record(PropertyMass0* p, uint8_t type, uint32_t flags, uint16_t attrEf, uint16_t valueEf, uint16_t valueLength,
            uint32_t modulusLength) {
    p->index = PropertyMass0::kNoIndex;  // chosen when the record is written (Commit)
    std::memset(p->record, 0, PropertyMass0::kRecordSize);
    p->SetObjectType(type);
    p->SetInUse(true);
    uint8_t f[4] = {};
    ByteWriter(f, sizeof(f)).writeU32LE(flags);
    p->SetFlags(f);
    p->SetAttrFileId(attrEf);
    p->SetValueFileId(valueEf);
    p->SetValueLength(valueLength);
    p->SetModulusLength(modulusLength);
}

// Whether two attribute contents hold the same records (type and length, in the same order): one
// written over the other, cut between blocks or not, still reads as records.
bool SameLayoutMass0(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size()) return false;
    ByteReader ra(a), rb(b);
    while (!ra.empty()) {
        uint8_t headA[kMass0RecordHead], headB[kMass0RecordHead];
        if (!ra.readBytes(headA, sizeof(headA)) || !rb.readBytes(headB, sizeof(headB))) return false;
        if (std::memcmp(headA, headB, sizeof(headA)) != 0) return false;
        uint16_t n = 0;
        if (!ByteReader(headA + 4, 2).readU16LE(n) || !ra.skip(n) || !rb.skip(n)) return false;
    }
    return rb.empty();
}

uint16_t PublicRSAValueLength(ULONG bits) { return bits == 1024 ? 135 : 263; }
uint16_t PrivateRSAValueLength(ULONG bits) { return bits == 1024 ? 327 : 647; }

// A usage flag the family gives a key of its kind (an exchange key encrypts, a signing key does
// not), unless the caller's template asked for it: what a caller asks is kept as asked.
void DefaultFlag(CAttributeList* list, const CAttributeList* tmpl, CK_ATTRIBUTE_TYPE type, bool value) {
    if (tmpl && tmpl->HasAttribute(type)) return;
    list->InsertBOOL(type, value ? 1 : 0);
}

void SetHandle(void** handle, const CBaseObject* object) {
    if (handle) *handle = reinterpret_cast<void*>(object->GetSafeHandle());
}

// The name bytes as CKA_ID and CKA_LABEL where the key has none.
void SetConAttribute(CPkcsBase* key, const CObjectContainerBase* container) {
    CAttributeList* list = key ? key->GetAttrList() : nullptr;
    const CAttributeList* names = container ? container->GetAttrList() : nullptr;
    std::vector<unsigned char> name;
    if (!list || !names || !names->GetValue(CKA_VALUE, name)) return;
    if (!list->HasAttribute(CKA_ID)) list->InsertBYTE(CKA_ID, name.data(), static_cast<long>(name.size()));
    if (!list->HasAttribute(CKA_LABEL)) list->InsertBYTE(CKA_LABEL, name.data(), static_cast<long>(name.size()));
}

// A PCIe slot key's private key is used on the host from a blob read out of its key file: a key
// stored now is read at once, as logging in reads those stored before.
uint32_t ReadHostBlob(CPkcsBase* key) {
    if (!dynamic_cast<CObjectKeyPrvRSAMass0PCIE*>(key)) return SAR_OK;
    CPkcsStorage* storage = key->GetStorage();
    return storage && storage->loadValue ? storage->loadValue->LoadValue() : SAR_OK;
}

}  // namespace

// The new members of the container: made by the application's object factory and held by the
// application. Their files are written first and their index records only when the container
// takes them (Commit); unless they are kept, their files are deleted again, the last made first,
// and they are dropped: a store that fails leaves nothing behind, and never touches a record.
class BehavorConMass0::NewMembers {
public:
    // `ownsFiles` false: the members stand in files of others (a replacement in place), which
    // are never deleted.
    explicit NewMembers(CApplicationMass0Base* app, bool ownsFiles = true) : m_app(app), m_ownsFiles(ownsFiles) {}
    ~NewMembers() {
        if (m_kept) return;
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            if (CPkcsStorage* storage = m_ownsFiles ? (*it)->GetStorage() : nullptr) {
                if (storage->deleteAttr) (void)storage->deleteAttr->DeleteAttr();
                if (storage->deleteValue) (void)storage->deleteValue->DeleteValue();
            }
            m_app->DropReference(*it);
        }
    }
    NewMembers(const NewMembers&) = delete;
    NewMembers& operator=(const NewMembers&) = delete;
    // False for null (the factory made nothing).
    bool Adopt(CBaseObjAppBase* object) {
        if (!object) return false;
        m_app->HoldReference(object);
        m_objects.push_back(object);
        return true;
    }
    void Keep() { m_kept = true; }

private:
    CApplicationMass0Base* m_app;
    bool m_ownsFiles;
    std::vector<CBaseObjAppBase*> m_objects;
    bool m_kept = false;
};

BehavorConMass0::BehavorConMass0(CObjectContainerMass0* container, CApduMass0Base* mass)
    : BehavorConDelegate(container), m_container(container), m_mass(mass) {}

void BehavorConMass0::SetConAttributeRSA(CPkcsBase* key, const CObjectContainerBase* container) {
    SetConAttribute(key, container);
}

void BehavorConMass0::SetConAttributeECC(CPkcsBase* key, const CObjectContainerBase* container) {
    SetConAttribute(key, container);
}

unsigned char BehavorConMass0::CertificateUse(const char* appName, ULONG keySpec) {
    const bool sm2 = appName && std::strcmp(appName, "SM2") == 0;
    if (keySpec == 0) return sm2 ? 4 : 2;
    if (keySpec == 1) return sm2 ? 3 : 1;
    return 5;
}

CPkcsBase* BehavorConMass0::Current(ULONG keySpec, Member member) const {
    switch (member) {
    case Member::Public: return m_container->getContainerPubKey(keySpec);
    case Member::Private: return m_container->getContainerPrvKey(keySpec);
    case Member::Certificate: break;
    }
    return m_container->getContainerCert(keySpec);
}

uint32_t BehavorConMass0::Commit(ULONG keySpec, const std::vector<Placement>& placed) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    struct Step {
        Placement placement;
        CPkcsBase* old;   // the member it replaces, null for none
        bool overwrites;  // the old member's record is still on the key and takes the new one
        PropertyMass0* property;
    };
    std::vector<Step> steps;
    for (const Placement& m : placed) {
        Step step{m, Current(keySpec, m.member), false, Mass0Property(m.object)};
        if (!step.property) return SAR_INVALIDPARAMERR;
        if (step.old == m.object) step.old = nullptr;
        PropertyMass0* was = Mass0Property(step.old);
        if (was && was->stored && was->index < kMass0ObjectIndexRecords) {
            // Only the old member's own record is written over: one another caller changed or
            // replaced meanwhile is no longer this container's (it lets go of it below).
            const uint32_t rc = step.old->Verify();
            if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
            step.overwrites = rc == SAR_OK;
        }
        steps.push_back(step);
    }

    // Each new record goes where the record it replaces is, so that one write swaps them; a
    // member without one takes the free record nearest to the others, so that all are written
    // by one command: the key holds the old members or the new, never some of each.
    std::vector<unsigned> free;
    std::vector<unsigned char> records;
    if (uint32_t rc = app->FreeIndexRecords(free, records)) return rc;
    int anchor = -1;
    for (Step& step : steps) {
        if (!step.overwrites) continue;
        step.property->index = Mass0Property(step.old)->index;
        if (anchor < 0) anchor = step.property->index;
    }
    for (Step& step : steps) {
        if (step.overwrites) continue;
        if (free.empty()) return SAR_NO_ROOM;
        auto nearest = free.begin();
        if (anchor >= 0) {
            nearest = std::min_element(free.begin(), free.end(), [&](unsigned a, unsigned b) {
                return std::abs(static_cast<int>(a) - anchor) < std::abs(static_cast<int>(b) - anchor);
            });
        }
        step.property->index = static_cast<uint8_t>(*nearest);
        free.erase(nearest);
        if (anchor < 0) anchor = step.property->index;
    }

    unsigned low = kMass0ObjectIndexRecords, high = 0;
    for (const Step& step : steps) {
        low = std::min<unsigned>(low, step.property->index);
        high = std::max<unsigned>(high, step.property->index);
    }
    const size_t span = (high - low + 1) * PropertyMass0::kRecordSize;
    if (high - low < kRecordsPerWrite && records.size() >= (high + 1) * PropertyMass0::kRecordSize) {
        std::vector<unsigned char> block(records.begin() + low * PropertyMass0::kRecordSize,
                                         records.begin() + low * PropertyMass0::kRecordSize + span);
        for (const Step& step : steps)
            std::memcpy(block.data() + (step.property->index - low) * PropertyMass0::kRecordSize, step.property->record,
                        PropertyMass0::kRecordSize);
        if (uint32_t rc = app->SelectObjIndex()) return rc;
        if (uint32_t rc = m_mass->BinaryWriteBlock(low * PropertyMass0::kRecordSize, block.data(),
                                                   static_cast<unsigned>(block.size()), NORMAL))
            return rc;
    } else {
        // Records too far apart for one command (the index full between them): each is written
        // by itself, those that replace nothing first.
        for (bool overwriting : {false, true}) {
            for (const Step& step : steps) {
                if (step.overwrites != overwriting) continue;
                if (uint32_t rc = step.placement.object->GetStorage()->saveIndex->SaveIndexFile()) return rc;
            }
        }
    }

    for (const Step& step : steps) {
        step.property->stored = true;
        SeenOnKeyMass0(step.property);
        switch (step.placement.member) {
        case Member::Public: m_container->SetContainerPubKey(keySpec, step.placement.object); break;
        case Member::Private: m_container->SetContainerPrvKey(keySpec, step.placement.object); break;
        case Member::Certificate: m_container->SetContainerCert(keySpec, step.placement.object); break;
        }
        if (!step.old) continue;
        // The old files are named by no record now; one that does not go is reused later.
        if (CPkcsStorage* storage = step.overwrites ? step.old->GetStorage() : nullptr) {
            if (storage->deleteAttr) (void)storage->deleteAttr->DeleteAttr();
            if (storage->deleteValue) (void)storage->deleteValue->DeleteValue();
        }
        m_container->DetachMember(step.old);
    }
    return SAR_OK;
}

template <class T, class Attributes>
uint32_t BehavorConMass0::MakeMember(NewMembers& newMembers, const unsigned* files, CPkcsBase*& made,
                                     T* (FactoryApplicationMass0Base::*create)(), const RecordLayout& layout,
                                     Attributes attributes) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app || !app->GetObjectFactory()) return SAR_INVALIDHANDLEERR;
    T* object = (app->GetObjectFactory()->*create)();
    if (!newMembers.Adopt(object)) return SAR_MEMORYERR;
    Record(object->GetPropertyRecord(), layout.type, layout.flags, static_cast<uint16_t>(files[0]),
           static_cast<uint16_t>(files[1]), layout.valueLength, layout.modulusLength);
    made = object;
    return attributes(object);
}

uint32_t BehavorConMass0::RunFill(const std::vector<NewMember>& members, const Fill& fill,
                                  const std::vector<Placement>& placed) {
    if (fill) return fill(placed);
    for (size_t i = 0; i < members.size() && i < placed.size(); ++i) {
        if (!members[i].fill) continue;
        if (uint32_t rc = members[i].fill(placed[i].object)) return rc;
    }
    return SAR_OK;
}

bool BehavorConMass0::BeingReplaced(ULONG keySpec, const std::vector<NewMember>& members) const {
    for (const NewMember& m : members) {
        if (CObjectContainerMass0::BeingReplaced(Current(keySpec, m.member))) return true;
    }
    return false;
}

uint32_t BehavorConMass0::Store(ULONG keySpec, const std::vector<NewMember>& members, const Fill& fill,
                                std::vector<Placement>& placed) {
    // A replacement in place cut short is finished the same way, whatever room there is now.
    if (!BeingReplaced(keySpec, members)) {
        const uint32_t rc = StoreInFreeSlots(keySpec, members, fill, placed);
        if (rc != SAR_NO_ROOM) return rc;
        // No room for the new files beside the old members (they are deleted again): the new
        // members take the old ones' room, when there are old ones and the new fit there.
        for (const NewMember& m : members) {
            if (!Current(keySpec, m.member)) return rc;
        }
        placed.clear();
    }
    return StoreInPlace(keySpec, members, fill, placed);
}

uint32_t BehavorConMass0::StoreInFreeSlots(ULONG keySpec, const std::vector<NewMember>& members, const Fill& fill,
                                           std::vector<Placement>& placed) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    NewMembers newMembers(app);
    placed.clear();
    // The file identifiers of all new members at once: none of their files is on the key yet, so
    // asking member by member would hand out the same identifiers.
    int count = 0;
    for (const NewMember& m : members) count += m.files;
    std::vector<unsigned> ids(static_cast<size_t>(count));
    if (count > 0) {
        if (uint32_t rc = app->GetEmptyFileID(ids.data(), count)) return rc;
    }
    size_t at = 0;
    for (const NewMember& m : members) {
        unsigned files[2] = {};
        for (int i = 0; i < m.files && i < 2; ++i) files[i] = ids[at + static_cast<size_t>(i)];
        at += static_cast<size_t>(m.files);
        CPkcsBase* object = nullptr;
        if (uint32_t rc = m.make(newMembers, files, object)) return rc;
        placed.push_back({m.member, object});
    }
    if (uint32_t rc = RunFill(members, fill, placed)) return rc;
    for (const Placement& m : placed) {
        if (uint32_t rc = WriteFiles(m.object)) return rc;
        if (uint32_t rc = ReadHostBlob(m.object)) return rc;
    }
    // The records are placed in the order of the slots: public key, private key, certificate.
    std::vector<Placement> bySlot = placed;
    std::stable_sort(bySlot.begin(), bySlot.end(),
                     [](const Placement& a, const Placement& b) { return a.member < b.member; });
    if (uint32_t rc = Commit(keySpec, bySlot)) return rc;
    newMembers.Keep();
    return SAR_OK;
}

uint32_t BehavorConMass0::StoreMembers(ULONG keySpec, const std::vector<NewMember>& members, void** handle) {
    std::vector<Placement> placed;
    if (uint32_t rc = Store(keySpec, members, nullptr, placed)) return rc;
    if (!placed.empty()) SetHandle(handle, placed.front().object);
    return SAR_OK;
}

uint32_t BehavorConMass0::ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    if (!tmpl->IsTokenObj()) return CKR_TEMPLATE_INCONSISTENT;
    // The record keeps the certificate's use in CKA_JAVA_MIDP_SECURITY_DOMAIN: a template that asks
    // for another value there cannot have it.
    if (tmpl->HasAttribute(CKA_JAVA_MIDP_SECURITY_DOMAIN)) {
        const CApplicationMass0Base* app = m_container->GetAppMass0();
        const unsigned char use = CertificateUse(app ? app->GetAppName() : nullptr, keySpec);
        std::vector<unsigned char> asked;
        tmpl->GetValue(CKA_JAVA_MIDP_SECURITY_DOMAIN, asked);
        if (asked != std::vector<unsigned char>{use})
            return attrrefusal::Refuse("C_CreateObject", CKA_JAVA_MIDP_SECURITY_DOMAIN, CKR_ATTRIBUTE_VALUE_INVALID,
                                       "a Mass0 key keeps the certificate's use there");
    }
    auto make = [this, keySpec, tmpl](NewMembers& newMembers, const unsigned* files, CPkcsBase*& made) {
        // The use number from the application as it is now: should another caller close it, the
        // make step finds no application and stops.
        const CApplicationMass0Base* app = m_container->GetAppMass0();
        const unsigned char use = CertificateUse(app ? app->GetAppName() : nullptr, keySpec);
        return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreateCertMass0,
                          {mass0app::kTypeCertificate, 0, 0, 0}, [tmpl, use](CObjectCertificateMass0* cert) {
                              CAttributeList* list = cert->GetAttrList();
                              list->Insert(*tmpl);
                              list->InsertBYTE(CKA_JAVA_MIDP_SECURITY_DOMAIN, &use, 1);
                              return uint32_t{SAR_OK};
                          });
    };
    // A certificate of another length does not fit in the old one's room: it is stored in new
    // files or not at all.
    std::vector<Placement> placed;
    if (uint32_t rc = StoreInFreeSlots(keySpec, {{Member::Certificate, 1, make, nullptr}}, nullptr, placed)) return rc;
    SetHandle(handle, placed.front().object);
    return SAR_OK;
}

BehavorConMass0::NewMember BehavorConMass0::RSAPublic(ULONG keySpec, const CAttributeList* tmpl) {
    auto make = [this, keySpec, tmpl](NewMembers& newMembers, const unsigned* files, CPkcsBase*& made) -> uint32_t {
        if (!tmpl) return SAR_INVALIDPARAMERR;
        if (!tmpl->HasAttribute(CKA_MODULUS_BITS) || !tmpl->HasAttribute(CKA_PUBLIC_EXPONENT))
            return CKR_TEMPLATE_INCOMPLETE;
        const ULONG bits = tmpl->GetUlongAttr(CKA_MODULUS_BITS);
        const RecordLayout layout{mass0app::kTypeRSAPublic, keySpec != 0 ? kFlagsSigningPublic : 0,
                                  PublicRSAValueLength(bits), static_cast<uint32_t>(bits / 8)};
        return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePubRSAMass0, layout,
                          [this, keySpec, tmpl](CObjectKeyPubRSAMass0* key) {
                              TakeTemplate(key, tmpl);
                              SetConAttributeRSA(key, m_container);
                              CAttributeList* list = key->GetAttrList();
                              DefaultFlag(list, tmpl, CKA_ENCRYPT, keySpec == 0);
                              list->InsertBOOL(CKA_LOCAL, keySpec == 1);
                              return uint32_t{SAR_OK};
                          });
    };
    return {Member::Public, 2, make, nullptr};
}

BehavorConMass0::NewMember BehavorConMass0::RSAPrivate(ULONG keySpec, const CAttributeList* tmpl) {
    auto make = [this, keySpec, tmpl](NewMembers& newMembers, const unsigned* files, CPkcsBase*& made) -> uint32_t {
        if (!tmpl) return SAR_INVALIDPARAMERR;
        if (!tmpl->HasAttribute(CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCOMPLETE;
        const ULONG bits = tmpl->GetUlongAttr(CKA_MODULUS_BITS);
        const RecordLayout layout{mass0app::kTypeRSAPrivate, kFlagsPrivate, PrivateRSAValueLength(bits),
                                  static_cast<uint32_t>(bits / 8)};
        return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePrvRSAMass0, layout,
                          [this, keySpec, tmpl](CObjectKeyPrvRSAMass0* key) {
                              TakeTemplate(key, tmpl);
                              SetConAttributeRSA(key, m_container);
                              CAttributeList* list = key->GetAttrList();
                              DefaultFlag(list, tmpl, CKA_DECRYPT, keySpec == 0);
                              list->InsertBOOL(CKA_LOCAL, keySpec == 1);
                              return uint32_t{SAR_OK};
                          });
    };
    // The key goes into its key file; its attributes keep no private component.
    auto fill = [](CPkcsBase* made) -> uint32_t {
        auto* key = static_cast<CObjectKeyPrvRSAMass0*>(made);
        if (uint32_t rc = key->ImportPrivateKey()) return rc;
        key->ClearPrvateAttr();
        return SAR_OK;
    };
    return {Member::Private, 2, make, fill};
}

BehavorConMass0::NewMember BehavorConMass0::EccPublic(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    auto make = [this, keySpec, publicKey](NewMembers& newMembers, const unsigned* files,
                                           CPkcsBase*& made) -> uint32_t {
        if (!publicKey) return SAR_INVALIDPARAMERR;
        return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePubECCMass0,
                          {mass0app::kTypeECCPublic, kFlagsPublicECC, 64, 0},
                          [this, keySpec, publicKey](CObjectKeyPubECCMass0* key) {
                              CAttributeList* list = key->GetAttrList();
                              list->InsertBOOL(CKA_TOKEN, 1);
                              if (keySpec == 0) list->InsertBOOL(CKA_ENCRYPT, 1);
                              SetConAttributeECC(key, m_container);
                              return key->Import(publicKey);
                          });
    };
    return {Member::Public, 2, make, nullptr};
}

BehavorConMass0::NewMember BehavorConMass0::EccPrivate(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    auto make = [this, keySpec, privateKey](NewMembers& newMembers, const unsigned* files,
                                            CPkcsBase*& made) -> uint32_t {
        if (!privateKey) return SAR_INVALIDPARAMERR;
        return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePrvECCMass0,
                          {mass0app::kTypeECCPrivate, kFlagsPrivate, 32, 0},
                          [this, keySpec](CObjectKeyPrvECCMass0* key) {
                              CAttributeList* list = key->GetAttrList();
                              list->InsertBOOL(CKA_TOKEN, 1);
                              if (keySpec == 0) list->InsertBOOL(CKA_DECRYPT, 1);
                              SetConAttributeECC(key, m_container);
                              return uint32_t{SAR_OK};
                          });
    };
    // The key goes into its key file only.
    auto fill = [privateKey](CPkcsBase* made) -> uint32_t {
        return static_cast<CObjectKeyPrvECCMass0*>(made)->Import(privateKey);
    };
    return {Member::Private, 2, make, fill};
}

uint32_t BehavorConMass0::RSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    return StoreMembers(keySpec, {RSAPublic(keySpec, tmpl)}, handle);
}

uint32_t BehavorConMass0::RSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    return StoreMembers(keySpec, {RSAPrivate(keySpec, tmpl)}, handle);
}

uint32_t BehavorConMass0::ImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    return StoreMembers(keySpec, {EccPublic(keySpec, publicKey)}, nullptr);
}

uint32_t BehavorConMass0::ImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return StoreMembers(keySpec, {EccPrivate(keySpec, privateKey)}, nullptr);
}

uint32_t BehavorConMass0::RSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                           const Struct_RSAPUBLICKEYBLOB* publicKey) {
    CAttributeList prvTmpl, pubTmpl;
    if (uint32_t rc = RSAPrivateTemplate(privateKey, prvTmpl)) return rc;
    if (uint32_t rc = RSAPublicTemplate(publicKey, pubTmpl)) return rc;
    return StoreMembers(keySpec, {RSAPrivate(keySpec, &prvTmpl), RSAPublic(keySpec, &pubTmpl)}, nullptr);
}

uint32_t BehavorConMass0::ImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                           const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return StoreMembers(keySpec, {EccPrivate(keySpec, privateKey), EccPublic(keySpec, publicKey)}, nullptr);
}

uint32_t BehavorConMass0::GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    return GenKeyPair(true, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

uint32_t BehavorConMass0::GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    return GenKeyPair(false, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

uint32_t BehavorConMass0::GenKeyPair(bool rsa, ULONG keySpec, const CAttributeList* privateTmpl,
                                     const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    // The card makes a signing key that never leaves it: a template asking for an extractable
    // one cannot be kept, and nothing is made.
    if (rsa && keySpec == 1 && privateTmpl && privateTmpl->HasAttribute(CKA_EXTRACTABLE) &&
        privateTmpl->GetBoolAttr(CKA_EXTRACTABLE) != 0)
        return attrrefusal::Refuse("C_GenerateKeyPair", CKA_EXTRACTABLE, CKR_TEMPLATE_INCONSISTENT,
                                   "the signing key a Mass0 key generates never leaves it");
    ULONG bits = 0;
    if (rsa) {
        if (privateTmpl && privateTmpl->HasAttribute(CKA_MODULUS_BITS))
            bits = privateTmpl->GetUlongAttr(CKA_MODULUS_BITS);
        else if (publicTmpl && publicTmpl->HasAttribute(CKA_MODULUS_BITS))
            bits = publicTmpl->GetUlongAttr(CKA_MODULUS_BITS);
        else
            return CKR_TEMPLATE_INCOMPLETE;
    }
    const PairRequest request{rsa, keySpec, bits, privateTmpl, publicTmpl};
    // The card's generation fills both key files at once.
    const Fill generate = [this, &request](const std::vector<Placement>& placed) -> uint32_t {
        if (placed.size() != 2) return SAR_INVALIDPARAMERR;
        return GenerateInto(request, placed[0].object, placed[1].object);
    };
    std::vector<Placement> placed;
    if (uint32_t rc =
            Store(keySpec, {PairHalf(request, Member::Public), PairHalf(request, Member::Private)}, generate, placed))
        return rc;
    SetHandle(publicHandle, placed[0].object);
    SetHandle(privateHandle, placed[1].object);
    return SAR_OK;
}

BehavorConMass0::NewMember BehavorConMass0::PairHalf(const PairRequest& request, Member member) {
    auto make = [this, request, member](NewMembers& newMembers, const unsigned* files, CPkcsBase*& made) -> uint32_t {
        const bool rsa = request.rsa;
        const ULONG keySpec = request.keySpec, bits = request.bits;
        const bool isPublic = member == Member::Public;
        // The layout the attributes will have, with a stand-in key of the size asked for: the
        // card's generation puts in the real one.
        Struct_RSAPUBLICKEYBLOB rsaBlob;
        std::memset(&rsaBlob, 0x01, sizeof(rsaBlob));
        rsaBlob.BitLen = bits;
        Struct_ECCPUBLICKEYBLOB eccBlob;
        std::memset(&eccBlob, 0x01, sizeof(eccBlob));
        eccBlob.BitLen = 256;
        if (rsa && isPublic) {
            return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePubRSAMass0,
                              {mass0app::kTypeRSAPublic, keySpec != 0 ? kFlagsSigningPublic : 0,
                               PublicRSAValueLength(bits), static_cast<uint32_t>(bits / 8)},
                              [&](CObjectKeyPubRSAMass0* key) {
                                  TakeTemplate(key, request.publicTmpl);
                                  SetConAttributeRSA(key, m_container);
                                  CAttributeList* list = key->GetAttrList();
                                  list->InsertULONG(CKA_MODULUS_BITS, bits);
                                  DefaultFlag(list, request.publicTmpl, CKA_ENCRYPT, keySpec == 0);
                                  list->InsertBOOL(CKA_LOCAL, keySpec == 1);
                                  return static_cast<uint32_t>(key->Import(&rsaBlob));
                              });
        }
        if (rsa) {
            return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePrvRSAMass0,
                              {mass0app::kTypeRSAPrivate, kFlagsPrivate, PrivateRSAValueLength(bits),
                               static_cast<uint32_t>(bits / 8)},
                              [&](CObjectKeyPrvRSAMass0* key) {
                                  TakeTemplate(key, request.privateTmpl);
                                  SetConAttributeRSA(key, m_container);
                                  CAttributeList* list = key->GetAttrList();
                                  list->InsertULONG(CKA_MODULUS_BITS, bits);
                                  DefaultFlag(list, request.privateTmpl, CKA_DECRYPT, keySpec == 0);
                                  // A generated signing key never leaves the card (a template
                                  // asking otherwise is refused before the pair is made).
                                  if (keySpec == 1) list->InsertBOOL(CKA_EXTRACTABLE, 0);
                                  list->InsertBOOL(CKA_LOCAL, keySpec == 1);
                                  return static_cast<uint32_t>(key->Import(&rsaBlob));
                              });
        }
        if (isPublic) {
            return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePubECCMass0,
                              {mass0app::kTypeECCPublic, kFlagsPublicECC, 64, 0}, [&](CObjectKeyPubECCMass0* key) {
                                  TakeTemplate(key, request.publicTmpl);
                                  if (keySpec == 0)
                                      DefaultFlag(key->GetAttrList(), request.publicTmpl, CKA_ENCRYPT, true);
                                  SetConAttributeECC(key, m_container);
                                  return static_cast<uint32_t>(key->Import(&eccBlob));
                              });
        }
        return MakeMember(newMembers, files, made, &FactoryApplicationMass0Base::CreatePrvECCMass0,
                          {mass0app::kTypeECCPrivate, kFlagsPrivate, 32, 0}, [&](CObjectKeyPrvECCMass0* key) {
                              TakeTemplate(key, request.privateTmpl);
                              if (keySpec == 0) DefaultFlag(key->GetAttrList(), request.privateTmpl, CKA_DECRYPT, true);
                              SetConAttributeECC(key, m_container);
                              return uint32_t{SAR_OK};
                          });
    };
    return {member, 2, make, nullptr};
}

uint32_t BehavorConMass0::GenerateInto(const PairRequest& request, CPkcsBase* pub, CPkcsBase* prv) {
    PropertyMass0* pubProperty = Mass0Property(pub);
    PropertyMass0* prvProperty = Mass0Property(prv);
    if (!pubProperty || !prvProperty) return SAR_INVALIDPARAMERR;
    const uint16_t pubFile = pubProperty->ValueFileId(), prvFile = prvProperty->ValueFileId();
    if (request.rsa) {
        Struct_RSAPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof(blob));
        uint32_t rc = CRSAMass0Base::RSA_GenKeyPair(m_mass, request.bits, prvFile, pubFile, &blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPubRSAMass0*>(pub)->Import(&blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPrvRSAMass0*>(prv)->Import(&blob);
        return rc;
    }
    Struct_ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    uint32_t rc = CApduMgrMass0SM2::SM2_GenKeyPair(m_mass, prvFile, pubFile, &blob);
    if (rc == SAR_OK) rc = static_cast<CObjectKeyPubECCMass0*>(pub)->Import(&blob);
    return rc;
}

// Keys replaced in the room of the old ones, for a key whose directory has no room for new
// files beside them: a generated pair, an imported pair, or one imported key. Each new member
// stands in the files and record of the member of its slot; the old members must be the
// container's own, each new one of the old one's type and size, and its attribute content laid
// out as the old one's (so that it is written over the old one in place, and a content cut
// between blocks still reads, with the container's label). Else SAR_NO_ROOM, with nothing
// changed. Its steps:
//  1. the new identities written over the old ones in the attribute EFs, the private key's
//     first (held objects of the old members, here and in other processes, go stale);
//  2. the index records marked as being replaced (one command when they lie close enough, else
//     the private record first: its mark alone refuses every use of the pair);
//  3. the new values in the old key files (the card generates the pair, or the imported keys
//     are written), which the card deletes and makes anew in their own room;
//  4. the new attribute contents written over the old ones;
//  5. the marks cleared, the private record last (one command when it can).
// Cut before step 2: the old members, whole, under new identities. Cut after it: the container
// answers SAR_KEYNOTFOUNTERR for every use of a marked member until a generation or import into
// its slot runs these steps again.
uint32_t BehavorConMass0::StoreInPlace(ULONG keySpec, const std::vector<NewMember>& members, const Fill& fill,
                                       std::vector<Placement>& placed) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    placed.clear();
    struct Step {
        CPkcsBase* old;
        PropertyMass0* was;
        PropertyMass0* now;
        std::vector<unsigned char> content;
    };
    std::vector<Step> steps;
    for (const NewMember& m : members) {
        CPkcsBase* old = Current(keySpec, m.member);
        PropertyMass0* was = Mass0Property(old);
        if (m.files != 2 || !was || !was->stored || was->index >= kMass0ObjectIndexRecords || was->knownAttr.empty())
            return SAR_NO_ROOM;
        steps.push_back({old, was, nullptr, {}});
    }
    for (const Step& step : steps) {
        const uint32_t rc = step.old->Verify();
        if (rc == SAR_FILE_NOT_EXIST) return SAR_NO_ROOM;
        if (rc != SAR_OK) return rc;
    }

    // The new members stand in the old ones' records and files; nothing of theirs is deleted
    // should a step fail (the files are the old members').
    NewMembers newMembers(app, false);
    for (size_t i = 0; i < members.size(); ++i) {
        Step& step = steps[i];
        const unsigned files[2] = {step.was->AttrFileId(), step.was->ValueFileId()};
        CPkcsBase* object = nullptr;
        if (uint32_t rc = members[i].make(newMembers, files, object)) return rc;
        placed.push_back({members[i].member, object});
        step.now = Mass0Property(object);
        if (!step.now) return SAR_INVALIDPARAMERR;
        // The old key file takes a key of its own type and size only.
        if (step.now->ObjectType() != step.was->ObjectType() || step.now->ModulusLength() != step.was->ModulusLength())
            return SAR_NO_ROOM;
        std::memcpy(step.now->record, step.was->record, PropertyMass0::kRecordSize);
        step.now->SetBeingReplaced(false);
        step.now->index = step.was->index;
        if (uint32_t rc = GiveNewIdentity(*object->GetAttrList())) return rc;
        if (uint32_t rc = BuildStoredContent(object, step.content)) return rc;
        if (!SameLayoutMass0(step.content, step.was->knownAttr)) return SAR_NO_ROOM;
    }
    // The private key's record goes first where a step names one record after another.
    std::vector<size_t> privateFirst;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < members.size(); ++i) {
            if ((members[i].member == Member::Private) == (pass == 0)) privateFirst.push_back(i);
        }
    }

    // 1. New identities, the private key's first.
    for (size_t i : privateFirst) {
        const Step& step = steps[i];
        const size_t identity = IdentityRecordLengthMass0(step.content);
        if (identity == 0) return SAR_NO_ROOM;
        unsigned int size = 0;
        if (uint32_t rc = m_mass->SelectEF_AssertLen(step.now->AttrFileId(), size)) return rc;
        if (uint32_t rc = m_mass->BinaryWriteBlock(kMass0RecordHead, step.content.data() + kMass0RecordHead,
                                                   static_cast<unsigned>(identity - kMass0RecordHead), NORMAL))
            return rc;
    }
    // 2. Marks.
    std::vector<std::vector<unsigned char>> marked;
    std::vector<RecordWrite> marks;
    for (size_t i : privateFirst) {
        marked.emplace_back(steps[i].now->record, steps[i].now->record + PropertyMass0::kRecordSize);
        marked.back()[2] |= PropertyMass0::kBeingReplacedBit;
    }
    for (size_t k = 0; k < privateFirst.size(); ++k)
        marks.push_back({steps[privateFirst[k]].now->index, marked[k].data()});
    if (uint32_t rc = WriteRecords(marks)) return rc;
    // 3. The new values in the old key files.
    if (uint32_t rc = RunFill(members, fill, placed)) return rc;
    for (const Placement& m : placed) {
        CPkcsStorage* storage = m.object->GetStorage();
        if (storage && storage->saveValue) {
            if (uint32_t rc = storage->saveValue->SaveValue()) return rc;
        }
        if (uint32_t rc = ReadHostBlob(m.object)) return rc;
    }
    // 4. The new attribute contents.
    for (const Placement& m : placed) {
        PropertyMass0* now = Mass0Property(m.object);
        std::vector<unsigned char> content;
        if (uint32_t rc = BuildStoredContent(m.object, content)) return rc;
        unsigned int size = 0;
        if (content.size() == now->AttrLength()) {
            if (uint32_t rc = m_mass->SelectEF_AssertLen(now->AttrFileId(), size)) return rc;
            if (size != content.size()) return SAR_FAIL;
            if (uint32_t rc = m_mass->BinaryWrite(content, NORMAL)) return rc;
            now->knownAttr = content;
        } else {
            // The generated key laid out otherwise than the stand-in: the EF is made anew in its
            // own room (the record is still marked), the old member's EF deleted first.
            CPkcsStorage* storage = m.object->GetStorage();
            if (!storage || !storage->saveAttr) return SAR_INVALIDPARAMERR;
            (void)m_mass->DeleteEF(now->AttrFileId());
            if (uint32_t rc = storage->saveAttr->SaveAttr()) return rc;
        }
    }
    // 5. The marks cleared, the private record last: the members are usable from here on.
    std::vector<RecordWrite> clears;
    for (auto it = privateFirst.rbegin(); it != privateFirst.rend(); ++it)
        clears.push_back({steps[*it].now->index, steps[*it].now->record});
    if (uint32_t rc = WriteRecords(clears)) return rc;

    for (size_t i = 0; i < members.size(); ++i) {
        CPkcsBase* object = placed[i].object;
        PropertyMass0* now = steps[i].now;
        now->stored = true;
        SeenOnKeyMass0(now);
        switch (members[i].member) {
        case Member::Public: m_container->SetContainerPubKey(keySpec, object); break;
        case Member::Private: m_container->SetContainerPrvKey(keySpec, object); break;
        case Member::Certificate: m_container->SetContainerCert(keySpec, object); break;
        }
        // The old objects go stale (their identities are no longer on the key); their files are
        // the new members'.
        if (steps[i].old != object) m_container->DetachMember(steps[i].old);
    }
    newMembers.Keep();
    return SAR_OK;
}

uint32_t BehavorConMass0::WriteRecords(const std::vector<RecordWrite>& writes) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    if (writes.empty()) return SAR_OK;
    constexpr unsigned kSize = PropertyMass0::kRecordSize;
    unsigned low = kMass0ObjectIndexRecords, high = 0;
    for (const RecordWrite& w : writes) {
        low = std::min<unsigned>(low, w.index);
        high = std::max<unsigned>(high, w.index);
    }
    if (high >= kMass0ObjectIndexRecords) return SAR_INVALIDPARAMERR;
    if (high - low < kRecordsPerWrite) {
        std::vector<unsigned char> records;
        if (uint32_t rc = app->LoadObjIndex(records)) return rc;
        if (records.size() < (high + 1) * kSize) return SAR_FAIL;
        std::vector<unsigned char> block(records.begin() + low * kSize, records.begin() + (high + 1) * kSize);
        for (const RecordWrite& w : writes) std::memcpy(block.data() + (w.index - low) * kSize, w.record, kSize);
        if (uint32_t rc = app->SelectObjIndex()) return rc;
        return m_mass->BinaryWriteBlock(low * kSize, block.data(), static_cast<unsigned>(block.size()), NORMAL);
    }
    for (const RecordWrite& w : writes) {
        if (uint32_t rc = app->SelectObjIndex()) return rc;
        if (uint32_t rc = m_mass->BinaryWriteBlock(w.index * kSize, w.record, kSize, NORMAL)) return rc;
    }
    return SAR_OK;
}
