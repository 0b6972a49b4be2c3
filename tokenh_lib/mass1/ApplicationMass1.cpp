#include "tokenh_lib/mass1/ApplicationMass1.h"

#include <algorithm>
#include <cstring>

#include "tokenh_lib/container/BehavorConExchangeMass0.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/ApduMgrMass1Device.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "tokenh_lib/mass1/BehavorConMass1.h"
#include "tokenh_lib/mass1/ContainerMass1.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

CApplicationMass1::CApplicationMass1() { SetObjectName("ApplicationMass1"); }

CApplicationMass1::~CApplicationMass1() = default;

void CApplicationMass1::SetAppName(const char* name) {
    std::memset(m_record.name, 0, sizeof(m_record.name));
    if (!name) name = "";
    const size_t n = std::strlen(name);
    m_nameTooLong = n >= sizeof(m_record.name);
    std::memcpy(m_record.name, name, std::min(n, sizeof(m_record.name) - 1));
}

uint32_t CApplicationMass1::LoadAppInfo() {
    if (!m_device) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> index;
    if (uint32_t rc = CApduMgrMass1App().ReadAppIndex(m_device, index)) return rc;
    if (m_nameTooLong) return SAR_APPLICATION_NOT_EXISTS;
    const std::string wanted = GetAppName();
    for (const Mass1AppRecord& rec : Mass1ParseAppIndex(index)) {
        if (rec.state != 1 || rec.name != wanted) continue;
        std::memcpy(&m_record, index.data() + rec.position * kMass1AppRecordSize, kMass1AppRecordSize);
        // The number and the directory follow from the record's place, not from bytes the key
        // hands back, as the device layer does.
        m_number = rec.position;
        return SAR_OK;
    }
    return SAR_APPLICATION_NOT_EXISTS;
}

uint32_t CApplicationMass1::LoadObj() {
    std::vector<unsigned char> slots;
    if (uint32_t rc = GetIndexArray(slots, mass1app::kFileIndex)) return rc;
    for (size_t slot = 0; slot < slots.size() && slot < kMass1IndexSlots; ++slot) {
        if (slots[slot] != mass1app::kFileType) continue;
        // A file the key could not be asked for fails the opening instead of being left out.
        if (uint32_t rc = LoadFileSlot(slot)) return rc;
    }
    return SAR_OK;
}

uint32_t CApplicationMass1::LoadFileSlot(size_t slot) {
    CObjectFileMass1* file = FactoryApplicationMass1(this).CreateFileObject();
    file->GetPropertyRecord()->slot = static_cast<uint8_t>(slot);
    file->GetPropertyRecord()->stored = true;
    HoldReference(file);
    const uint32_t rc = file->Load();
    if (rc == SAR_OK) return SAR_OK;
    DropReference(file);
    return IsTransferFailure(rc) ? rc : SAR_OK;
}

uint32_t CApplicationMass1::SyncFiles() {
    std::vector<unsigned char> slots;
    if (uint32_t rc = GetIndexArray(slots, mass1app::kFileIndex)) return rc;
    const size_t count = std::min<size_t>(slots.size(), kMass1IndexSlots);
    const uint64_t hold = LockedByCaller() ? LockHold() : 0;
    // The files this application holds (a clone made for a caller is not one of them).
    std::vector<CObjectRef<CObjectFileMass1>> held =
        CBaseObject::CollectHeld<CObjectFileMass1>([this](CObjectFileMass1* file) { return file->GetApp() == this; });
    std::vector<CObjectFileMass1*> files;
    files.reserve(held.size());
    for (CObjectRef<CObjectFileMass1>& file : held) files.push_back(file.release());
    std::vector<bool> claimed(count, false);
    for (CObjectFileMass1* file : files) {
        PropertyMass1* p = file->GetPropertyRecord();
        if (!HoldsReference(file) || !p || !p->stored) continue;
        if (p->slot < count && slots[p->slot] == mass1app::kFileType && !claimed[p->slot]) {
            claimed[p->slot] = true;
            p->slotSeenInHold = hold;
        } else {
            ForgetObject(file);
        }
    }
    for (CObjectFileMass1* file : files) file->Release();
    for (size_t slot = 0; slot < count; ++slot) {
        if (claimed[slot] || slots[slot] != mass1app::kFileType) continue;
        if (uint32_t rc = LoadFileSlot(slot)) return rc;
    }
    return SAR_OK;
}

uint32_t CApplicationMass1::OnOpen() { return EnterDirectory(true); }

void CApplicationMass1::FillKeyFileRoomOnce() {
    if (m_keyFileFull || !m_device || EnterDirectory() != SAR_OK) return;
    m_keyFileFull = CApduMgrMass1Device::FillKeyFileRoom(m_device) == SAR_OK;
}

uint32_t CApplicationMass1::SelectDirectory() {
    if (!m_device) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1App().SelectDF(m_device, DirectoryId());
}

uint32_t CApplicationMass1::GetIndexArray(std::vector<unsigned char>& slots, int indexType) {
    if (!m_device) return SAR_INVALIDPARAMERR;
    slots.clear();
    // The index files are read by short identifier in the current directory: the application's,
    // entered once for the hold of the lock (the command set's read selects it each time).
    if (!LockedByCaller())
        return CApduMgrMass1App().GetObjIndex(m_device, DirectoryId(), static_cast<BYTE>(indexType), slots);
    if (uint32_t rc = EnterDirectory()) return rc;
    return CApduMgrMass1::ReadBinary(m_device, static_cast<uint16_t>(indexType), 0x80, 0, kMass1ObjIndexSize, slots);
}

uint16_t CApplicationMass1::GetObjectFileID(uint8_t slot, uint8_t kind, int indexType) const {
    return Mass1ObjectFileID(m_number, slot, kind, indexType);
}

namespace {

// Whether slot `s` of one index and slot `t` of the other share a file identifier (the value file
// of object slot s is the attribute file of file slot s - 85).
bool SlotsShareAFile(const CApplicationMass1& app, unsigned s, int indexType, unsigned t, int otherType) {
    for (uint8_t a = 0; a < 2; ++a)
        for (uint8_t b = 0; b < 2; ++b)
            if (app.GetObjectFileID(static_cast<uint8_t>(s), a, indexType) ==
                app.GetObjectFileID(static_cast<uint8_t>(t), b, otherType))
                return true;
    return false;
}

bool SlotFree(unsigned char byte) { return byte == 0x00 || byte == 0xFF; }

}  // namespace

void CApplicationMass1::SlotTaken(uint8_t slot, int indexType) {
    m_taken[indexType == mass1app::kFileIndex ? 1 : 0].insert(slot);
}

uint32_t CApplicationMass1::GetEmptyObjIndex(unsigned char* slots, int count, int indexType) {
    if (!slots || count < 0) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> index, other;
    if (uint32_t rc = GetIndexArray(index, indexType)) return rc;
    if (index.empty()) return SAR_NO_ROOM;
    // A slot is handed out only with identifiers that are its own: a slot of the object index
    // whose files have the identifiers of a slot of the file index (from slot 85 on), which the
    // library hands out, never; a slot of the file index whose files are those of a stored slot
    // of the object index (which an earlier version of the library handed out) while that one is
    // stored. The other index is read once a candidate could be one.
    const bool objects = indexType != mass1app::kFileIndex;
    const int otherType = objects ? mass1app::kFileIndex : mass1app::kObjectIndex;
    bool otherRead = false;
    int found = 0;
    const std::set<unsigned>& taken = m_taken[indexType == mass1app::kFileIndex ? 1 : 0];
    for (size_t s = 0; s < index.size() && s < kMass1IndexSlots && found < count; ++s) {
        if (!SlotFree(index[s]) || taken.count(static_cast<unsigned>(s))) continue;
        bool taken = false;
        for (unsigned t = 0; t < kMass1IndexSlots && !taken; ++t) {
            if (!SlotsShareAFile(*this, static_cast<unsigned>(s), indexType, t, otherType)) continue;
            if (objects) {
                taken = true;
                break;
            }
            if (!otherRead) {
                if (uint32_t rc = GetIndexArray(other, otherType)) return rc;
                otherRead = true;
            }
            taken = t < other.size() && !SlotFree(other[t]);
        }
        if (!taken) slots[found++] = static_cast<unsigned char>(s);
    }
    return found == count ? SAR_OK : SAR_NO_ROOM;
}

// --- objects ---

CObjectFileMass1::CObjectFileMass1(CApplicationMass1* app, CUKeyBase* device) : m_app(app), m_device(device) {
    SetObjectName("ObjectFileMass1");
}

CObjectFileMass1::~CObjectFileMass1() {
    if (m_origin) m_origin->Release();
}

CPkcsBase* CObjectFileMass1::Clone() {
    auto* clone = new CObjectFileMass1(m_app, m_device);
    clone->ShareParts(*this);
    clone->m_property = m_property;
    AddRef();
    clone->m_origin = this;
    return clone;
}

CObjectHelpMass1::CObjectHelpMass1(CApplicationMass1* app, CUKeyBase* device) : m_app(app), m_device(device) {
    SetObjectName("ObjectHelpMass1");
}

CObjectHelpMass1::~CObjectHelpMass1() = default;

namespace {

CAttributeList* Mass1List(void (*tmpl)(CAttributeList*)) {
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    if (tmpl) tmpl(list);
    return list;
}

}  // namespace

CObjectContainerMass1* FactoryApplicationMass1::CreateContainer() {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    auto* container = new CObjectContainerMass1(m_app, device);
    container->SetAttributeList(Mass1List(SetAttributeContainer));
    auto* p = new PropertyMass1(device, m_app, container, mass1app::kObjectIndex);
    container->SetProperty(p);
    container->SetContentFilter(new CAttributeCopyToContent());
    CPkcsStorage* s = MakeStorageMass1(container, p);
    s->deleteValue.reset(new BehavorObjectDeleteValueContainer(container));
    container->SetStorage(s);
    container->SetBehavorCon(new BehavorConMass1(container));
    container->SetBehavorImportKeyPair(new BehavorConImportKeyPairMass0(container));
    container->SetBehavorImportSessionKey(new BehavorConImportSessionKeyMass0(container));
    container->SetBehavorGenerateDataWithECC(new BehavorConGenerateDataWithECCMass0(container));
    return container;
}

CObjectFileMass1* FactoryApplicationMass1::CreateFileObject() {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    auto* file = new CObjectFileMass1(m_app, device);
    CAttributeList* list = Mass1List(nullptr);
    // What a PKCS#11 caller sees of the file: a data object, whose attributes describe the file
    // and are changed through the file functions only. Neither is stored with the file.
    list->InsertULONG(CKA_CLASS, CKO_DATA);
    list->InsertBOOL(CKA_MODIFIABLE, 0);
    file->SetAttributeList(list);
    auto* p = new PropertyMass1(device, m_app, file, mass1app::kFileIndex);
    file->SetProperty(p);
    file->SetContentFilter(new CAttributeCopyToContent{CKA_VALUE, CKA_CLASS, CKA_MODIFIABLE});
    auto* s = new CPkcsStorage();
    s->load.reset(new BehavorObjectLoadMass1File(file));
    s->save.reset(new BehavorObjectSaveMass1(file, p));
    s->del.reset(new BehavorObjectDeleteMass1File(file, p));
    s->loadAttr.reset(new BehavorObjectLoadAttrMass1(file, p));
    s->saveAttr.reset(new BehavorObjectSaveAttrMass1(file, p));
    s->deleteAttr.reset(new BehavorObjectDeleteAttrMass1(file, p));
    s->loadValue.reset(new BehavorObjectLoadValueMass1(file, p));
    s->saveValue.reset(new BehavorObjectSaveValueMass1File(file, p));
    s->deleteValue.reset(new BehavorObjectDeleteValueMass1(file, p));
    s->saveIndex.reset(new BehavorObjectSaveIndexFileMass1(file, p));
    s->deleteIndex.reset(new BehavorObjectDeleteIndexFileMass1(file, p));
    s->verify.reset(new BehavorObjectVerifyMass1(file, p));
    file->SetStorage(s);
    return file;
}

CObjectHelpMass1* FactoryApplicationMass1::CreateHelp() {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    auto* help = new CObjectHelpMass1(m_app, device);
    help->SetAttributeList(Mass1List(SetAttributeContainer));
    auto* p = new PropertyMass1(device, m_app, help, mass1app::kObjectIndex);
    help->SetProperty(p);
    auto* s = new CPkcsStorage();
    s->load.reset(new BehavorObjectLoad(help));
    s->loadAttr.reset(new BehavorObjectLoadAttrMass1(help, p));
    help->SetStorage(s);
    return help;
}

void BehavorObjectSaveValueMass1File::RecordRights(unsigned char& read, unsigned char& write) const {
    read = m_file ? m_file->GetReadRight() : 0xEF;
    write = m_file ? m_file->GetWriteRight() : 0xEF;
}

uint32_t BehavorObjectSaveValueMass1File::SaveValue() {
    CAttributeList* list = m_file ? m_file->GetAttrList() : nullptr;
    if (!list || !m_property || !m_property->device || m_property->slot == PropertyMass1::kNoSlot)
        return SAR_INVALIDPARAMERR;
    const uint16_t fid = m_property->GetObjectFileID(PropertyMass1::kValueFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> value;
    list->GetValue(CKA_VALUE, value);
    // The rights are set when the value file is created (at the file's creation); later saves
    // write into it under them.
    uint32_t rc = CApduMgrMass1BinaryFile().SaveFile(m_property->device, fid, value, m_file->GetReadRight(),
                                                     m_file->GetWriteRight());
    SecureWipe(value.data(), value.size());
    return rc;
}

uint32_t CApplicationMass1::EndLogInOnKey() {
    if (!m_device) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = EnterDirectory(true)) return rc;
    return CApduMgrMass1PIN().ClearStatus(m_device);
}
