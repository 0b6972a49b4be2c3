/*
 * A user file kept as a token object: its name, size and rights are read from attributes, its
 * content is reloaded from the key before each read or write, and a write is saved back through
 * the object's storage steps. Rights are turned into Mass1 access bytes by the shared rights
 * functions, and lookup by name walks the live objects of one application.
 */
#include "tokenh_lib/app/ObjectFileBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/device/FileAttribute.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

constexpr uint32_t kArgumentsBad = 0x07;      // PKCS#11 CKR_ARGUMENTS_BAD
constexpr uint32_t kAttributeMissing = 0x12;  // PKCS#11 CKR_ATTRIBUTE_TYPE_INVALID
constexpr uint32_t kOutOfRange = 0x0A000033;

// Reads a value of at most 4 bytes as a little-endian number, e.g. bytes 10 00 give 0x10; an empty
// value gives 0. A missing list or attribute, or a longer value, fails.
bool Number(const CAttributeList* list, CK_ATTRIBUTE_TYPE type, uint32_t& out) {
    std::vector<unsigned char> v;
    if (!list || !list->GetValue(type, v) || v.size() > 4) return false;
    out = 0;
    for (size_t i = 0; i < v.size(); ++i) out |= static_cast<uint32_t>(v[i]) << (8 * i);
    return true;
}

}  // namespace

uint32_t CObjectFileBase::GetObjectType() const { return pkcsobj::kMass1File; }

const char* CObjectFileBase::GetObjectName() const {
    std::vector<unsigned char> v;
    const CAttributeList* list = GetAttrList();
    // The text is kept in a member so the returned pointer stays valid until the next call on this
    // object.
    m_nameText = list && list->GetValue(CKA_FILE_NAME, v) ? FieldText(v.data(), v.size()) : std::string();
    return m_nameText.c_str();
}

uint32_t CObjectFileBase::ExportFileAttr(Struct_FILEATTRIBUTE* info) const {
    const CAttributeList* list = GetAttrList();
    uint32_t size = 0, readRights = 0, writeRights = 0;
    // The attributes are checked before the output pointer, so a file lacking them answers 0x12
    // even for a null `info`.
    if (!Number(list, CKA_FILE_LEN, size) || !Number(list, CKA_FILE_READ_RIGHTS, readRights) ||
        !Number(list, CKA_FILE_WRITE_RIGHTS, writeRights))
        return kAttributeMissing;
    if (!info) return SAR_INVALIDPARAMERR;
    std::memset(info, 0, sizeof(*info));
    std::vector<unsigned char> v;
    list->GetValue(CKA_FILE_NAME, v);
    const std::string name = FieldText(v.data(), v.size());
    // At most one byte less than the field is copied; the memset above leaves the last byte 0 as
    // terminator.
    std::memcpy(info->FileName, name.data(), std::min<size_t>(name.size(), sizeof(info->FileName) - 1));
    info->FileSize = size;
    info->ReadRights = readRights;
    info->WriteRights = writeRights;
    return SAR_OK;
}

uint32_t CObjectFileBase::FileRead(unsigned offset, unsigned size, unsigned char* out, unsigned* outLen) {
    if (!out || !outLen) return kArgumentsBad;
    CPkcsStorage* storage = GetStorage();
    if (storage && storage->loadValue) {
        // A failed reload stops the read with its result; nothing is copied.
        if (uint32_t rc = storage->loadValue->LoadValue()) return rc;
    }
    CAttributeList* list = GetAttrList();
    std::vector<unsigned char> content;
    if (!list || !list->GetValue(CKA_VALUE, content)) return kAttributeMissing;
    // An offset equal to the content size passes and yields 0 bytes.
    if (content.size() < offset) return kOutOfRange;
    // Worked example: content of 100 bytes, offset 90, size 50, *outLen 64: n is 50, count is
    // min(50, 10) = 10.
    const uint64_t n = std::min(size, *outLen);
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, content.size() - offset));
    if (count) std::memcpy(out, content.data() + offset, count);
    *outLen = static_cast<unsigned>(count);
    // The local copy of the content is wiped before it is freed.
    SecureWipe(content.data(), content.size());
    return SAR_OK;
}

uint32_t CObjectFileBase::FileWrite(unsigned offset, const unsigned char* data, unsigned len) {
    if (!data && len) return kArgumentsBad;
    CPkcsStorage* storage = GetStorage();
    // The content in memory may be stale (another process wrote since) or absent (a file
    // loaded at open has only its attributes): what is written is patched into the key's.
    CAttributeList* list = GetAttrList();
    if (storage && storage->loadValue) {
        if (uint32_t rc = storage->loadValue->LoadValue()) {
            // A value the key holds broken (a write cut short) or not at all (a deletion cut
            // short) takes a write of the whole file: nothing of it is kept.
            uint32_t size = 0;
            // The recovery applies only to a write that covers the whole file: offset 0 and a
            // length equal to CKA_FILE_LEN.
            const bool whole = offset == 0 && Number(list, CKA_FILE_LEN, size) && size == len;
            // Any other reload failure, or a partial write, returns the reload's result unchanged.
            if (!whole || (rc != SAR_FAIL && rc != SAR_FILE_NOT_EXIST)) return rc;
            // The data become the whole content, so the patch below copies them over themselves
            // and the save stores them.
            list->InsertBYTE(CKA_VALUE, data, static_cast<long>(len));
        }
    }
    std::vector<unsigned char> content;
    if (!list || !list->GetValue(CKA_VALUE, content)) return kAttributeMissing;
    // The sum is taken in 64 bits so a large offset plus length cannot wrap past the check.
    if (static_cast<uint64_t>(offset) + len > content.size()) return kOutOfRange;
    if (len) std::memcpy(content.data() + offset, data, len);
    list->InsertBYTE(CKA_VALUE, content.data(), static_cast<long>(content.size()));
    SecureWipe(content.data(), content.size());
    // Without a save step the content changes only in memory.
    return storage && storage->save ? storage->save->Save() : SAR_OK;
}

CObjectFileBase* CObjectFileBase::FindByName(const CApplicationBase* app, const char* name) {
    if (!app || !name) return nullptr;
    std::vector<CObjectRef<CObjectFileBase>> found = CBaseObject::CollectHeld<CObjectFileBase>(
        [app, name](CObjectFileBase* file) {
            // Files of other applications are passed over even when their names match.
            if (file->GetApp() != app) return false;
            std::vector<unsigned char> v;
            const CAttributeList* list = file->GetAttrList();
            return list && list->GetValue(CKA_FILE_NAME, v) &&
                   EqualsIgnoreCaseAscii(FieldText(v.data(), v.size()), name);
        },
        true);
    // Release hands the found object's reference to the caller, who must drop it.
    return found.empty() ? nullptr : found.front().release();
}

unsigned char CObjectFileBase::Mass1AccessByte(uint32_t right) { return filerights::Mass1AccessByte(right); }

bool CObjectFileBase::WritableBy(filerights::Account who) const {
    return filerights::Mass1AccessAllows(GetWriteRight(), who);
}

unsigned char CObjectFileBase::GetReadRight() const {
    uint32_t right = 0;
    // A right that is missing or longer than 4 bytes gives 0xEF, which no account meets.
    return Number(GetAttrList(), CKA_FILE_READ_RIGHTS, right) ? Mass1AccessByte(right) : 0xEF;
}

unsigned char CObjectFileBase::GetWriteRight() const {
    uint32_t right = 0;
    return Number(GetAttrList(), CKA_FILE_WRITE_RIGHTS, right) ? Mass1AccessByte(right) : 0xEF;
}
