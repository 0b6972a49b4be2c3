#include "tokenh_lib/object/StorageMass1.h"

#include <vector>

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The file of that kind, or 0 when the object has no usable location.
uint16_t FileOf(const PropertyMass1* property, uint8_t kind) {
    if (!property || !property->device || property->slot == PropertyMass1::kNoSlot) return 0;
    return property->GetObjectFileID(kind);
}

unsigned char RightOf(const CPkcsBase* object) {
    return IsPrivateRecord(object) ? kMass1UserRight : kMass1AnyoneRight;
}

uint32_t WriteSlotByte(const PropertyMass1* property, unsigned char value) {
    if (!property || !property->device || property->slot == PropertyMass1::kNoSlot) return SAR_INVALIDPARAMERR;
    if (property->slot >= kMass1IndexSlots) return SAR_NO_ROOM;
    const uint16_t p1p2 = static_cast<uint16_t>(((0x80 | (property->indexType & 0x1F)) << 8) | property->slot);
    return CApduMgrMass1::UpdateBinary(property->device, p1p2, &value, 1);
}

}  // namespace

uint32_t BehavorObjectLoadAttrMass1::LoadAttr() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    if (uint32_t rc = CApduMgrMass1BinaryFile().LoadFile(m_property->device, fid, content)) return rc;
    return static_cast<uint32_t>(list->PasteObjectFromContent(content));
}

uint32_t BehavorObjectSaveAttrMass1::SaveAttr() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!m_object || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    if (uint32_t rc = BuildStoredContent(m_object, content)) return rc;
    const unsigned char right = RightOf(m_object);
    return CApduMgrMass1BinaryFile().SaveFile(m_property->device, fid, content, right, right);
}

uint32_t BehavorObjectDeleteAttrMass1::DeleteAttr() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1BinaryFile().DeleFile(m_property->device, fid);
}

uint32_t BehavorObjectLoadValueMass1::LoadValue() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> value;
    uint32_t rc = CApduMgrMass1BinaryFile().LoadFile(m_property->device, fid, value);
    if (rc == SAR_OK) list->InsertBYTE(CKA_VALUE, value.data(), static_cast<long>(value.size()));
    SecureWipe(value.data(), value.size());
    return rc;
}

uint32_t BehavorObjectSaveValueMass1::SaveValue() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> value;
    list->GetValue(CKA_VALUE, value);
    const unsigned char right = RightOf(m_object);
    uint32_t rc = CApduMgrMass1BinaryFile().SaveFile(m_property->device, fid, value, right, right);
    SecureWipe(value.data(), value.size());
    return rc;
}

uint32_t BehavorObjectDeleteValueMass1::DeleteValue() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1BinaryFile().DeleFile(m_property->device, fid);
}

uint32_t BehavorObjectSaveIndexFileMass1::SaveIndexFile() {
    if (!m_object) return SAR_INVALIDPARAMERR;
    return WriteSlotByte(m_property, static_cast<unsigned char>(m_object->GetObjectType()));
}

uint32_t BehavorObjectDeleteIndexFileMass1::DeleteIndexFile() { return WriteSlotByte(m_property, 0); }
