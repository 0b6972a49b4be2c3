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
    explicit NewMembers(CApplicationMass0Base* app) : m_app(app) {}
    ~NewMembers() {
        if (m_kept) return;
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            if (CPkcsStorage* storage = (*it)->GetStorage()) {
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
    CApplicationMass0Base* app = m_container->GetAppMass0();
    FactoryApplicationMass0Base* factory = app ? app->GetObjectFactory() : nullptr;
    if (!factory) return SAR_INVALIDHANDLEERR;
    unsigned files[4] = {};
    if (uint32_t rc = app->GetEmptyFileID(files, 4)) return rc;
    const uint16_t pubAttr = static_cast<uint16_t>(files[0]), pubFile = static_cast<uint16_t>(files[1]);
    const uint16_t prvAttr = static_cast<uint16_t>(files[2]), prvFile = static_cast<uint16_t>(files[3]);

    CBaseObjAppBase* pub = nullptr;
    CBaseObjAppBase* prv = nullptr;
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
    NewMembers members(app);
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

    TakeTemplate(pub, publicTmpl);
    TakeTemplate(prv, privateTmpl);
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

    uint32_t rc;
    if (rsa) {
        Struct_RSAPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof(blob));
        rc = CRSAMass0Base::RSA_GenKeyPair(m_mass, bits, prvFile, pubFile, &blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPubRSAMass0*>(pub)->Import(&blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPrvRSAMass0*>(prv)->Import(&blob);
    } else {
        Struct_ECCPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof(blob));
        rc = CApduMgrMass0SM2::SM2_GenKeyPair(m_mass, prvFile, pubFile, &blob);
        if (rc == SAR_OK) rc = static_cast<CObjectKeyPubECCMass0*>(pub)->Import(&blob);
    }
    if (rc == SAR_OK) rc = WriteFiles(prv);
    if (rc == SAR_OK) rc = WriteFiles(pub);
    if (rc == SAR_OK) rc = ReadHostBlob(prv);
    if (rc == SAR_OK) rc = Commit(keySpec, {{Slot::Public, pub}, {Slot::Private, prv}});
    if (rc != SAR_OK) return rc;
    members.Keep();
    SetHandle(privateHandle, prv);
    SetHandle(publicHandle, pub);
    return SAR_OK;
}
