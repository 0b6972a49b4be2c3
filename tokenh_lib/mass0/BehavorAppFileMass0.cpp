#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/device/FileAttribute.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/BehavorAppMass0.h"
#include "util/Endian.h"
#include "util/ErrorCodes.h"

namespace {

using mass0app::kFileRecordSize;

constexpr unsigned kBlock = 200;
// EF sizes and offsets travel as 16-bit numbers.
constexpr uint64_t kLargestFile = 0xFFFF;

struct FileRecord {
    unsigned number = 0;
    std::string name;
    uint32_t size = 0, readRights = 0, writeRights = 0;
};

bool InUse(const unsigned char* record) { return record[0] != 0x00 && record[0] != 0xFF; }

// The file index as read from the key: its complete records only.
struct FileIndex {
    std::vector<unsigned char> bytes;
    size_t Count() const { return std::min<size_t>(bytes.size() / kFileRecordSize, mass0app::kFileRecords); }
    const unsigned char* Record(size_t n) const { return bytes.data() + n * kFileRecordSize; }

    bool Find(const char* name, FileRecord& out) const {
        if (!name) return false;
        for (size_t n = 0; n < Count(); ++n) {
            const unsigned char* r = Record(n);
            if (!InUse(r) || FieldText(r, 32) != name) continue;
            out.number = static_cast<unsigned>(n);
            out.name = FieldText(r, 32);
            out.size = LoadLE32(r + 32);
            out.readRights = LoadLE32(r + 36);
            out.writeRights = LoadLE32(r + 40);
            return true;
        }
        return false;
    }
};

uint16_t FileId(unsigned number) { return static_cast<uint16_t>(mass0app::kFirstUserFile + number); }

}  // namespace

unsigned char BehavorAppFileMass0::AccessByte(unsigned right) {
    // The card grants the access byte's high nibble to the PIN whose use right carries that low
    // nibble: 1 the user PIN, 2 the administrator PIN (which meets 1 as well).
    switch (right) {
    case 0x10: return 0x11;  // user
    case 0x01: return 0x22;  // administrator
    case 0xFF: return 0x0F;  // everybody
    case 0x00: return 0xEF;  // nobody
    default: return static_cast<unsigned char>(right & 0xFF);
    }
}

uint32_t BehavorAppFileMass0::FileEnum(char* names, unsigned* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    if (!m_app) return SAR_INVALIDPARAMERR;
    FileIndex index;
    if (uint32_t rc = m_app->LoadFileIndex(index.bytes)) return rc;
    std::vector<std::string> list;
    for (size_t n = 0; n < index.Count(); ++n) {
        if (!InUse(index.Record(n))) continue;
        // A second record of a name (a rewrite cut short before it cleared the old record) is
        // not a second file: the lookups find the first.
        const std::string name = FieldText(index.Record(n), 32);
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
    return CopyNameList(list, names, size);
}

uint32_t BehavorAppFileMass0::FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) {
    if (!m_app || !m_mass || !m_app->GetUKey() || !name) return SAR_INVALIDPARAMERR;
    // The name must fit the 32-byte field with its NUL; an empty name would mark the record free.
    const size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength >= 32) return SAR_INVALIDPARAMERR;
    if (size > kLargestFile) return SAR_INDATALENERR;
    FileIndex index;
    if (uint32_t rc = m_app->LoadFileIndex(index.bytes)) return rc;
    if (index.Count() == 0) return SAR_MEMORYERR;
    FileRecord existing;
    if (index.Find(name, existing)) return SAR_FILE_ALREADY_EXIST;
    unsigned number = 0;
    if (uint32_t rc = FreeRecord(index.bytes, &number)) return rc;
    if (number == index.Count()) return SAR_MEMORYERR;

    unsigned char record[kFileRecordSize] = {};
    std::memcpy(record, name, nameLength);
    StoreLE32(record + 32, size);
    StoreLE32(record + 36, readRights);
    StoreLE32(record + 40, writeRights);
    // The EF first, then the record that names it: an interrupted creation leaves at most a file
    // no record names, which the next creation in that record gives way to, never a name without
    // its file.
    return MakeFile(number, record, size, readRights, writeRights);
}

uint32_t BehavorAppFileMass0::FreeRecord(const std::vector<unsigned char>& indexBytes, unsigned* number) {
    FileIndex index;
    index.bytes = indexBytes;
    *number = static_cast<unsigned>(index.Count());
    for (unsigned n = 0; n < index.Count(); ++n) {
        if (InUse(index.Record(n))) continue;
        // A file left behind by an earlier interrupted creation or deletion has no record: it
        // gives way. One the caller may not delete is someone else's: its record is passed over.
        bool taken = false;
        if (uint32_t rc = m_mass->ClearForNewEF(FileId(n), &taken)) return rc;
        if (taken) continue;
        *number = n;
        return SAR_OK;
    }
    return SAR_OK;
}

uint32_t BehavorAppFileMass0::MakeFile(unsigned number, const unsigned char* record, unsigned size, unsigned readRights,
                                       unsigned writeRights) {
    const uint16_t id = FileId(number);
    uint32_t rc = m_mass->CreateEF(kMass0EfTransparent, id, AccessByte(readRights), AccessByte(writeRights), size);
    // The card holds an EF's rights only once it is activated.
    if (rc == SAR_OK) rc = m_mass->ActiveEF(id);
    if (rc == SAR_OK) rc = WriteRecord(number, record);
    if (rc != SAR_OK) (void)m_mass->DeleteEF(id);
    return rc;
}

uint32_t BehavorAppFileMass0::WriteRecord(unsigned number, const unsigned char* record) {
    unsigned int indexSize = 0;
    if (uint32_t rc = m_mass->SelectEF_AssertLen(mass0app::kFileIndex, indexSize)) return rc;
    return m_mass->BinaryWriteBlock(number * kFileRecordSize, record, kFileRecordSize, NORMAL);
}

uint32_t BehavorAppFileMass0::FileDelete(const char* name) {
    if (!m_app) return SAR_INVALIDPARAMERR;
    FileIndex index;
    if (uint32_t rc = m_app->LoadFileIndex(index.bytes)) return rc;
    FileRecord file;
    if (!index.Find(name, file)) return SAR_FILE_NOT_EXIST;
    if (!m_mass || !m_app->GetUKey()) return SAR_INVALIDPARAMERR;
    // Copies a write cut short left after the file go first: the lookups never took them, and
    // until they are gone the file stays as it was (one that cannot go stops the deletion; left
    // behind the file, it would be found in its place). Then the record, so that no name is left
    // without its content, then the EF. The card checks the file's rights as it deletes the EF:
    // refused there, the record is written back and the file stays as it was. An EF already gone
    // (a deletion of an earlier version interrupted before its record was cleared) is no refusal.
    // A key pulled between the two leaves an EF no record names, which the next file made in that
    // record replaces.
    if (uint32_t rc = DropLaterCopies(index.bytes, file.number)) return rc;
    if (uint32_t rc = ClearRecord(file.number)) return rc;
    const uint32_t rc = m_mass->DeleteEF(FileId(file.number));
    if (rc == SAR_OK || rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    (void)WriteRecord(file.number, index.Record(file.number));
    return rc;
}

uint32_t BehavorAppFileMass0::DropLaterCopies(const std::vector<unsigned char>& indexBytes, unsigned first) {
    FileIndex index;
    index.bytes = indexBytes;
    const std::string name = FieldText(index.Record(first), 32);
    for (unsigned n = first + 1; n < index.Count(); ++n) {
        if (!InUse(index.Record(n)) || FieldText(index.Record(n), 32) != name) continue;
        const uint32_t rc = m_mass->DeleteEF(FileId(n));
        if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
        if (uint32_t cleared = ClearRecord(n)) return cleared;
    }
    return SAR_OK;
}

uint32_t BehavorAppFileMass0::ClearRecord(unsigned number) {
    unsigned char blank[kFileRecordSize];
    std::memset(blank, 0xFF, sizeof(blank));
    return WriteRecord(number, blank);
}

uint32_t BehavorAppFileMass0::FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) {
    if (!m_app || !info) return SAR_INVALIDPARAMERR;
    FileIndex index;
    if (uint32_t rc = m_app->LoadFileIndex(index.bytes)) return rc;
    FileRecord file;
    if (!index.Find(name, file)) return SAR_FILE_NOT_EXIST;
    std::memcpy(info, index.Record(file.number), kFileRecordSize);
    return SAR_OK;
}

uint32_t BehavorAppFileMass0::FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out,
                                       unsigned* outLen) {
    if (!m_app || !outLen) return SAR_INVALIDPARAMERR;
    FileIndex index;
    if (uint32_t rc = m_app->LoadFileIndex(index.bytes)) return rc;
    FileRecord file;
    if (!index.Find(name, file)) return SAR_FILE_NOT_EXIST;
    // In 64 bits: offset + size never wraps.
    const uint64_t end = std::min<uint64_t>(file.size, static_cast<uint64_t>(offset) + size);
    const unsigned count = offset < end ? static_cast<unsigned>(end - offset) : 0;
    if (!out) {
        *outLen = count;
        return SAR_OK;
    }
    if (*outLen < count) {
        *outLen = count;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (!m_mass || !m_app->GetUKey()) return SAR_INVALIDPARAMERR;
    if (count > 0) {
        unsigned int efSize = 0;
        if (uint32_t rc = m_mass->SelectEF_AssertLen(FileId(file.number), efSize)) return rc;
        std::vector<unsigned char> data;
        for (unsigned done = 0; done < count;) {
            const unsigned n = std::min(kBlock, count - done);
            if (uint32_t rc = m_mass->BinaryReadBlock(offset + done, n, data, NORMAL)) return rc;
            done += n;
        }
        // The card answers each block with exactly the bytes asked for.
        if (data.size() != count) return SAR_FAIL;
        std::memcpy(out, data.data(), count);
    }
    *outLen = count;
    return SAR_OK;
}

uint32_t BehavorAppFileMass0::FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) {
    if (!m_app) return SAR_INVALIDPARAMERR;
    FileIndex index;
    if (uint32_t rc = m_app->LoadFileIndex(index.bytes)) return rc;
    FileRecord file;
    if (!index.Find(name, file)) return SAR_FILE_NOT_EXIST;
    if (!m_mass || !m_app->GetUKey() || (!data && len)) return SAR_INVALIDPARAMERR;
    // Data that does not fit the file is refused whole, before anything is written.
    if (static_cast<uint64_t>(offset) + len > file.size) return SAR_INDATALENERR;
    // A copy left behind could be found in the file's place once a new copy switches.
    if (uint32_t rc = DropLaterCopies(index.bytes, file.number)) return rc;
    if (len > kBlock) return WriteWhole(index.bytes, name, offset, data, len);
    return WriteBlocks(FileId(file.number), offset, data, len);
}

uint32_t BehavorAppFileMass0::WriteBlocks(uint16_t id, unsigned offset, const unsigned char* data, unsigned len) {
    unsigned int efSize = 0;
    if (uint32_t rc = m_mass->SelectEF_AssertLen(id, efSize)) return rc;
    for (unsigned done = 0; done < len;) {
        const unsigned n = std::min(kBlock, len - done);
        if (uint32_t rc = m_mass->BinaryWriteBlock(offset + done, data + done, n, NORMAL)) return rc;
        done += n;
    }
    return SAR_OK;
}

uint32_t BehavorAppFileMass0::WriteWhole(const std::vector<unsigned char>& indexBytes, const char* name,
                                         unsigned offset, const unsigned char* data, unsigned len) {
    // More than one command's worth: the new content goes into a copy of the file in a free
    // record, and the record that the lookups find first is what switches. Written in place, a
    // write cut short would leave the file neither old nor new: where the copy cannot be made
    // (no free record, no room for its EF, an old content the caller may not read), the write
    // is refused before anything is written.
    FileIndex index;
    index.bytes = indexBytes;
    FileRecord file;
    if (!index.Find(name, file)) return SAR_FILE_NOT_EXIST;
    unsigned copy = 0;
    if (uint32_t rc = FreeRecord(indexBytes, &copy)) return rc;
    if (copy == index.Count()) return SAR_NO_ROOM;
    std::vector<unsigned char> content(file.size);
    if (offset > 0 || len < file.size) {
        unsigned int efSize = 0;
        if (uint32_t rc = m_mass->SelectEF_AssertLen(FileId(file.number), efSize)) return rc;
        std::vector<unsigned char> old;
        for (unsigned done = 0; done < file.size;) {
            const unsigned n = std::min(kBlock, file.size - done);
            if (uint32_t rc = m_mass->BinaryReadBlock(done, n, old, NORMAL)) return rc;
            done += n;
        }
        if (old.size() != file.size) return SAR_FAIL;
        content = old;
    }
    std::memcpy(content.data() + offset, data, len);

    const uint16_t id = FileId(copy);
    uint32_t rc =
        m_mass->CreateEF(kMass0EfTransparent, id, AccessByte(file.readRights), AccessByte(file.writeRights), file.size);
    if (rc != SAR_OK) return rc;
    // Activated first: the card checks the caller's write right on every block.
    rc = m_mass->ActiveEF(id);
    if (rc == SAR_OK && !content.empty())
        rc = WriteBlocks(id, 0, content.data(), static_cast<unsigned>(content.size()));
    // The lookups take the first record of a name: the switch is the one write that makes the
    // copy's record that first one, either writing it (a copy before the old record) or
    // clearing the old record (a copy after it).
    if (rc == SAR_OK) rc = WriteRecord(copy, index.Record(file.number));
    if (rc != SAR_OK) {
        (void)m_mass->DeleteEF(id);
        return rc;
    }
    if (copy > file.number) {
        if ((rc = ClearRecord(file.number)) != SAR_OK) {
            // The old record still comes first and names the old content: the copy goes.
            (void)ClearRecord(copy);
            (void)m_mass->DeleteEF(id);
            return rc;
        }
        (void)m_mass->DeleteEF(FileId(file.number));
        return SAR_OK;
    }
    // The copy is found first now. The old file goes; a record left of it is removed by the next
    // change of the file.
    (void)m_mass->DeleteEF(FileId(file.number));
    (void)ClearRecord(file.number);
    return SAR_OK;
}
