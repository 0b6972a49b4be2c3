#include "tokenh_lib/mass2/Mass2StagedWrite.h"

#include <algorithm>
#include <cstring>

#include "algrithm/sm3.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kStagePrefix[] = "~w";
constexpr size_t kStageDigits = 24;
constexpr size_t kNameField = 32;
const unsigned char kTag[2] = {'P', 'W'};
// Tag, name length, name, offset, length.
constexpr size_t kHead = 2 + 1 + kNameField + 2 + 2;
constexpr size_t kNameAt = 3, kRangeAt = kNameAt + kNameField;

std::string StageOf(const std::string& name) {
    unsigned char digest[32];
    sm3(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string stage = kStagePrefix;
    for (size_t i = 0; i < kStageDigits / 2; ++i) {
        stage += kHex[digest[i] >> 4];
        stage += kHex[digest[i] & 0x0F];
    }
    return stage;
}

}  // namespace

// What stands at the file's stage name.
struct CMass2StagedWrite::Found {
    bool present = false;  // a file of the card at the name
    bool stands = false;   // a stage of the file whose head is written: its bytes are the file's
    unsigned offset = 0, length = 0;
};

CMass2StagedWrite::CMass2StagedWrite(CApduMgrMass2& mgr, uint16_t app, const char* name, unsigned largest)
    : m_mgr(mgr), m_app(app), m_name(name ? name : ""), m_stage(StageOf(m_name)), m_largest(largest) {}

bool CMass2StagedWrite::IsStageName(const std::string& name) {
    const size_t prefix = sizeof(kStagePrefix) - 1;
    if (name.size() != prefix + kStageDigits || name.compare(0, prefix, kStagePrefix) != 0) return false;
    return std::all_of(name.begin() + prefix, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

uint32_t CMass2StagedWrite::FileInfo(Struct_FILEATTRIBUTE& file) {
    return m_mgr.GetFileInfo(m_app, m_name.c_str(), &file);
}

uint32_t CMass2StagedWrite::Find(const Struct_FILEATTRIBUTE* file, Found& found) {
    found = Found();
    Bytes head;
    uint32_t rc = m_mgr.ReadFile(m_app, 0, kHead, m_stage.c_str(), head);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    found.present = true;
    // A file at the name that the file's readers and writers may not read is no stage of theirs.
    if (rc == SAR_USER_NOT_LOGGED_IN) return SAR_OK;
    if (rc != SAR_OK) return rc;
    if (head.size() != kHead || head[0] != kTag[0] || head[1] != kTag[1] || head[2] != m_name.size() ||
        m_name.size() > kNameField)
        return SAR_OK;
    for (size_t i = 0; i < kNameField; ++i) {
        const unsigned char expected = i < m_name.size() ? static_cast<unsigned char>(m_name[i]) : 0;
        if (head[kNameAt + i] != expected) return SAR_OK;
    }
    ByteReader range(head.data() + kRangeAt, 4);
    uint16_t offset = 0, length = 0;
    if (!range.readU16BE(offset) || !range.readU16BE(length) || length == 0) return SAR_OK;
    Struct_FILEATTRIBUTE target;
    if (!file) {
        if ((rc = FileInfo(target))) return rc;
        file = &target;
    }
    if (static_cast<uint64_t>(offset) + length > file->FileSize) return SAR_OK;
    // Made with the rights a write of the file gives it, which only a party that may write the
    // file can have filled.
    Struct_FILEATTRIBUTE stage;
    rc = m_mgr.GetFileInfo(m_app, m_stage.c_str(), &stage);
    if (rc == SAR_FILE_NOT_EXIST) {
        found.present = false;
        return SAR_OK;
    }
    if (rc != SAR_OK) return rc;
    if (stage.FileSize != kHead + length || stage.WriteRights != file->WriteRights ||
        stage.ReadRights != (file->ReadRights | file->WriteRights))
        return SAR_OK;
    found.stands = true;
    found.offset = offset;
    found.length = length;
    return SAR_OK;
}

uint32_t CMass2StagedWrite::WritePieces(const char* name, unsigned offset, const unsigned char* data, unsigned len) {
    while (m_largest != 0 && len > m_largest) {
        if (uint32_t rc = m_mgr.WriteFile(m_app, offset, name, data, m_largest)) return rc;
        data += m_largest;
        offset += m_largest;
        len -= m_largest;
    }
    return m_mgr.WriteFile(m_app, offset, name, data, len);
}

uint32_t CMass2StagedWrite::Finish(const Found& found) {
    Bytes bytes;
    uint32_t rc = m_mgr.ReadFile(m_app, kHead, found.length, m_stage.c_str(), bytes);
    if (rc == SAR_OK && bytes.size() != found.length) rc = SAR_FAIL;
    if (rc == SAR_OK) rc = WritePieces(m_name.c_str(), found.offset, bytes.data(), found.length);
    // Left standing, the stage would be read over whatever is written next.
    if (rc == SAR_OK) rc = m_mgr.DeleteFile(m_app, m_stage.c_str());
    return rc;
}

uint32_t CMass2StagedWrite::Overlay(unsigned offset, std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return SAR_OK;
    Found found;
    if (uint32_t rc = Find(nullptr, found)) return rc;
    if (!found.stands) return SAR_OK;
    const uint64_t start = std::max<uint64_t>(offset, found.offset);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(offset) + bytes.size(),
                                            static_cast<uint64_t>(found.offset) + found.length);
    if (start >= end) return SAR_OK;
    const unsigned count = static_cast<unsigned>(end - start);
    Bytes staged;
    const uint32_t rc =
        m_mgr.ReadFile(m_app, static_cast<unsigned>(kHead + (start - found.offset)), count, m_stage.c_str(), staged);
    if (rc != SAR_OK) return rc;
    if (staged.size() != count) return SAR_FAIL;
    std::copy(staged.begin(), staged.end(), bytes.begin() + static_cast<long>(start - offset));
    return SAR_OK;
}

uint32_t CMass2StagedWrite::Write(const Struct_FILEATTRIBUTE& file, unsigned offset, const unsigned char* data,
                                  unsigned len) {
    Found found;
    if (uint32_t rc = Find(&file, found)) return rc;
    if (found.stands) {
        if (uint32_t rc = Finish(found)) return rc;
        found = Found();
    }
    if (m_largest == 0 || len <= m_largest) return m_mgr.WriteFile(m_app, offset, m_name.c_str(), data, len);
    // Every piece's offset, and the head's range, travel in 16 bits: a write that could not be
    // finished is not staged.
    if (static_cast<uint64_t>(offset) + len > 0x10000) return SAR_INVALIDPARAMERR;
    if (len > 0xFFFF - kHead || m_name.size() > kNameField) return SAR_INDATALENERR;
    if (found.present) {
        const uint32_t rc = m_mgr.DeleteFile(m_app, m_stage.c_str());
        if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
    }
    Struct_FILEATTRIBUTE stage;
    std::memset(&stage, 0, sizeof(stage));
    std::memcpy(stage.FileName, m_stage.data(), m_stage.size());
    stage.FileSize = static_cast<uint32_t>(kHead + len);
    stage.ReadRights = file.ReadRights | file.WriteRights;
    stage.WriteRights = file.WriteRights;
    if (uint32_t rc = m_mgr.CreateFile(m_app, &stage)) return rc;
    Bytes head(kTag, kTag + 2);
    head.push_back(static_cast<unsigned char>(m_name.size()));
    head.insert(head.end(), m_name.begin(), m_name.end());
    head.resize(kRangeAt, 0);
    ByteWriter(head).writeU16BE(static_cast<uint16_t>(offset));
    ByteWriter(head).writeU16BE(static_cast<uint16_t>(len));
    uint32_t rc = WritePieces(m_stage.c_str(), kHead, data, len);
    if (rc == SAR_OK) rc = m_mgr.WriteFile(m_app, 0, m_stage.c_str(), head.data(), static_cast<unsigned>(head.size()));
    if (rc != SAR_OK) {
        (void)m_mgr.DeleteFile(m_app, m_stage.c_str());
        return rc;
    }
    // The write stands: every read takes the stage's bytes until they are in the file.
    if (WritePieces(m_name.c_str(), offset, data, len) == SAR_OK) (void)m_mgr.DeleteFile(m_app, m_stage.c_str());
    return SAR_OK;
}

uint32_t CMass2StagedWrite::Clear() {
    Found found;
    if (uint32_t rc = Find(nullptr, found)) return rc;
    if (found.stands) return Finish(found);
    if (found.present) {
        // A stage cut short before its head, or a file someone else put at the name: it goes
        // where the caller may delete it.
        const uint32_t rc = m_mgr.DeleteFile(m_app, m_stage.c_str());
        if (IsTransferFailure(rc)) return rc;
    }
    return SAR_OK;
}
