#include "tokenh_lib/mass2/Mass2KeyIds.h"

#include <algorithm>
#include <cstring>

#include "algrithm/sm3.h"
#include "tokenh_lib/device/FileAttribute.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kRecordPrefix[] = "~i";
const unsigned char kTag[2] = {'P', 'I'};
// Tag, the container's digest, sequence number, number of entries.
constexpr size_t kHead = 2 + 32 + 4 + 1;
constexpr size_t kEntryHead = 1 + 32 + 1;
// One entry of each kind at most.
constexpr size_t kLongestRecord = kHead + 5 * (kEntryHead + CMass2KeyIds::kLongestId);
// Anyone reads a record; only the user's PIN lets it be written (or deleted).
constexpr uint32_t kReadRights = 0xFF;
constexpr uint32_t kWriteRights = 0x10;
// The largest names list a card answers: its answer length travels in 16 bits.
constexpr unsigned kLongestList = 0x10000;
// Record names asked for in turn when the card cannot list the files.
constexpr uint32_t kNamesAsked = 64;
// New names tried when someone else makes a file at the chosen one first.
constexpr unsigned kMakeTries = 4;

}  // namespace

CMass2KeyIds::CMass2KeyIds(CApduMgrMass2& mgr, uint16_t app, const std::string& container, unsigned largest)
    : m_mgr(mgr), m_app(app), m_largest(largest) {
    m_container = DigestOf(Bytes(container.begin(), container.end()));
    m_names = CMass2NameSeries(kRecordPrefix, m_container.data());
}

CMass2KeyIds::Digest CMass2KeyIds::DigestOf(const std::vector<unsigned char>& bytes) {
    Digest d{};
    sm3(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 0x7FFFFFFF)), d.data());
    return d;
}

bool CMass2KeyIds::IsRecordName(const std::string& name) { return CMass2NameSeries::HasForm(kRecordPrefix, name); }

std::string CMass2KeyIds::Name(uint32_t number) const { return m_names.Name(number); }

uint32_t CMass2KeyIds::Names(std::vector<std::string>& names) {
    names.clear();
    std::vector<char> all(kLongestList);
    unsigned n = kLongestList;
    uint32_t rc = m_mgr.EnumFile(m_app, all.data(), &n);
    if (IsTransferFailure(rc)) return rc;
    if (rc != SAR_OK) {
        // A list the card cannot answer: the names are asked for in turn, up to two in a row that
        // no file holds (a record replaced goes to the next free name, and the old one is then
        // deleted: the newest may stand one name after a free one).
        unsigned missing = 0;
        for (uint32_t number = 0; number < kNamesAsked && missing < 2; ++number) {
            const std::string name = Name(number);
            Struct_FILEATTRIBUTE info;
            rc = m_mgr.GetFileInfo(m_app, name.c_str(), &info);
            if (IsTransferFailure(rc)) return rc;
            if (rc == SAR_FILE_NOT_EXIST) {
                ++missing;
                continue;
            }
            missing = 0;
            names.push_back(name);
        }
        return SAR_OK;
    }
    n = std::min<unsigned>(n, kLongestList);
    for (size_t at = 0; at < n && all[at] != '\0';) {
        const auto end = std::find(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(n), '\0');
        std::string name(all.begin() + static_cast<long>(at), end);
        at = static_cast<size_t>(end - all.begin()) + 1;
        if (IsRecordName(name) && m_names.Holds(name)) names.push_back(std::move(name));
    }
    return SAR_OK;
}

Bytes CMass2KeyIds::Encode(const Digest& container, uint32_t sequence, const std::vector<Entry>& entries) {
    Bytes out(kTag, kTag + 2);
    out.insert(out.end(), container.begin(), container.end());
    ByteWriter(out).writeU32BE(sequence);
    out.push_back(static_cast<unsigned char>(entries.size()));
    for (const Entry& e : entries) {
        out.push_back(e.kind);
        out.insert(out.end(), e.digest.begin(), e.digest.end());
        out.push_back(static_cast<unsigned char>(e.id.size()));
        out.insert(out.end(), e.id.begin(), e.id.end());
    }
    return out;
}

bool CMass2KeyIds::Decode(const Bytes& bytes, uint32_t& sequence, std::vector<Entry>& entries) const {
    entries.clear();
    if (bytes.size() < kHead || bytes[0] != kTag[0] || bytes[1] != kTag[1]) return false;
    if (!std::equal(m_container.begin(), m_container.end(), bytes.begin() + 2)) return false;
    ByteReader r(bytes.data() + 34, bytes.size() - 34);
    uint8_t count = 0;
    if (!r.readU32BE(sequence) || !r.readU8(count)) return false;
    for (unsigned i = 0; i < count; ++i) {
        Entry e;
        uint8_t length = 0;
        if (!r.readU8(e.kind) || e.kind < kSigningPublic || e.kind > kCACert) return false;
        if (!r.readBytes(e.digest.data(), e.digest.size()) || !r.readU8(length) || length > kLongestId ||
            !r.readBytes(e.id, length))
            return false;
        // One entry of a kind: a second would say two things of one object.
        for (const Entry& other : entries)
            if (other.kind == e.kind) return false;
        entries.push_back(std::move(e));
    }
    return r.remaining() == 0;
}

uint32_t CMass2KeyIds::Read(std::vector<Entry>& entries) {
    entries.clear();
    m_older.clear();
    m_sequence = 0;
    std::vector<std::string> names;
    if (uint32_t rc = Names(names)) return rc;
    bool found = false;
    for (const std::string& name : names) {
        m_older.push_back(name);
        Struct_FILEATTRIBUTE info;
        uint32_t rc = m_mgr.GetFileInfo(m_app, name.c_str(), &info);
        if (IsTransferFailure(rc)) return rc;
        // Only a file that nobody without the user's PIN can have filled is a record.
        if (rc != SAR_OK || info.ReadRights != kReadRights || info.WriteRights != kWriteRights ||
            info.FileSize < kHead || info.FileSize > kLongestRecord)
            continue;
        Bytes bytes;
        rc = m_mgr.ReadFile(m_app, 0, info.FileSize, name.c_str(), bytes);
        if (IsTransferFailure(rc)) return rc;
        uint32_t sequence = 0;
        std::vector<Entry> these;
        if (rc != SAR_OK || bytes.size() != info.FileSize || !Decode(bytes, sequence, these)) continue;
        if (found && sequence <= m_sequence) continue;
        found = true;
        m_sequence = sequence;
        entries = std::move(these);
    }
    return SAR_OK;
}

uint32_t CMass2KeyIds::Prepare(const std::vector<Entry>& entries) {
    ++m_sequence;
    const Bytes bytes = Encode(m_container, m_sequence, entries);
    Struct_FILEATTRIBUTE attribute;
    std::memset(&attribute, 0, sizeof(attribute));
    attribute.FileSize = static_cast<uint32_t>(bytes.size());
    attribute.ReadRights = kReadRights;
    attribute.WriteRights = kWriteRights;
    uint32_t number = 0;
    uint32_t rc = SAR_FILE_ALREADY_EXIST;
    for (unsigned tries = 0; rc == SAR_FILE_ALREADY_EXIST && tries < kMakeTries; ++tries, ++number) {
        // The first name no file holds (files nobody may delete included).
        while (std::find(m_older.begin(), m_older.end(), Name(number)) != m_older.end()) ++number;
        m_prepared = Name(number);
        std::memset(attribute.FileName, 0, sizeof(attribute.FileName));
        std::memcpy(attribute.FileName, m_prepared.data(), m_prepared.size());
        rc = m_mgr.CreateFile(m_app, &attribute);
    }
    if (rc != SAR_OK) m_prepared.clear();
    return rc;
}

uint32_t CMass2KeyIds::Commit(const std::vector<Entry>& entries) {
    if (m_prepared.empty()) return SAR_FAIL;
    const Bytes bytes = Encode(m_container, m_sequence, entries);
    // The bytes after the tag first, the tag last: a record cut short is zeros where its tag goes.
    uint32_t rc = SAR_OK;
    for (size_t at = sizeof(kTag); rc == SAR_OK && at < bytes.size();) {
        size_t n = bytes.size() - at;
        if (m_largest != 0) n = std::min<size_t>(n, m_largest);
        rc = m_mgr.WriteFile(m_app, static_cast<unsigned>(at), m_prepared.c_str(), bytes.data() + at,
                             static_cast<unsigned>(n));
        at += n;
    }
    if (rc == SAR_OK) rc = m_mgr.WriteFile(m_app, 0, m_prepared.c_str(), bytes.data(), sizeof(kTag));
    if (rc != SAR_OK) return rc;
    m_prepared.clear();
    // The older records say nothing any more; what of them the caller may not delete is passed
    // over by every reading.
    for (const std::string& name : m_older) {
        const uint32_t deleted = m_mgr.DeleteFile(m_app, name.c_str());
        if (IsTransferFailure(deleted)) break;
    }
    m_older.clear();
    return SAR_OK;
}

void CMass2KeyIds::Abort() {
    if (!m_prepared.empty()) (void)m_mgr.DeleteFile(m_app, m_prepared.c_str());
    m_prepared.clear();
}

uint32_t CMass2KeyIds::Clear() {
    std::vector<std::string> names;
    if (uint32_t rc = Names(names)) return rc;
    for (const std::string& name : names) {
        const uint32_t rc = m_mgr.DeleteFile(m_app, name.c_str());
        if (IsTransferFailure(rc)) return rc;
    }
    return SAR_OK;
}
