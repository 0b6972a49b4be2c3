#include "tokenh_lib/mass0/ApplicationMass0.h"

#include <algorithm>
#include <cstring>

#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/ApduMass0ZQW.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass0/FactoryApplicationMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/mass0/StorageMass0.h"
#include "tokenh_lib/mass0/UKeyMass0.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"
#include "util/Endian.h"
#include "util/ErrorCodes.h"
#include "util/InfoLog.h"

const char mass0app::kVirtualContainerName[] = "CTAS0002        ";

namespace {

constexpr char kDefaultName[] = "Default";

// Live objects of the registry for which `pick` holds, each with a reference added, in list
// order (the registry's walk); the caller lets them go with ReleaseAll.
template <class Pick>
std::vector<CBaseObject*> Collect(Pick pick) {
    std::vector<CObjectRef<CBaseObject>> held = CBaseObject::CollectHeld<CBaseObject>(pick);
    std::vector<CBaseObject*> chosen;
    chosen.reserve(held.size());
    for (CObjectRef<CBaseObject>& obj : held) chosen.push_back(obj.release());
    return chosen;
}

void ReleaseAll(const std::vector<CBaseObject*>& objects) {
    for (CBaseObject* obj : objects) obj->Release();
}

// The location record of an application-bound object of `app`, or null.
PropertyMass0* PropertyOf(CBaseObject* obj, const CApplicationBase* app) {
    auto* bound = dynamic_cast<CBaseObjAppBase*>(obj);
    if (!bound || bound->GetApp() != app) return nullptr;
    PropertyMass0* property = nullptr;
    try {
        property = dynamic_cast<PropertyMass0*>(bound->GetProperty());
    } catch (...) {
        // Objects without a location record signal it; they claim nothing.
    }
    return property;
}

// The container name a label implies: the text before the first '&', or else at most its first
// 16 characters.
std::string ImpliedName(const std::vector<unsigned char>& label) {
    std::string text(label.begin(), label.end());
    const size_t amp = text.find('&');
    if (amp != std::string::npos) return text.substr(0, amp);
    return text.substr(0, 16);
}

bool IsLabelledMember(CBaseObject* obj) {
    return dynamic_cast<CObjectKeyPubECCMass0*>(obj) || dynamic_cast<CObjectKeyPrvECCMass0*>(obj) ||
           dynamic_cast<CObjectKeyPubRSAMass0*>(obj) || dynamic_cast<CObjectKeyPrvRSAMass0*>(obj) ||
           dynamic_cast<CObjectCertificateMass0*>(obj);
}

}  // namespace

CApplicationMass0Base::CApplicationMass0Base() { SetObjectName("ApplicationMass0"); }

CApplicationMass0Base::~CApplicationMass0Base() = default;

uint32_t CApplicationMass0Base::GetObjectType() const { return pkcsobj::kMass0Application; }

uint32_t CApplicationMass0Base::GetDeviceRight() const {
    const uint32_t right = m_deviceRight.load();
    CUKeyBase* device = GetUKey();
    if (right == 0 || !device) return right;
    return device->SecurityStateEnds() == m_rightSetAt.load() ? right : 0;
}

void CApplicationMass0Base::SetDeviceRight(uint32_t right) {
    CUKeyBase* device = GetUKey();
    m_rightSetAt.store(device ? device->SecurityStateEnds() : 0);
    m_deviceRight.store(right);
}

void CApplicationMass0Base::SetAppName(const char* name) {
    std::memset(m_name, 0, sizeof(m_name));
    if (!name) name = "";
    const size_t n = std::strlen(name);
    m_nameTooLong = n >= sizeof(m_name);
    std::memcpy(m_name, name, std::min(n, sizeof(m_name) - 1));
}

bool CApplicationMass0Base::IsDefault() const { return !m_nameTooLong && std::strcmp(m_name, kDefaultName) == 0; }

void CApplicationMass0Base::SetObjectFactory(FactoryApplicationMass0Base* factory) { m_factory.reset(factory); }

CBaseObjAppBase* CApplicationMass0Base::AdoptRecord(size_t i, const unsigned char* record, bool& made) {
    made = true;
    if (!m_factory || record[1] != 0x01) return nullptr;
    CBaseObjAppBase* object = nullptr;
    PropertyMass0* property = nullptr;
    const uint8_t type = record[0];
    switch (type) {
    case mass0app::kTypeContainer: {
        CObjectContainerMass0* c = m_factory->CreateContainer();
        if (c) property = c->GetPropertyRecord();
        object = c;
        break;
    }
    case mass0app::kTypeCertificate: {
        CObjectCertificateMass0* c = m_factory->CreateCertMass0();
        if (c) property = c->GetPropertyRecord();
        object = c;
        break;
    }
    case mass0app::kTypeRSAPublic: {
        CObjectKeyPubRSAMass0* k = m_factory->CreatePubRSAMass0();
        if (k) property = k->GetPropertyRecord();
        object = k;
        break;
    }
    case mass0app::kTypeRSAPrivate: {
        CObjectKeyPrvRSAMass0* k = m_factory->CreatePrvRSAMass0();
        if (k) property = k->GetPropertyRecord();
        object = k;
        break;
    }
    case mass0app::kTypeECCPublic: {
        CObjectKeyPubECCMass0* k = m_factory->CreatePubECCMass0();
        if (k) property = k->GetPropertyRecord();
        object = k;
        break;
    }
    case mass0app::kTypeECCPrivate: {
        CObjectKeyPrvECCMass0* k = m_factory->CreatePrvECCMass0();
        if (k) property = k->GetPropertyRecord();
        object = k;
        break;
    }
    default: return nullptr;
    }
    if (!object) {
        made = false;
        return nullptr;
    }
    if (property) {
        std::memcpy(property->record, record, PropertyMass0::kRecordSize);
        property->index = static_cast<uint8_t>(i);
        property->stored = true;
        SeenOnKeyMass0(property);
    }
    HoldReference(object);
    if (type == mass0app::kTypeRSAPublic || type == mass0app::kTypeRSAPrivate) {
        if (CAttributeList* list = object->GetAttrList())
            list->InsertULONG(CKA_MODULUS_BITS, (property ? property->ModulusLength() : 0) * 8);
    }
    return object;
}

uint32_t CApplicationMass0Base::LoadAdopted(CBaseObjAppBase* object, uint8_t type, bool privateKeysToo) {
    // Private keys are loaded once the user PIN is verified (their records need it).
    const bool privateKey = type == mass0app::kTypeRSAPrivate || type == mass0app::kTypeECCPrivate;
    if (privateKey && !privateKeysToo) return SAR_OK;
    const uint32_t rc = object->Load();
    if (rc == SAR_OK) return SAR_OK;
    // An object the key could not be asked for is not missing: the caller fails instead of
    // leaving it out (a container left out would be "not found", and made again).
    if (IsTransferFailure(rc)) return rc;
    // A key of a pair being replaced in place is held whatever its key file holds now: its
    // container finds it to finish the replacement or to be deleted, and refuses every use of it.
    PropertyMass0* property = PropertyOf(object, this);
    if (property && property->BeingReplaced()) return SAR_OK;
    DropReference(object);
    return SAR_OK;
}

uint32_t CApplicationMass0Base::LoadObj() {
    std::vector<unsigned char> records;
    if (uint32_t rc = LoadObjIndex(records)) return rc;
    if (!m_factory) return SAR_OK;
    const size_t count = std::min<size_t>(records.size() / PropertyMass0::kRecordSize, kMass0ObjectIndexRecords);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* record = records.data() + i * PropertyMass0::kRecordSize;
        bool made = true;
        CBaseObjAppBase* object = AdoptRecord(i, record, made);
        if (!made) return SAR_MEMORYERR;
        if (!object) continue;
        if (uint32_t rc = LoadAdopted(object, record[0], false)) return rc;
    }
    return SAR_OK;
}

uint32_t CApplicationMass0Base::SyncObjects(const std::vector<unsigned char>* given, bool* changed,
                                            const std::function<bool(const CBaseObjAppBase*)>& checkContent) {
    if (changed) *changed = false;
    std::vector<unsigned char> read;
    if (!given) {
        if (uint32_t rc = LoadObjIndex(read)) return rc;
        given = &read;
    }
    const std::vector<unsigned char>& records = *given;
    const size_t count = std::min<size_t>(records.size() / PropertyMass0::kRecordSize, kMass0ObjectIndexRecords);
    auto recordAt = [&](size_t i) -> const unsigned char* {
        return i < count ? records.data() + i * PropertyMass0::kRecordSize : nullptr;
    };
    // The stored objects held now: each is still on the key, or stale.
    std::vector<CBaseObject*> held = Collect([this](CBaseObject* obj) {
        PropertyMass0* p = PropertyOf(obj, this);
        return p && p->stored && p->index != PropertyMass0::kNoIndex;
    });
    std::vector<bool> claimed(count, false);
    std::vector<CBaseObjAppBase*> stale;
    uint32_t unread = SAR_OK;
    for (CBaseObject* obj : held) {
        auto* bound = static_cast<CBaseObjAppBase*>(obj);
        PropertyMass0* p = PropertyOf(obj, this);
        const unsigned char* record = recordAt(p->index);
        bool same = record && record[1] == 0x01 && std::memcmp(record, p->record, PropertyMass0::kRecordSize) == 0 &&
                    !claimed[p->index];
        const bool content = checkContent ? checkContent(bound) : dynamic_cast<CObjectContainerMass0*>(obj) != nullptr;
        if (same && content && p->seenInHold != LockHold()) {
            const uint32_t rc = CheckAttrContentMass0(p, GetApduMass0());
            if (rc == SAR_FILE_NOT_EXIST)
                same = false;
            else if (rc != SAR_OK && unread == SAR_OK)
                unread = rc;
        }
        if (same) {
            claimed[p->index] = true;
            if (content) SeenOnKeyMass0(p);
        } else {
            stale.push_back(bound);
        }
    }
    if (unread != SAR_OK) {
        // What the key holds could not be read: nothing is let go or made on a guess.
        ReleaseAll(held);
        return unread;
    }
    for (CBaseObjAppBase* obj : stale) ForgetObject(obj);
    ReleaseAll(held);
    if (changed && !stale.empty()) *changed = true;
    // Records in use that nothing holds: stored by another caller since.
    const bool loggedIn = GetDeviceRight() == 2;
    for (size_t i = 0; i < count; ++i) {
        if (claimed[i]) continue;
        const unsigned char* record = recordAt(i);
        bool made = true;
        CBaseObjAppBase* object = AdoptRecord(i, record, made);
        if (!made) return SAR_MEMORYERR;
        if (!object) continue;
        if (changed) *changed = true;
        if (uint32_t rc = LoadAdopted(object, record[0], loggedIn)) return rc;
    }
    return SAR_OK;
}

uint32_t CApplicationMass0Base::LoadPrvObj() {
    std::vector<CBaseObject*> keys = Collect([this](CBaseObject* obj) {
        auto* bound = dynamic_cast<CBaseObjAppBase*>(obj);
        if (!bound || bound->GetApp() != this) return false;
        const uint32_t type = bound->GetObjectType();
        return type == pkcsobj::kECCPrivateKey || type == pkcsobj::kRSAPrivateKey;
    });
    uint32_t transfer = SAR_OK;
    for (CBaseObject* obj : keys) {
        auto* key = static_cast<CBaseObjAppBase*>(obj);
        // A key let go of as stale (a caller may still hold its handle) reads nothing: its record
        // may name another object's files by now.
        if (!HoldsReference(key)) continue;
        const uint32_t rc = key->Load();
        if (rc == SAR_OK) continue;
        PropertyMass0* property = PropertyOf(key, this);
        TOKEN_LOG_INFO << "private key of index record " << (property ? static_cast<int>(property->index) : -1)
                       << " not loaded, ret = 0x" << tokenlog::Hex(rc);
        // Nothing was read: the key stays as before the log-in and loads at the next one.
        if (IsTransferFailure(rc)) {
            if (transfer == SAR_OK) transfer = rc;
            continue;
        }
        // Held as LoadAdopted holds it: no use takes it (CObjectContainerMass0::CheckInUse).
        if (property && property->BeingReplaced()) continue;
        // What the key gave does not load (its attributes may be half read): no container may
        // take it for a key, also one that found it at an earlier log-in.
        std::vector<CBaseObject*> holders = Collect([this](CBaseObject* o) {
            auto* c = dynamic_cast<CObjectContainerMass0*>(o);
            return c && c->GetApp() == this;
        });
        for (CBaseObject* c : holders) static_cast<CObjectContainerMass0*>(c)->DetachMember(key);
        ReleaseAll(holders);
        DropReference(key);
    }
    ReleaseAll(keys);
    return transfer;
}

uint32_t CApplicationMass0Base::CheckIndex(unsigned index) {
    std::vector<CBaseObject*> found = Collect([this, index](CBaseObject* obj) {
        PropertyMass0* p = PropertyOf(obj, this);
        return p && p->index != PropertyMass0::kNoIndex && p->index == index;
    });
    const bool used = !found.empty();
    ReleaseAll(found);
    return used ? SAR_OK : SAR_FAIL;
}

uint32_t CApplicationMass0Base::CheckFileID(unsigned id) {
    std::vector<CBaseObject*> found = Collect([this, id](CBaseObject* obj) {
        PropertyMass0* p = PropertyOf(obj, this);
        return p && (p->AttrFileId() == id || p->ValueFileId() == id);
    });
    const bool used = !found.empty();
    ReleaseAll(found);
    return used ? SAR_OK : SAR_FAIL;
}

uint32_t CApplicationMass0Base::RecordsInUse(std::vector<bool>& taken, std::vector<uint16_t>& files) {
    std::vector<unsigned char> records;
    if (uint32_t rc = LoadObjIndex(records)) return rc;
    const size_t count = std::min<size_t>(records.size() / PropertyMass0::kRecordSize, kMass0ObjectIndexRecords);
    taken.assign(count, false);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* r = records.data() + i * PropertyMass0::kRecordSize;
        // A record in use holds an object even when it was not loaded (its type unknown here,
        // its load failed, or a private key not yet visible): it is never handed out again.
        if (r[1] != 0x01) continue;
        taken[i] = true;
        // The attribute and value files' identifiers, little-endian, at bytes 6 and 8.
        files.insert(files.end(), {LoadLE16(r + 6), LoadLE16(r + 8)});
    }
    return SAR_OK;
}

uint32_t CApplicationMass0Base::GetEmptyIndex(unsigned* values, int count) {
    if (!values || count < 0) return SAR_INVALIDPARAMERR;
    std::vector<bool> taken;
    std::vector<uint16_t> files;
    if (uint32_t rc = RecordsInUse(taken, files)) return rc;
    int found = 0;
    for (unsigned i = 0; i < taken.size() && found < count; ++i) {
        if (taken[i] || CheckIndex(i) == SAR_OK) continue;
        values[found++] = i;
    }
    return found == count ? SAR_OK : SAR_NO_ROOM;
}

uint32_t CApplicationMass0Base::FreeIndexRecords(std::vector<unsigned>& free, std::vector<unsigned char>& records) {
    free.clear();
    if (uint32_t rc = LoadObjIndex(records)) return rc;
    const size_t count = std::min<size_t>(records.size() / PropertyMass0::kRecordSize, kMass0ObjectIndexRecords);
    for (unsigned i = 0; i < count; ++i) {
        if (records[i * PropertyMass0::kRecordSize + 1] == 0x01 || CheckIndex(i) == SAR_OK) continue;
        free.push_back(i);
    }
    return SAR_OK;
}

uint32_t CApplicationMass0Base::GetEmptyFileID(unsigned* values, int count) {
    if (!values || count < 0) return SAR_INVALIDPARAMERR;
    std::vector<bool> taken;
    std::vector<uint16_t> files;
    if (uint32_t rc = RecordsInUse(taken, files)) return rc;
    CApduMass0Base* mass = GetApduMass0();
    if (!mass) return SAR_INVALIDPARAMERR;
    int found = 0;
    for (unsigned id = mass0app::kFirstObjectFile; id < mass0app::kObjectFileLimit && found < count; ++id) {
        if (std::find(files.begin(), files.end(), id) != files.end() || CheckFileID(id) == SAR_OK) continue;
        // No object names the identifier; a file someone else put there and the caller may not
        // delete keeps it (the index read above left the application's DF current).
        bool taken = false;
        if (uint32_t rc = mass->ClearForNewEF(static_cast<uint16_t>(id), &taken)) return rc;
        if (taken) continue;
        values[found++] = id;
    }
    return found == count ? SAR_OK : SAR_NO_ROOM;
}

std::vector<std::string> CApplicationMass0Base::ImpliedContainerNames() {
    std::vector<CBaseObject*> members = Collect([this](CBaseObject* obj) {
        auto* bound = dynamic_cast<CBaseObjAppBase*>(obj);
        return bound && bound->GetApp() == this && IsLabelledMember(obj);
    });
    std::vector<std::string> names;
    for (CBaseObject* obj : members) {
        if (!HoldsReference(obj)) continue;  // let go of as stale
        CAttributeList* list = dynamic_cast<CBaseObjAppBase*>(obj)->GetAttrList();
        std::vector<unsigned char> label;
        if (!list || !list->GetValue(CKA_LABEL, label)) continue;
        std::string name = ImpliedName(label);
        if (name.empty()) continue;
        // Only neighbours fold: equal names further apart stay, as the object list has them.
        if (!names.empty() && names.back() == name) continue;
        names.push_back(name);
    }
    ReleaseAll(members);
    return names;
}

void CApplicationMass0Base::ContainerAdjust() {
    if (!IsDefault() || !m_factory) return;
    for (const std::string& name : ImpliedContainerNames()) {
        // Containers are compared by exact name: a name implied in another letter case is a
        // container of its own, as the labels say.
        std::vector<CBaseObject*> found = Collect([this, &name](CBaseObject* obj) {
            auto* c = dynamic_cast<CObjectContainerMass0*>(obj);
            return c && c->GetApp() == this && c->ContainerName() == name;
        });
        const bool exists = !found.empty();
        ReleaseAll(found);
        if (exists) continue;
        CObjectContainerMass0* container = m_factory->CreateContainerVirtual();
        if (!container) return;
        container->SetContainerName(name.c_str());
        HoldReference(container);
    }
}

uint32_t CApplicationMass0Base::ContainerEnum(char* names, unsigned* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = SyncObjects()) return rc;
    ContainerAdjust();
    std::vector<CBaseObject*> containers = Collect([this](CBaseObject* obj) {
        auto* c = dynamic_cast<CObjectContainerMass0*>(obj);
        return c && c->GetApp() == this;
    });
    std::vector<std::string> list;
    for (CBaseObject* obj : containers) {
        std::string name = static_cast<CObjectContainerMass0*>(obj)->ContainerName();
        if (!name.empty()) list.push_back(name);
    }
    ReleaseAll(containers);
    return CopyNameList(list, names, size);
}

CApplicationMass0Base* CApplicationMass0Base::FindAppByAppName(uintptr_t device, const char* name) {
    return dynamic_cast<CApplicationMass0Base*>(CApplicationBase::FindAppByAppName(device, name));
}

// --- the tax-disk application ---

CApduMass0Base* CApplicationMass0ZQW::GetApduMass0() const { return GetApduMass0ZQW(); }

CApduMass0ZQW* CApplicationMass0ZQW::GetApduMass0ZQW() const {
    auto* device = dynamic_cast<CUKeyMass0ZQWBase*>(m_device);
    return device ? device->GetApduMass0() : nullptr;
}

uint32_t CApplicationMass0ZQW::LoadAppInfo() {
    CApduMass0ZQW* mass = GetApduMass0ZQW();
    if (!mass) return SAR_INVALIDPARAMERR;
    // A name longer than the field holds names no application of the key.
    if (NameTooLong()) return SAR_APPLICATION_NOT_EXISTS;
    // "Default" has its directory at a fixed place: the master file is not selected for it, as
    // that would end every log-in on the key (other processes' too); opening its directory tells
    // whether the key holds it.
    if (std::strcmp(GetAppName(), kDefaultName) == 0) {
        SetDfId(mass0app::kDefaultDf);
        return SAR_OK;
    }
    if (uint32_t rc = mass->SelectMF_AssertName("")) return rc;
    unsigned int size = 0;
    if (uint32_t rc = mass->SelectEF_AssertLen(mass0app::kAppDirectory, size)) return rc;
    std::vector<unsigned char> directory;
    if (uint32_t rc = mass->BinaryRead(size, directory, NORMAL)) return rc;
    for (unsigned n = 0; n < mass0app::kAppEntries; ++n) {
        const size_t at = static_cast<size_t>(n) * mass0app::kAppEntrySize;
        if (at + mass0app::kAppEntrySize > directory.size()) break;
        const unsigned char* entry = directory.data() + at;
        if (entry[0] == 0x00 || entry[0] == 0xFF) continue;
        if (FieldText(entry, mass0app::kAppEntrySize) == GetAppName()) {
            SetDfId(static_cast<uint16_t>(mass0app::kFirstEntryDf + n));
            return SAR_OK;
        }
    }
    return SAR_APPLICATION_NOT_EXISTS;
}

uint32_t CApplicationMass0ZQW::OnOpen() { return EnterDirectory(true); }

uint32_t CApplicationMass0ZQW::SelectDirectory() {
    CApduMass0ZQW* mass = GetApduMass0ZQW();
    if (!mass) return SAR_INVALIDPARAMERR;
    return mass->SelectDF_AssertName(GetDfId(), GetAppName());
}

uint32_t CApplicationMass0ZQW::SelectObjIndex() {
    CApduMass0ZQW* mass = GetApduMass0ZQW();
    if (!mass) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = EnterDirectory()) return rc;
    unsigned int size = 0;
    return mass->SelectEF_AssertLen(mass0app::kObjectIndex, size);
}

uint32_t CApplicationMass0ZQW::LoadIndex(uint16_t efId, std::vector<unsigned char>& records) {
    CApduMass0ZQW* mass = GetApduMass0ZQW();
    if (!mass) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = EnterDirectory()) return rc;
    unsigned int size = 0;
    if (uint32_t rc = mass->SelectEF_AssertLen(efId, size)) return rc;
    records.clear();
    return mass->BinaryRead(size, records, NORMAL);
}

uint32_t CApplicationMass0ZQW::LoadObjIndex(std::vector<unsigned char>& records) {
    return LoadIndex(mass0app::kObjectIndex, records);
}

uint32_t CApplicationMass0ZQW::LoadFileIndex(std::vector<unsigned char>& records) {
    return LoadIndex(mass0app::kFileIndex, records);
}
