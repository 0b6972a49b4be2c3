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
constexpr size_t kNameField = 32;
const unsigned char kTag[2] = {'P', 'W'};
// Tag, name length, name, offset, length.
constexpr size_t kHead = 2 + 1 + kNameField + 2 + 2;
constexpr size_t kNameAt = 3, kRangeAt = kNameAt + kNameField;
// The largest names list a card answers: its answer length travels in 16 bits.
constexpr unsigned kLongestList = 0x10000;
// New names tried for a stage when someone else makes a file at the chosen one first.
constexpr unsigned kMakeTries = 4;
// Stage names asked for in turn when the card cannot list the files.
constexpr uint32_t kNamesAsked = 64;

}  // namespace

// A stage of the file whose head is written: its bytes are the file's.
struct CMass2StagedWrite::Stage {
    std::string name;
    unsigned offset = 0, length = 0;
};

// What stands at the file's stage names.
struct CMass2StagedWrite::Found {
    std::vector<Stage> stages;
    // Files at the names that stand for nothing: stages cut short before their head, or files
    // someone else put there.
    std::vector<std::string> others;
    // Whether the card listed the files (otherwise the first stage names were asked for in turn).
    bool listed = true;
};

CMass2StagedWrite::CMass2StagedWrite(CApduMgrMass2& mgr, uint16_t app, const char* name, unsigned largest)
    : m_mgr(mgr), m_app(app), m_name(name ? name : ""), m_largest(largest) {
    unsigned char digest[32];
    sm3(reinterpret_cast<const unsigned char*>(m_name.data()), static_cast<int>(m_name.size()), digest);
    m_names = CMass2NameSeries(kStagePrefix, digest);
}

bool CMass2StagedWrite::IsStageName(const std::string& name) { return CMass2NameSeries::HasForm(kStagePrefix, name); }

std::string CMass2StagedWrite::StageName(uint32_t number) const { return m_names.Name(number); }

uint32_t CMass2StagedWrite::Names(std::vector<std::string>& names, bool& listed) {
    names.clear();
    listed = true;
    std::vector<char> all(kLongestList);
    unsigned n = kLongestList;
    uint32_t rc = m_mgr.EnumFile(m_app, all.data(), &n);
    if (IsTransferFailure(rc)) return rc;
    if (rc != SAR_OK) {
        // A list the card cannot answer (someone made more files than one answer names): the
        // file's stage names are asked for one by one, up to the first that no file holds, where
        // writes put their stages when the names before it are held.
        listed = false;
        for (uint32_t number = 0; number < kNamesAsked; ++number) {
            const std::string name = StageName(number);
            Struct_FILEATTRIBUTE info;
            rc = m_mgr.GetFileInfo(m_app, name.c_str(), &info);
            if (rc == SAR_FILE_NOT_EXIST) break;
            if (IsTransferFailure(rc)) return rc;
            names.push_back(name);
        }
        return SAR_OK;
    }
    n = std::min<unsigned>(n, kLongestList);
    const std::string first = StageName(0);
    for (size_t at = 0; at < n && all[at] != '\0';) {
        const auto end = std::find(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(n), '\0');
        std::string name(all.begin() + static_cast<long>(at), end);
        at = static_cast<size_t>(end - all.begin()) + 1;
        if (!IsStageName(name) || !m_names.Holds(name)) continue;
        // The first stage name first: where every write that nobody stands in the way of puts its
        // stage.
        if (name == first)
            names.insert(names.begin(), std::move(name));
        else
            names.push_back(std::move(name));
    }
    return SAR_OK;
}

uint32_t CMass2StagedWrite::Examine(const std::string& name, const Struct_FILEATTRIBUTE& file, Found& found) {
    Bytes head;
    uint32_t rc = m_mgr.ReadFile(m_app, 0, kHead, name.c_str(), head);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    // A file at the name that the file's readers and writers may not read is no stage of theirs.
    if (rc == SAR_USER_NOT_LOGGED_IN) {
        found.others.push_back(name);
        return SAR_OK;
    }
    if (rc != SAR_OK) return rc;
    const auto other = [&] {
        found.others.push_back(name);
        return SAR_OK;
    };
    if (head.size() != kHead || head[0] != kTag[0] || head[1] != kTag[1] || head[2] != m_name.size() ||
        m_name.size() > kNameField)
        return other();
    for (size_t i = 0; i < kNameField; ++i) {
        const unsigned char expected = i < m_name.size() ? static_cast<unsigned char>(m_name[i]) : 0;
        if (head[kNameAt + i] != expected) return other();
    }
    ByteReader range(head.data() + kRangeAt, 4);
    uint16_t offset = 0, length = 0;
    if (!range.readU16BE(offset) || !range.readU16BE(length) || length == 0) return other();
    if (static_cast<uint64_t>(offset) + length > file.FileSize) return other();
    // Made with the rights a write of the file gives it, which only a party that may write the
    // file can have filled.
    Struct_FILEATTRIBUTE stage;
    rc = m_mgr.GetFileInfo(m_app, name.c_str(), &stage);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    if (rc != SAR_OK) return rc;
    if (stage.FileSize != kHead + length || stage.WriteRights != file.WriteRights ||
        stage.ReadRights != (file.ReadRights | file.WriteRights))
        return other();
    found.stages.push_back(Stage{name, offset, length});
    return SAR_OK;
}

uint32_t CMass2StagedWrite::Find(const Struct_FILEATTRIBUTE* file, Found& found) {
    found = Found();
    std::vector<std::string> names;
    if (uint32_t rc = Names(names, found.listed)) return rc;
    if (names.empty()) return SAR_OK;
    Struct_FILEATTRIBUTE target;
    if (!file) {
        if (uint32_t rc = m_mgr.GetFileInfo(m_app, m_name.c_str(), &target)) return rc;
        file = &target;
    }
    for (const std::string& name : names) {
        if (uint32_t rc = Examine(name, *file, found)) return rc;
    }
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

uint32_t CMass2StagedWrite::Finish(const Stage& stage) {
    Bytes bytes;
    uint32_t rc = m_mgr.ReadFile(m_app, kHead, stage.length, stage.name.c_str(), bytes);
    if (rc == SAR_OK && bytes.size() != stage.length) rc = SAR_FAIL;
    if (rc == SAR_OK) rc = WritePieces(m_name.c_str(), stage.offset, bytes.data(), stage.length);
    // Left standing, the stage would be read over whatever is written next.
    if (rc == SAR_OK) rc = m_mgr.DeleteFile(m_app, stage.name.c_str());
    return rc;
}

uint32_t CMass2StagedWrite::FinishAll(const Found& found) {
    for (const Stage& stage : found.stages) {
        if (uint32_t rc = Finish(stage)) return rc;
    }
    return SAR_OK;
}

uint32_t CMass2StagedWrite::Overlay(unsigned offset, std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return SAR_OK;
    Found found;
    if (uint32_t rc = Find(nullptr, found)) return rc;
    if (found.stages.empty()) return SAR_OK;
    // Writes finish what stands before they stage anything: one stage stands at most.
    const Stage& stage = found.stages.front();
    const uint64_t start = std::max<uint64_t>(offset, stage.offset);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(offset) + bytes.size(),
                                            static_cast<uint64_t>(stage.offset) + stage.length);
    if (start >= end) return SAR_OK;
    const unsigned count = static_cast<unsigned>(end - start);
    Bytes staged;
    const uint32_t rc =
        m_mgr.ReadFile(m_app, static_cast<unsigned>(kHead + (start - stage.offset)), count, stage.name.c_str(), staged);
    if (rc != SAR_OK) return rc;
    if (staged.size() != count) return SAR_FAIL;
    std::copy(staged.begin(), staged.end(), bytes.begin() + static_cast<long>(start - offset));
    return SAR_OK;
}

uint32_t CMass2StagedWrite::Write(const Struct_FILEATTRIBUTE& file, unsigned offset, const unsigned char* data,
                                  unsigned len) {
    Found found;
    if (uint32_t rc = Find(&file, found)) return rc;
    if (uint32_t rc = FinishAll(found)) return rc;
    if (m_largest == 0 || len <= m_largest) return m_mgr.WriteFile(m_app, offset, m_name.c_str(), data, len);
    // Every piece's offset, and the head's range, travel in 16 bits: a write that could not be
    // finished is not staged.
    if (static_cast<uint64_t>(offset) + len > 0x10000) return SAR_INVALIDPARAMERR;
    if (len > 0xFFFF - kHead || m_name.size() > kNameField) return SAR_INDATALENERR;
    // What stands for nothing at the names goes where the caller may delete it; a file the
    // caller may not delete is someone else's, and its name is passed over.
    std::vector<std::string> held;
    for (const std::string& name : found.others) {
        const uint32_t rc = m_mgr.DeleteFile(m_app, name.c_str());
        if (IsTransferFailure(rc)) return rc;
        if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) held.push_back(name);
    }
    Struct_FILEATTRIBUTE attribute;
    std::memset(&attribute, 0, sizeof(attribute));
    attribute.FileSize = static_cast<uint32_t>(kHead + len);
    attribute.ReadRights = file.ReadRights | file.WriteRights;
    attribute.WriteRights = file.WriteRights;
    std::string stage;
    uint32_t number = 0;
    uint32_t rc = SAR_FILE_ALREADY_EXIST;
    for (unsigned tries = 0; rc == SAR_FILE_ALREADY_EXIST && tries < kMakeTries; ++tries, ++number) {
        // The first name no file held stands at.
        while (std::find(held.begin(), held.end(), StageName(number)) != held.end()) ++number;
        // Where the files cannot be listed, a stage is found only among the names asked for.
        if (!found.listed && number >= kNamesAsked) return SAR_NO_ROOM;
        stage = StageName(number);
        std::memset(attribute.FileName, 0, sizeof(attribute.FileName));
        std::memcpy(attribute.FileName, stage.data(), stage.size());
        rc = m_mgr.CreateFile(m_app, &attribute);
    }
    if (rc != SAR_OK) return rc;
    Bytes head(kTag, kTag + 2);
    head.push_back(static_cast<unsigned char>(m_name.size()));
    head.insert(head.end(), m_name.begin(), m_name.end());
    head.resize(kRangeAt, 0);
    ByteWriter(head).writeU16BE(static_cast<uint16_t>(offset));
    ByteWriter(head).writeU16BE(static_cast<uint16_t>(len));
    rc = WritePieces(stage.c_str(), kHead, data, len);
    if (rc == SAR_OK) rc = m_mgr.WriteFile(m_app, 0, stage.c_str(), head.data(), static_cast<unsigned>(head.size()));
    if (rc != SAR_OK) {
        (void)m_mgr.DeleteFile(m_app, stage.c_str());
        return rc;
    }
    // The write stands: every read takes the stage's bytes until they are in the file.
    if (WritePieces(m_name.c_str(), offset, data, len) == SAR_OK) (void)m_mgr.DeleteFile(m_app, stage.c_str());
    return SAR_OK;
}

uint32_t CMass2StagedWrite::Clear() {
    Found found;
    if (uint32_t rc = Find(nullptr, found)) return rc;
    if (uint32_t rc = FinishAll(found)) return rc;
    // Stages cut short before their head, or files someone else put at the names: they go where
    // the caller may delete them.
    for (const std::string& name : found.others) {
        const uint32_t rc = m_mgr.DeleteFile(m_app, name.c_str());
        if (IsTransferFailure(rc)) return rc;
    }
    return SAR_OK;
}
