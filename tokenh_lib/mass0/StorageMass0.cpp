#include "tokenh_lib/mass0/StorageMass0.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/PropertyMass0.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"

namespace {

constexpr unsigned char kAnyone = 0x0F;
constexpr unsigned char kUserPin = 0x11;

uint32_t WriteIndexRecord(PropertyMass0* property, CApduMass0Base* mass, const unsigned char* record) {
    if (!property || !mass) return SAR_INVALIDPARAMERR;
    if (property->index == PropertyMass0::kNoIndex) return SAR_INVALIDPARAMERR;
    // The index EF holds 32 records; a record beyond them would land outside the file.
    if (property->index >= kMass0ObjectIndexRecords) return SAR_NO_ROOM;
    IMass0ObjectIndex* index = property->ObjectIndex();
    if (!index) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = index->SelectObjIndex()) return rc;
    return mass->BinaryWriteBlock(PropertyMass0::kRecordSize * property->index, record, PropertyMass0::kRecordSize,
                                  NORMAL);
}

}  // namespace

void SeenOnKeyMass0(PropertyMass0* property) {
    CApplicationBase* app = property ? property->application : nullptr;
    if (app && app->LockedByCaller()) property->seenInHold = app->LockHold();
}

size_t IdentityRecordLengthMass0(const std::vector<unsigned char>& content) {
    // The record's head: its type and its length, little-endian.
    ByteReader r(content);
    uint32_t type = 0;
    uint16_t n = 0;
    if (!r.readU32LE(type) || !r.readU16LE(n)) return 0;
    if (type != CKA_UNIQUE_ID || n == 0 || r.remaining() < n) return 0;
    return kMass0RecordHead + n;
}

uint32_t CompareAttrContentMass0(PropertyMass0* property, CApduMass0Base* mass, AttrMatch* match) {
    *match = AttrMatch::kUnknown;
    if (!property || !mass || property->knownAttr.empty()) return SAR_OK;
    const std::vector<unsigned char>& known = property->knownAttr;
    unsigned int size = 0;
    uint32_t rc = mass->SelectEF_AssertLen(property->AttrFileId(), size);
    if (rc == SAR_FILE_NOT_EXIST) {
        *match = AttrMatch::kOther;
        return SAR_OK;
    }
    if (rc != SAR_OK) return rc;
    if (size != known.size()) {
        *match = AttrMatch::kOther;
        return SAR_OK;
    }
    // A long record that starts with the object's identity is told by its first block.
    const bool firstBlock = size > CApduMass0Base::kReadBlockSize && IdentityRecordLengthMass0(known) != 0 &&
                            IdentityRecordLengthMass0(known) <= CApduMass0Base::kReadBlockSize;
    const unsigned int length = firstBlock ? CApduMass0Base::kReadBlockSize : size;
    std::vector<unsigned char> content;
    rc = firstBlock ? mass->BinaryReadBlock(0, length, content, NORMAL) : mass->BinaryRead(length, content, NORMAL);
    if (rc == SAR_USER_NOT_LOGGED_IN) return SAR_OK;
    if (rc != SAR_OK) return rc;
    const bool same = content.size() == length && std::equal(content.begin(), content.end(), known.begin());
    *match = same ? AttrMatch::kSame : AttrMatch::kOther;
    return SAR_OK;
}

uint32_t CheckAttrContentMass0(PropertyMass0* property, CApduMass0Base* mass) {
    AttrMatch match = AttrMatch::kUnknown;
    if (uint32_t rc = CompareAttrContentMass0(property, mass, &match)) return rc;
    return match == AttrMatch::kOther ? SAR_FILE_NOT_EXIST : SAR_OK;
}

uint32_t CheckInUseMass0(PropertyMass0* property, CApduMass0Base* mass) {
    if (!property || !property->stored) return SAR_OK;
    CApplicationBase* app = property->application;
    if (!app || !mass) return SAR_INVALIDPARAMERR;
    if (app->LockedByCaller() && property->seenInHold == app->LockHold()) return SAR_OK;
    AttrMatch match = AttrMatch::kUnknown;
    // Only a private record is read in whatever directory another caller left current: its
    // identity is read nowhere without this application's user PIN, so nobody can have copied
    // it into another directory. (A public record could be copied there, with a key of another
    // holder's beside it.)
    const bool privateRecord = property->owner && IsPrivateRecord(property->owner);
    if (privateRecord && !app->DirectoryEntered() && IdentityRecordLengthMass0(property->knownAttr) != 0) {
        // The identity is in no other directory: found here, it shows the directory too. Not
        // found, the key's current directory may be another one: the verdict comes from ours.
        if (uint32_t rc = CompareAttrContentMass0(property, mass, &match)) return rc;
        if (match == AttrMatch::kSame) {
            app->DirectoryShown();
            SeenOnKeyMass0(property);
            return SAR_OK;
        }
    }
    if (uint32_t rc = app->EnterDirectory()) return rc;
    if (uint32_t rc = CompareAttrContentMass0(property, mass, &match)) return rc;
    if (match == AttrMatch::kOther) return SAR_FILE_NOT_EXIST;
    if (match == AttrMatch::kSame) {
        SeenOnKeyMass0(property);
        return SAR_OK;
    }
    // The attributes cannot be read (the user PIN is not verified on the key, whoever dropped it):
    // the index record, which anyone reads, still tells an object that another caller deleted or
    // stored again elsewhere. The operation itself is then refused for the PIN, as the read was.
    return CheckIndexRecordMass0(property, mass);
}

uint32_t CheckIndexRecordMass0(PropertyMass0* property, CApduMass0Base* mass) {
    if (!property || !mass || property->index >= kMass0ObjectIndexRecords) return SAR_INVALIDPARAMERR;
    IMass0ObjectIndex* index = property->ObjectIndex();
    if (!index) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = index->SelectObjIndex()) return rc;
    std::vector<unsigned char> record;
    if (uint32_t rc = mass->BinaryReadBlock(PropertyMass0::kRecordSize * property->index, PropertyMass0::kRecordSize,
                                            record, NORMAL))
        return rc;
    if (record.size() != PropertyMass0::kRecordSize ||
        std::memcmp(record.data(), property->record, PropertyMass0::kRecordSize) != 0)
        return SAR_FILE_NOT_EXIST;
    return SAR_OK;
}

uint32_t BehavorObjectVerifyMass0::Verify() {
    if (!m_property || !m_property->stored) return SAR_OK;
    CApplicationBase* app = m_property->application;
    if (app && app->LockedByCaller() && m_property->seenInHold == app->LockHold()) return SAR_OK;
    if (uint32_t rc = CheckIndexRecordMass0(m_property, m_mass)) return rc;
    if (uint32_t rc = CheckAttrContentMass0(m_property, m_mass)) return rc;
    SeenOnKeyMass0(m_property);
    return SAR_OK;
}

uint32_t BehavorObjectSaveMass0::WriteContent(CPkcsStorage* storage) {
    if (storage->saveAttr) {
        if (uint32_t rc = storage->saveAttr->SaveAttr()) return rc;
    }
    return storage->saveValue ? storage->saveValue->SaveValue() : SAR_OK;
}

uint32_t BehavorObjectSaveMass0::Save() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    if (!list || !list->IsTokenObj()) return SAR_OK;
    CPkcsStorage* storage = m_object->GetStorage();
    if (!storage) return SAR_OK;
    if (!m_property || !m_mass) return SAR_INVALIDPARAMERR;
    if (!m_property->stored) {
        uint32_t rc = WriteContent(storage);
        if (rc == SAR_OK && storage->saveIndex) rc = storage->saveIndex->SaveIndexFile();
        if (rc == SAR_OK) {
            m_property->stored = true;
            SeenOnKeyMass0(m_property);
        }
        return rc;
    }
    // What the key holds in the object's place must still be the object: a record another
    // caller changed is never written over.
    if (storage->verify) {
        if (uint32_t rc = storage->verify->Verify()) return rc;
    }

    IMass0ObjectIndex* index = m_property->ObjectIndex();
    if (!index) return SAR_INVALIDPARAMERR;
    uint8_t stored[PropertyMass0::kRecordSize];
    std::memcpy(stored, m_property->record, sizeof(stored));
    const std::vector<unsigned char> storedAttr = m_property->knownAttr;
    const uint16_t oldAttr = m_property->AttrFileId(), oldValue = m_property->ValueFileId();
    // The value moves with the attributes where the save writes it (public keys); a key file
    // that the card generated or was given (private keys) stays where it is.
    const bool movesValue = storage->saveValue != nullptr;
    unsigned fresh[2] = {};
    if (uint32_t rc = index->GetEmptyFileID(fresh, movesValue ? 2 : 1)) return rc;
    m_property->SetAttrFileId(static_cast<uint16_t>(fresh[0]));
    if (movesValue) m_property->SetValueFileId(static_cast<uint16_t>(fresh[1]));
    const auto restore = [&] {
        std::memcpy(m_property->record, stored, sizeof(stored));
        m_property->knownAttr = storedAttr;
    };

    if (uint32_t rc = WriteContent(storage)) {
        (void)m_mass->DeleteEF(static_cast<uint16_t>(fresh[0]));
        if (movesValue) (void)m_mass->DeleteEF(static_cast<uint16_t>(fresh[1]));
        restore();
        return rc;
    }
    if (storage->saveIndex) {
        if (uint32_t rc = storage->saveIndex->SaveIndexFile()) {
            restore();
            return rc;
        }
    }
    // The key holds the new copy: the old EFs are no longer named by any record. Should one not
    // go, it stays as a file nobody refers to, and a later allocation may reuse its identifier.
    (void)m_mass->DeleteEF(oldAttr);
    if (movesValue && oldValue) (void)m_mass->DeleteEF(oldValue);
    SeenOnKeyMass0(m_property);
    return SAR_OK;
}

uint32_t BehavorObjectLoadAttrMass0::LoadAttr() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    if (!list || !m_property || !m_mass) return SAR_INVALIDPARAMERR;
    unsigned int size = m_property->AttrLength();
    if (uint32_t rc = m_mass->SelectEF_AssertLen(m_property->AttrFileId(), size)) return rc;
    std::vector<unsigned char> content;
    if (uint32_t rc = m_mass->BinaryRead(size, content, NORMAL)) return rc;
    m_property->knownAttr = content;
    return static_cast<uint32_t>(list->PasteObjectFromContent(content));
}

uint32_t BehavorObjectSaveAttrMass0::SaveAttr() {
    if (!m_object || !m_property || !m_mass) return SAR_INVALIDPARAMERR;
    CAttributeList* list = m_object->GetAttrList();
    if (!list) return SAR_INVALIDPARAMERR;
    if (!m_property->stored || !list->HasAttribute(CKA_UNIQUE_ID)) {
        if (uint32_t rc = GiveNewIdentity(*list)) return rc;
    }
    std::vector<unsigned char> content;
    if (uint32_t rc = BuildStoredContent(m_object, content)) return rc;
    // The EF size and the record's length field have 16 bits.
    if (content.size() > 0xFFFF) return SAR_INDATALENERR;
    const bool privateRecord = IsPrivateRecord(m_object);
    // The EF is made where nothing stands: at identifiers the allocation made way at
    // (GetEmptyFileID), or where the caller deleted the object's own EF.
    const uint16_t id = m_property->AttrFileId();
    // Anyone reads a public record; only the user writes (and deletes) any record.
    const unsigned char read = privateRecord ? kUserPin : kAnyone;
    if (uint32_t rc =
            m_mass->CreateEF(kMass0EfTransparent, id, read, kUserPin, static_cast<unsigned int>(content.size())))
        return rc;
    if (!content.empty()) {
        if (uint32_t rc = m_mass->BinaryWrite(content, NORMAL)) return rc;
    }
    // Activated, the file's rights hold.
    if (uint32_t rc = m_mass->ActiveEF(id)) return rc;
    m_property->SetAttrLength(static_cast<uint16_t>(content.size()));
    m_property->knownAttr = content;
    return SAR_OK;
}

uint32_t BehavorObjectDeleteAttrMass0::DeleteAttr() {
    if (!m_property || !m_mass) return SAR_INVALIDPARAMERR;
    return m_mass->DeleteEF(m_property->AttrFileId());
}

uint32_t BehavorObjectDeleteValueMass0::DeleteValue() {
    if (!m_property || !m_mass) return SAR_INVALIDPARAMERR;
    return m_mass->DeleteEF(m_property->ValueFileId());
}

uint32_t BehavorObjectSaveIndexFileMass0::SaveIndexFile() {
    if (!m_property) return SAR_INVALIDPARAMERR;
    return WriteIndexRecord(m_property, m_mass, m_property->record);
}

uint32_t BehavorObjectDeleteIndexFileMass0::DeleteIndexFile() {
    unsigned char deleted[PropertyMass0::kRecordSize];
    for (unsigned char& b : deleted) b = 0xFF;
    return WriteIndexRecord(m_property, m_mass, deleted);
}

CPkcsStorage* MakeStorageMass0(CPkcsBase* object, PropertyMass0* property, CApduMass0Base* mass) {
    auto* storage = new CPkcsStorage();
    storage->SetGenericSteps(object);
    storage->save.reset(new BehavorObjectSaveMass0(object, property, mass));
    storage->loadAttr.reset(new BehavorObjectLoadAttrMass0(object, property, mass));
    storage->saveAttr.reset(new BehavorObjectSaveAttrMass0(object, property, mass));
    storage->deleteAttr.reset(new BehavorObjectDeleteAttrMass0(object, property, mass));
    storage->saveIndex.reset(new BehavorObjectSaveIndexFileMass0(object, property, mass));
    storage->deleteIndex.reset(new BehavorObjectDeleteIndexFileMass0(object, property, mass));
    storage->verify.reset(new BehavorObjectVerifyMass0(object, property, mass));
    return storage;
}
