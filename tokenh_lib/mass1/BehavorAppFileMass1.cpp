#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tokenh_lib/app/FileRights.h"
#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/mass1/BehavorAppMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "util/ErrorCodes.h"

namespace {

// Holds the reference FindByName added.
struct FileRef {
    explicit FileRef(CObjectFileBase* f) : file(f) {}
    ~FileRef() {
        if (file) file->Release();
    }
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    CObjectFileBase* file;
};

// A file object for one slot of the file index that lives only inside one operation; it never
// gets a reference, so no walk of the registry can take it.
std::unique_ptr<CObjectFileMass1> SlotFile(CApplicationMass1* app, size_t slot) {
    std::unique_ptr<CObjectFileMass1> file(FactoryApplicationMass1(app).CreateFileObject());
    file->GetPropertyRecord()->slot = static_cast<uint8_t>(slot);
    file->GetPropertyRecord()->stored = true;
    return file;
}

}  // namespace

uint32_t BehavorAppFileMass1::FileEnum(char* names, unsigned* size) {
    if (!size || !m_app) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> slots;
    if (uint32_t rc = m_app->GetIndexArray(slots, mass1app::kFileIndex)) return rc;
    std::vector<std::string> list;
    for (size_t s = 0; s < slots.size() && s < kMass1IndexSlots; ++s) {
        if (slots[s] != mass1app::kFileType) continue;
        std::unique_ptr<CObjectFileMass1> file = SlotFile(m_app, s);
        // The list names the files it can read. A slot whose record cannot be read is no file of
        // the library's (anyone may mark a slot and put any file there) and is passed over; a key
        // that cannot be asked fails the listing.
        const uint32_t load = file->Load();
        if (IsTransferFailure(load)) return load;
        if (load == SAR_OK) list.push_back(file->GetObjectName());
    }
    return CopyNameList(list, names, size);
}

uint32_t BehavorAppFileMass1::FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) {
    if (!m_app || !name) return SAR_INVALIDPARAMERR;
    // The name travels in the 32-byte field of the file attribute record with its NUL.
    const size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength >= 32) return SAR_INVALIDPARAMERR;
    // The files as the key holds them now: another process may have made one of this name.
    if (uint32_t rc = m_app->SyncFiles()) return rc;
    {
        FileRef existing(CObjectFileBase::FindByName(m_app, name));
        if (existing.file) return SAR_FILE_ALREADY_EXIST;
    }
    // The file's files take its write right, which is also the right to delete them: a caller the
    // right does not name could not finish the file, nor take back what it made. It is refused
    // before anything is made (the key's security state asked, as SKF_GetSecureState does).
    if (!filerights::Allows(writeRights, filerights::Account::Nobody)) {
        const uint32_t state = m_app->PerformGetDeviceRight();
        if (state > 2 && state != 0xEF) return state;  // the key failed to tell its state
        const filerights::Account caller = state == 2   ? filerights::Account::User
                                           : state == 1 ? filerights::Account::Administrator
                                                        : filerights::Account::Nobody;
        if (!filerights::Allows(writeRights, caller)) return SAR_USER_NOT_LOGGED_IN;
    }
    // A slot whose files someone else holds is passed over (the save tells the application).
    uint32_t rc = ERR_SLOT_TAKEN;
    for (unsigned tries = 0; rc == ERR_SLOT_TAKEN && tries < kMass1IndexSlots; ++tries) {
        unsigned char slot = 0;
        if ((rc = m_app->GetEmptyObjIndex(&slot, 1, mass1app::kFileIndex))) return rc;
        CObjectFileMass1* file = FactoryApplicationMass1(m_app).CreateFileObject();
        file->GetPropertyRecord()->slot = slot;
        m_app->HoldReference(file);
        CAttributeList* list = file->GetAttrList();
        list->InsertBYTE(CKA_FILE_NAME, name, static_cast<long>(nameLength + 1));
        list->InsertULONG(CKA_FILE_LEN, size);
        list->InsertULONG(CKA_FILE_READ_RIGHTS, readRights);
        list->InsertULONG(CKA_FILE_WRITE_RIGHTS, writeRights);
        std::vector<unsigned char> zeros(size, 0);
        list->InsertBYTE(CKA_VALUE, zeros.data(), static_cast<long>(zeros.size()));
        list->InsertBOOL(CKA_TOKEN, 1);
        // A save that fails takes back what it made, and nothing else: the slot may hold a file
        // whose index byte someone cleared.
        rc = file->Save();
        if (rc != SAR_OK) m_app->DropReference(file);
    }
    return rc == ERR_SLOT_TAKEN ? SAR_NO_ROOM : rc;
}

uint32_t BehavorAppFileMass1::FileDelete(const char* name) {
    if (!m_app) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->SyncFiles()) return rc;
    FileRef found(CObjectFileBase::FindByName(m_app, name));
    if (!found.file) return SAR_FILE_NOT_EXIST;
    const uint32_t rc = found.file->Delete();
    m_app->DropReference(found.file);
    return rc;
}

uint32_t BehavorAppFileMass1::FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) {
    if (!m_app) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->SyncFiles()) return rc;
    FileRef found(CObjectFileBase::FindByName(m_app, name));
    if (!found.file) return SAR_FILE_NOT_EXIST;
    return found.file->ExportFileAttr(info);
}

uint32_t BehavorAppFileMass1::FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out,
                                       unsigned* outLen) {
    if (!m_app) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->SyncFiles()) return rc;
    FileRef found(CObjectFileBase::FindByName(m_app, name));
    if (!found.file) return SAR_FILE_NOT_EXIST;
    return found.file->FileRead(offset, size, out, outLen);
}

uint32_t BehavorAppFileMass1::FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) {
    if (!m_app) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->SyncFiles()) return rc;
    FileRef found(CObjectFileBase::FindByName(m_app, name));
    if (!found.file) return SAR_FILE_NOT_EXIST;
    return found.file->FileWrite(offset, data, len);
}

uint32_t BehavorAppFileMass1::FileCheckStatus(const char* name) {
    if (!m_app || !name) return SAR_FILE_NOT_EXIST;
    std::vector<unsigned char> slots;
    const uint32_t index = m_app->GetIndexArray(slots, mass1app::kFileIndex);
    if (IsTransferFailure(index)) return index;
    if (index != SAR_OK) return SAR_FILE_NOT_EXIST;
    for (size_t s = 0; s < slots.size() && s < kMass1IndexSlots; ++s) {
        if (slots[s] != mass1app::kFileType) continue;
        std::unique_ptr<CObjectFileMass1> file = SlotFile(m_app, s);
        const uint32_t load = file->Load();
        // A record that could not be read may be the one asked for.
        if (IsTransferFailure(load)) return load;
        if (load == SAR_OK && EqualsIgnoreCaseAscii(file->GetObjectName(), name)) return SAR_OK;
    }
    return SAR_FILE_NOT_EXIST;
}
