#include "tokenh_lib/container/BehavorConMass0.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tokenh_lib/app/mass0/ApplicationMass0.h"
#include "tokenh_lib/app/mass0/FactoryApplicationMass0.h"
#include "tokenh_lib/container/ContainerMass0.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"
#include "tokenh_lib/mass0/RSAMass0Base.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "tokenh_lib/object/StorageMass0.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ByteReader.h"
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
    const uint8_t f[4] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                          static_cast<uint8_t>(flags >> 16), static_cast<uint8_t>(flags >> 24)};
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
        const size_t n = static_cast<size_t>(headA[4] | headA[5] << 8);
        if (!ra.skip(n) || !rb.skip(n)) return false;
    }
    return rb.empty();
}

uint16_t PublicRSAValueLength(ULONG bits) { return bits == 1024 ? 135 : 263; }
uint16_t PrivateRSAValueLength(ULONG bits) { return bits == 1024 ? 327 : 647; }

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

CPkcsBase* BehavorConMass0::Current(ULONG keySpec, Slot slot) const {
    switch (slot) {
    case Slot::Public: return m_container->getContainerPubKey(keySpec);
    case Slot::Private: return m_container->getContainerPrvKey(keySpec);
    case Slot::Certificate: break;
    }
    return m_container->getContainerCert(keySpec);
}

uint32_t BehavorConMass0::Commit(ULONG keySpec, const std::vector<Made>& made) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    struct Step {
        Made made;
        CPkcsBase* old;   // the member it replaces, null for none
        bool overwrites;  // the old member's record is still on the key and takes the new one
        PropertyMass0* property;
    };
    std::vector<Step> steps;
    for (const Made& m : made) {
        Step step{m, Current(keySpec, m.slot), false, Mass0Property(m.object)};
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
                if (uint32_t rc = step.made.object->GetStorage()->saveIndex->SaveIndexFile()) return rc;
            }
        }
    }

    for (const Step& step : steps) {
        step.property->stored = true;
        SeenOnKeyMass0(step.property);
        switch (step.made.slot) {
        case Slot::Public: m_container->SetContainerPubKey(keySpec, step.made.object); break;
        case Slot::Private: m_container->SetContainerPrvKey(keySpec, step.made.object); break;
        case Slot::Certificate: m_container->SetContainerCert(keySpec, step.made.object); break;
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

template <class T, class Fill>
uint32_t BehavorConMass0::MakeMember(NewMembers& members, CPkcsBase*& made, T* (FactoryApplicationMass0Base::*create)(),
                                     const RecordLayout& layout, Fill fill) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app || !app->GetObjectFactory()) return SAR_INVALIDHANDLEERR;
    unsigned files[2] = {};
    if (uint32_t rc = app->GetEmptyFileID(files, layout.files)) return rc;
    T* object = (app->GetObjectFactory()->*create)();
    if (!members.Adopt(object)) return SAR_MEMORYERR;
    Record(object->GetPropertyRecord(), layout.type, layout.flags, static_cast<uint16_t>(files[0]),
           static_cast<uint16_t>(files[1]), layout.valueLength, layout.modulusLength);
    made = object;
    if (uint32_t rc = fill(object)) return rc;
    if (uint32_t rc = WriteFiles(object)) return rc;
    return ReadHostBlob(object);
}

uint32_t BehavorConMass0::Store(ULONG keySpec, std::initializer_list<Part> parts, void** handle) {
    NewMembers members(m_container->GetAppMass0());
    std::vector<Made> made;
    for (const Part& part : parts) {
        CPkcsBase* object = nullptr;
        if (uint32_t rc = part.make(members, object)) return rc;
        made.push_back({part.slot, object});
    }
    CPkcsBase* first = made.empty() ? nullptr : made.front().object;
    // The records are placed in the order of the slots: public key, private key, certificate.
    std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.slot < b.slot; });
    if (uint32_t rc = Commit(keySpec, made)) return rc;
    members.Keep();
    if (first) SetHandle(handle, first);
    return SAR_OK;
}

uint32_t BehavorConMass0::ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    if (!tmpl->IsTokenObj()) return CKR_TEMPLATE_INCONSISTENT;
    auto make = [this, keySpec, tmpl](NewMembers& members, CPkcsBase*& made) {
        // The use number from the application as it is now: should another caller close it, the
        // make step finds no application and stops.
        const CApplicationMass0Base* app = m_container->GetAppMass0();
        const unsigned char use = CertificateUse(app ? app->GetAppName() : nullptr, keySpec);
        return MakeMember(members, made, &FactoryApplicationMass0Base::CreateCertMass0,
                          {mass0app::kTypeCertificate, 0, 1, 0, 0}, [tmpl, use](CObjectCertificateMass0* cert) {
                              CAttributeList* list = cert->GetAttrList();
                              list->Insert(*tmpl);
                              list->InsertBYTE(CKA_JAVA_MIDP_SECURITY_DOMAIN, &use, 1);
                              return uint32_t{SAR_OK};
                          });
    };
    return Store(keySpec, {{Slot::Certificate, make}}, handle);
}

BehavorConMass0::Part BehavorConMass0::RSAPublic(ULONG keySpec, const CAttributeList* tmpl) {
    return {Slot::Public, [this, keySpec, tmpl](NewMembers& members, CPkcsBase*& made) -> uint32_t {
                if (!tmpl) return SAR_INVALIDPARAMERR;
                if (!tmpl->HasAttribute(CKA_MODULUS_BITS) || !tmpl->HasAttribute(CKA_PUBLIC_EXPONENT))
                    return CKR_TEMPLATE_INCOMPLETE;
                const ULONG bits = tmpl->GetUlongAttr(CKA_MODULUS_BITS);
                const RecordLayout layout{mass0app::kTypeRSAPublic, keySpec != 0 ? kFlagsSigningPublic : 0, 2,
                                          PublicRSAValueLength(bits), static_cast<uint32_t>(bits / 8)};
                return MakeMember(members, made, &FactoryApplicationMass0Base::CreatePubRSAMass0, layout,
                                  [this, keySpec, tmpl](CObjectKeyPubRSAMass0* key) {
                                      TakeTemplate(key, tmpl);
                                      SetConAttributeRSA(key, m_container);
                                      CAttributeList* list = key->GetAttrList();
                                      list->InsertBOOL(CKA_ENCRYPT, keySpec == 0);
                                      list->InsertBOOL(CKA_LOCAL, keySpec == 1);
                                      return uint32_t{SAR_OK};
                                  });
            }};
}

BehavorConMass0::Part BehavorConMass0::RSAPrivate(ULONG keySpec, const CAttributeList* tmpl) {
    return {Slot::Private, [this, keySpec, tmpl](NewMembers& members, CPkcsBase*& made) -> uint32_t {
                if (!tmpl) return SAR_INVALIDPARAMERR;
                if (!tmpl->HasAttribute(CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCOMPLETE;
                const ULONG bits = tmpl->GetUlongAttr(CKA_MODULUS_BITS);
                const RecordLayout layout{mass0app::kTypeRSAPrivate, kFlagsPrivate, 2, PrivateRSAValueLength(bits),
                                          static_cast<uint32_t>(bits / 8)};
                return MakeMember(members, made, &FactoryApplicationMass0Base::CreatePrvRSAMass0, layout,
                                  [this, keySpec, tmpl](CObjectKeyPrvRSAMass0* key) {
                                      TakeTemplate(key, tmpl);
                                      SetConAttributeRSA(key, m_container);
                                      CAttributeList* list = key->GetAttrList();
                                      list->InsertBOOL(CKA_DECRYPT, keySpec == 0);
                                      list->InsertBOOL(CKA_LOCAL, keySpec == 1);
                                      if (uint32_t rc = key->ImportPrivateKey()) return rc;
                                      key->ClearPrvateAttr();
                                      return uint32_t{SAR_OK};
                                  });
            }};
}

BehavorConMass0::Part BehavorConMass0::EccPublic(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    return {Slot::Public, [this, keySpec, publicKey](NewMembers& members, CPkcsBase*& made) -> uint32_t {
                if (!publicKey) return SAR_INVALIDPARAMERR;
                return MakeMember(members, made, &FactoryApplicationMass0Base::CreatePubECCMass0,
                                  {mass0app::kTypeECCPublic, kFlagsPublicECC, 2, 64, 0},
                                  [this, keySpec, publicKey](CObjectKeyPubECCMass0* key) {
                                      CAttributeList* list = key->GetAttrList();
                                      list->InsertBOOL(CKA_TOKEN, 1);
                                      if (keySpec == 0) list->InsertBOOL(CKA_ENCRYPT, 1);
                                      SetConAttributeECC(key, m_container);
                                      return key->Import(publicKey);
                                  });
            }};
}

BehavorConMass0::Part BehavorConMass0::EccPrivate(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return {Slot::Private, [this, keySpec, privateKey](NewMembers& members, CPkcsBase*& made) -> uint32_t {
                if (!privateKey) return SAR_INVALIDPARAMERR;
                return MakeMember(members, made, &FactoryApplicationMass0Base::CreatePrvECCMass0,
                                  {mass0app::kTypeECCPrivate, kFlagsPrivate, 2, 32, 0},
                                  [this, keySpec, privateKey](CObjectKeyPrvECCMass0* key) {
                                      CAttributeList* list = key->GetAttrList();
                                      list->InsertBOOL(CKA_TOKEN, 1);
                                      if (keySpec == 0) list->InsertBOOL(CKA_DECRYPT, 1);
                                      SetConAttributeECC(key, m_container);
                                      return key->Import(privateKey);
                                  });
            }};
}

uint32_t BehavorConMass0::RSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    return Store(keySpec, {RSAPublic(keySpec, tmpl)}, handle);
}

uint32_t BehavorConMass0::RSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    return Store(keySpec, {RSAPrivate(keySpec, tmpl)}, handle);
}

uint32_t BehavorConMass0::ImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    return Store(keySpec, {EccPublic(keySpec, publicKey)}, nullptr);
}

uint32_t BehavorConMass0::ImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return Store(keySpec, {EccPrivate(keySpec, privateKey)}, nullptr);
}

uint32_t BehavorConMass0::RSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                           const Struct_RSAPUBLICKEYBLOB* publicKey) {
    CAttributeList prvTmpl, pubTmpl;
    if (uint32_t rc = RSAPrivateTemplate(privateKey, prvTmpl)) return rc;
    if (uint32_t rc = RSAPublicTemplate(publicKey, pubTmpl)) return rc;
    return Store(keySpec, {RSAPrivate(keySpec, &prvTmpl), RSAPublic(keySpec, &pubTmpl)}, nullptr);
}

uint32_t BehavorConMass0::ImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                           const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return Store(keySpec, {EccPrivate(keySpec, privateKey), EccPublic(keySpec, publicKey)}, nullptr);
}

uint32_t BehavorConMass0::GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    return GenKeyPair(true, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

uint32_t BehavorConMass0::GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                        const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    return GenKeyPair(false, keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
}

bool BehavorConMass0::PairBeingReplaced(ULONG keySpec) const {
    return CObjectContainerMass0::BeingReplaced(Current(keySpec, Slot::Private)) ||
           CObjectContainerMass0::BeingReplaced(Current(keySpec, Slot::Public));
}

uint32_t BehavorConMass0::GenKeyPair(bool rsa, ULONG keySpec, const CAttributeList* privateTmpl,
                                     const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle) {
    ULONG bits = 0;
    if (rsa) {
        if (privateTmpl && privateTmpl->HasAttribute(CKA_MODULUS_BITS))
            bits = privateTmpl->GetUlongAttr(CKA_MODULUS_BITS);
        else if (publicTmpl && publicTmpl->HasAttribute(CKA_MODULUS_BITS))
            bits = publicTmpl->GetUlongAttr(CKA_MODULUS_BITS);
        else
            return CKR_TEMPLATE_INCOMPLETE;
    }
    const PairRequest request{rsa, keySpec, bits, privateTmpl, publicTmpl, privateHandle, publicHandle};
    // A replacement in place cut short is finished the same way, whatever room there is now.
    if (PairBeingReplaced(keySpec)) return GenKeyPairInPlace(request);
    const uint32_t rc = GenKeyPairNew(request);
    // No room for the new files beside the old pair (they are deleted again): the new pair takes
    // the old pair's room, when it fits there.
    if (rc != SAR_NO_ROOM || !Current(keySpec, Slot::Private) || !Current(keySpec, Slot::Public)) return rc;
    return GenKeyPairInPlace(request);
}

uint32_t BehavorConMass0::MakePair(const PairRequest& request, const uint16_t files[4], NewMembers& members,
                                   CBaseObjAppBase*& pub, CBaseObjAppBase*& prv) {
    const bool rsa = request.rsa;
    const ULONG keySpec = request.keySpec, bits = request.bits;
    CApplicationMass0Base* app = m_container->GetAppMass0();
    FactoryApplicationMass0Base* factory = app ? app->GetObjectFactory() : nullptr;
    if (!factory) return SAR_INVALIDHANDLEERR;
    const uint16_t pubAttr = files[0], pubFile = files[1], prvAttr = files[2], prvFile = files[3];
    pub = nullptr;
    prv = nullptr;
    if (rsa) {
        CObjectKeyPubRSAMass0* p = factory->CreatePubRSAMass0();
        if (p)
            Record(p->GetPropertyRecord(), mass0app::kTypeRSAPublic, keySpec != 0 ? kFlagsSigningPublic : 0, pubAttr,
                   pubFile, PublicRSAValueLength(bits), bits / 8);
        pub = p;
    } else {
        CObjectKeyPubECCMass0* p = factory->CreatePubECCMass0();
        if (p) Record(p->GetPropertyRecord(), mass0app::kTypeECCPublic, kFlagsPublicECC, pubAttr, pubFile, 64, 0);
        pub = p;
    }
    const bool havePub = members.Adopt(pub);
    if (rsa) {
        CObjectKeyPrvRSAMass0* p = factory->CreatePrvRSAMass0();
        if (p)
            Record(p->GetPropertyRecord(), mass0app::kTypeRSAPrivate, kFlagsPrivate, prvAttr, prvFile,
                   PrivateRSAValueLength(bits), bits / 8);
        prv = p;
    } else {
        CObjectKeyPrvECCMass0* p = factory->CreatePrvECCMass0();
        if (p) Record(p->GetPropertyRecord(), mass0app::kTypeECCPrivate, kFlagsPrivate, prvAttr, prvFile, 32, 0);
        prv = p;
    }
    const bool havePrv = members.Adopt(prv);
    if (!havePub || !havePrv) return SAR_MEMORYERR;

    TakeTemplate(pub, request.publicTmpl);
    TakeTemplate(prv, request.privateTmpl);
    CAttributeList* pubList = pub->GetAttrList();
    CAttributeList* prvList = prv->GetAttrList();
    if (rsa) {
        SetConAttributeRSA(pub, m_container);
        SetConAttributeRSA(prv, m_container);
        pubList->InsertULONG(CKA_MODULUS_BITS, bits);
        prvList->InsertULONG(CKA_MODULUS_BITS, bits);
        pubList->InsertBOOL(CKA_ENCRYPT, keySpec == 0);
        prvList->InsertBOOL(CKA_DECRYPT, keySpec == 0);
        if (keySpec == 1) prvList->InsertBOOL(CKA_EXTRACTABLE, 0);
        pubList->InsertBOOL(CKA_LOCAL, keySpec == 1);
        prvList->InsertBOOL(CKA_LOCAL, keySpec == 1);
    } else {
        if (keySpec == 0) {
            pubList->InsertBOOL(CKA_ENCRYPT, 1);
            prvList->InsertBOOL(CKA_DECRYPT, 1);
        }
        SetConAttributeECC(pub, m_container);
        SetConAttributeECC(prv, m_container);
    }
    return SAR_OK;
}

uint32_t BehavorConMass0::GenerateInto(const PairRequest& request, CBaseObjAppBase* pub, CBaseObjAppBase* prv) {
    const uint16_t pubFile = Mass0Property(pub)->ValueFileId(), prvFile = Mass0Property(prv)->ValueFileId();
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

uint32_t BehavorConMass0::GenKeyPairNew(const PairRequest& request) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    unsigned ids[4] = {};
    if (uint32_t rc = app->GetEmptyFileID(ids, 4)) return rc;
    const uint16_t files[4] = {static_cast<uint16_t>(ids[0]), static_cast<uint16_t>(ids[1]),
                               static_cast<uint16_t>(ids[2]), static_cast<uint16_t>(ids[3])};
    NewMembers members(app);
    CBaseObjAppBase* pub = nullptr;
    CBaseObjAppBase* prv = nullptr;
    uint32_t rc = MakePair(request, files, members, pub, prv);
    if (rc == SAR_OK) rc = GenerateInto(request, pub, prv);
    if (rc == SAR_OK) rc = WriteFiles(prv);
    if (rc == SAR_OK) rc = WriteFiles(pub);
    if (rc == SAR_OK) rc = ReadHostBlob(prv);
    if (rc == SAR_OK) rc = Commit(request.keySpec, {{Slot::Public, pub}, {Slot::Private, prv}});
    if (rc != SAR_OK) return rc;
    members.Keep();
    SetHandle(request.privateHandle, prv);
    SetHandle(request.publicHandle, pub);
    return SAR_OK;
}

// The replacement of a pair in the room of the old one, for a key whose directory has no room
// for new files beside it. It needs the old pair to be the container's own, of the same
// algorithm and size, and the new attribute contents laid out as the old ones (so that each is
// written over the old one in place, and a content cut between blocks still reads, with the
// container's label). Else SAR_NO_ROOM, with nothing changed. Its steps:
//  1. the new identities written over the old ones in the two attribute EFs, the private key's
//     first (held objects of the old pair, here and in other processes, go stale);
//  2. both index records marked as being replaced (one command when they lie close enough, else
//     the private record first: its mark alone refuses every use of the pair);
//  3. the pair generated into the old key files;
//  4. the new attribute contents written over the old ones;
//  5. the marks cleared, the private record last (one command when it can).
// Cut before step 2: the old pair, whole, under new identities. Cut after it: the container
// answers SAR_KEYNOTFOUNTERR for every use of the pair until a generation into it runs these
// steps again.
uint32_t BehavorConMass0::GenKeyPairInPlace(const PairRequest& request) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    CPkcsBase* oldPub = Current(request.keySpec, Slot::Public);
    CPkcsBase* oldPrv = Current(request.keySpec, Slot::Private);
    PropertyMass0* pubWas = Mass0Property(oldPub);
    PropertyMass0* prvWas = Mass0Property(oldPrv);
    const uint8_t pubType = request.rsa ? mass0app::kTypeRSAPublic : mass0app::kTypeECCPublic;
    const uint8_t prvType = request.rsa ? mass0app::kTypeRSAPrivate : mass0app::kTypeECCPrivate;
    for (const PropertyMass0* was : {pubWas, prvWas}) {
        if (!was || !was->stored || was->index >= kMass0ObjectIndexRecords || was->knownAttr.empty())
            return SAR_NO_ROOM;
        if (request.rsa && was->ModulusLength() != request.bits / 8) return SAR_NO_ROOM;
    }
    if (pubWas->ObjectType() != pubType || prvWas->ObjectType() != prvType) return SAR_NO_ROOM;
    for (CPkcsBase* old : {oldPub, oldPrv}) {
        const uint32_t rc = old->Verify();
        if (rc == SAR_FILE_NOT_EXIST) return SAR_NO_ROOM;
        if (rc != SAR_OK) return rc;
    }

    // The new members stand in the old ones' records and files; nothing of theirs is deleted
    // should a step fail (the files are the old pair's).
    NewMembers members(app, false);
    const uint16_t files[4] = {pubWas->AttrFileId(), pubWas->ValueFileId(), prvWas->AttrFileId(),
                               prvWas->ValueFileId()};
    CBaseObjAppBase* pub = nullptr;
    CBaseObjAppBase* prv = nullptr;
    if (uint32_t rc = MakePair(request, files, members, pub, prv)) return rc;
    PropertyMass0* pubNow = Mass0Property(pub);
    PropertyMass0* prvNow = Mass0Property(prv);
    if (!pubNow || !prvNow) return SAR_INVALIDPARAMERR;
    for (auto pair : {std::make_pair(pubNow, pubWas), std::make_pair(prvNow, prvWas)}) {
        std::memcpy(pair.first->record, pair.second->record, PropertyMass0::kRecordSize);
        pair.first->SetBeingReplaced(false);
        pair.first->index = pair.second->index;
    }
    if (uint32_t rc = GiveNewIdentity(*pub->GetAttrList())) return rc;
    if (uint32_t rc = GiveNewIdentity(*prv->GetAttrList())) return rc;
    // The layout the contents will have, with a stand-in key of the size asked for.
    if (request.rsa) {
        Struct_RSAPUBLICKEYBLOB blob;
        std::memset(&blob, 0x01, sizeof(blob));
        blob.BitLen = request.bits;
        if (uint32_t rc = static_cast<CObjectKeyPubRSAMass0*>(pub)->Import(&blob)) return rc;
        if (uint32_t rc = static_cast<CObjectKeyPrvRSAMass0*>(prv)->Import(&blob)) return rc;
    } else {
        Struct_ECCPUBLICKEYBLOB blob;
        std::memset(&blob, 0x01, sizeof(blob));
        blob.BitLen = 256;
        if (uint32_t rc = static_cast<CObjectKeyPubECCMass0*>(pub)->Import(&blob)) return rc;
    }
    std::vector<unsigned char> pubContent, prvContent;
    if (uint32_t rc = BuildStoredContent(pub, pubContent)) return rc;
    if (uint32_t rc = BuildStoredContent(prv, prvContent)) return rc;
    if (!SameLayoutMass0(pubContent, pubWas->knownAttr) || !SameLayoutMass0(prvContent, prvWas->knownAttr))
        return SAR_NO_ROOM;

    // 1. New identities, the private key's first.
    for (auto pair : {std::make_pair(prvNow, &prvContent), std::make_pair(pubNow, &pubContent)}) {
        const size_t identity = IdentityRecordLengthMass0(*pair.second);
        if (identity == 0) return SAR_NO_ROOM;
        unsigned int size = 0;
        if (uint32_t rc = m_mass->SelectEF_AssertLen(pair.first->AttrFileId(), size)) return rc;
        if (uint32_t rc = m_mass->BinaryWriteBlock(kMass0RecordHead, pair.second->data() + kMass0RecordHead,
                                                   static_cast<unsigned>(identity - kMass0RecordHead), NORMAL))
            return rc;
    }
    // 2. Marks.
    unsigned char marked[2][PropertyMass0::kRecordSize];
    std::memcpy(marked[0], prvNow->record, PropertyMass0::kRecordSize);
    std::memcpy(marked[1], pubNow->record, PropertyMass0::kRecordSize);
    marked[0][2] |= PropertyMass0::kBeingReplacedBit;
    marked[1][2] |= PropertyMass0::kBeingReplacedBit;
    if (uint32_t rc = WriteRecords(prvNow->index, marked[0], pubNow->index, marked[1])) return rc;
    // 3. The new pair in the old key files.
    if (uint32_t rc = GenerateInto(request, pub, prv)) return rc;
    for (CBaseObjAppBase* key : {pub, prv}) {
        CPkcsStorage* storage = key->GetStorage();
        if (storage && storage->saveValue) {
            if (uint32_t rc = storage->saveValue->SaveValue()) return rc;
        }
    }
    if (uint32_t rc = ReadHostBlob(prv)) return rc;
    // 4. The new attribute contents.
    for (CBaseObjAppBase* key : {pub, prv}) {
        PropertyMass0* now = Mass0Property(key);
        std::vector<unsigned char> content;
        if (uint32_t rc = BuildStoredContent(key, content)) return rc;
        unsigned int size = 0;
        if (content.size() == now->AttrLength()) {
            if (uint32_t rc = m_mass->SelectEF_AssertLen(now->AttrFileId(), size)) return rc;
            if (size != content.size()) return SAR_FAIL;
            if (uint32_t rc = m_mass->BinaryWrite(content, NORMAL)) return rc;
            now->knownAttr = content;
        } else {
            // The real key laid out otherwise than the stand-in: the EF is made anew in its own
            // room (the record is still marked).
            CPkcsStorage* storage = key->GetStorage();
            if (!storage || !storage->saveAttr) return SAR_INVALIDPARAMERR;
            if (uint32_t rc = storage->saveAttr->SaveAttr()) return rc;
        }
    }
    // 5. The marks cleared: the pair is usable from here on.
    if (uint32_t rc = WriteRecords(pubNow->index, pubNow->record, prvNow->index, prvNow->record)) return rc;

    for (auto pair : {std::make_pair(Slot::Public, pub), std::make_pair(Slot::Private, prv)}) {
        PropertyMass0* now = Mass0Property(pair.second);
        now->stored = true;
        SeenOnKeyMass0(now);
        CPkcsBase* old = Current(request.keySpec, pair.first);
        if (pair.first == Slot::Public)
            m_container->SetContainerPubKey(request.keySpec, pair.second);
        else
            m_container->SetContainerPrvKey(request.keySpec, pair.second);
        // The old objects go stale (their identities are no longer on the key); their files are
        // the new pair's.
        if (old && old != pair.second) m_container->DetachMember(old);
    }
    members.Keep();
    SetHandle(request.privateHandle, prv);
    SetHandle(request.publicHandle, pub);
    return SAR_OK;
}

uint32_t BehavorConMass0::WriteRecords(uint8_t firstIndex, const unsigned char* first, uint8_t secondIndex,
                                       const unsigned char* second) {
    CApplicationMass0Base* app = m_container->GetAppMass0();
    if (!app) return SAR_INVALIDHANDLEERR;
    constexpr unsigned kSize = PropertyMass0::kRecordSize;
    const unsigned low = std::min(firstIndex, secondIndex), high = std::max(firstIndex, secondIndex);
    if (high >= kMass0ObjectIndexRecords) return SAR_INVALIDPARAMERR;
    if (high - low < kRecordsPerWrite) {
        std::vector<unsigned char> records;
        if (uint32_t rc = app->LoadObjIndex(records)) return rc;
        if (records.size() < (high + 1) * kSize) return SAR_FAIL;
        std::vector<unsigned char> block(records.begin() + low * kSize, records.begin() + (high + 1) * kSize);
        std::memcpy(block.data() + (firstIndex - low) * kSize, first, kSize);
        std::memcpy(block.data() + (secondIndex - low) * kSize, second, kSize);
        if (uint32_t rc = app->SelectObjIndex()) return rc;
        return m_mass->BinaryWriteBlock(low * kSize, block.data(), static_cast<unsigned>(block.size()), NORMAL);
    }
    for (auto record : {std::make_pair(firstIndex, first), std::make_pair(secondIndex, second)}) {
        if (uint32_t rc = app->SelectObjIndex()) return rc;
        if (uint32_t rc = m_mass->BinaryWriteBlock(record.first * kSize, record.second, kSize, NORMAL)) return rc;
    }
    return SAR_OK;
}
