/*
 * Reads and edits an in-memory copy of the application directory EF, entry by entry, and builds
 * the information record for a new application. Each entry function first asks Holds whether the
 * index is one of the four entries and whether the buffer covers that entry whole. A short buffer
 * therefore makes its trailing entries unreachable rather than read or written out of bounds.
 */
#include "tokenh_lib/mass0/Mass0AppDirectory.h"

#include <algorithm>

namespace mass0dir {

namespace {

// For example, a 100-byte buffer holds entries 0 and 1 (ending at 44 and 88) but not entry 2,
// which would end at 132.
bool Holds(const std::vector<unsigned char>& dir, size_t index) {
    return index < kMass0AppEntries && (index + 1) * kMass0AppEntrySize <= dir.size();
}

}  // namespace

bool EntryName(const std::vector<unsigned char>& dir, size_t index, std::string& name) {
    if (!Holds(dir, index)) return false;
    const unsigned char* e = dir.data() + index * kMass0AppEntrySize;
    if (e[0] == 0x00 || e[0] == 0xFF) return false;
    // The name stops at the first NUL in the first kMass0AppNameMax bytes, or at that limit when
    // there is none.
    const unsigned char* end = std::find(e, e + kMass0AppNameMax, 0x00);
    name.assign(e, end);
    return true;
}

int FirstFree(const std::vector<unsigned char>& dir) {
    for (size_t i = 0; Holds(dir, i); ++i) {
        const unsigned char b = dir[i * kMass0AppEntrySize];
        if (b == 0x00 || b == 0xFF) return static_cast<int>(i);
    }
    return -1;
}

void WriteName(std::vector<unsigned char>& dir, size_t index, const std::string& name) {
    if (!Holds(dir, index)) return;
    auto e = dir.begin() + static_cast<long>(index * kMass0AppEntrySize);
    // Because of the zero fill, a name of exactly kMass0AppNameMax characters is still followed by
    // a NUL at byte 10, and an empty name leaves byte 0 at 00, so the entry reads as free.
    std::fill(e, e + kMass0AppEntrySize, 0x00);
    std::copy_n(name.begin(), std::min(name.size(), kMass0AppNameMax), e);
}

void FreeEntry(std::vector<unsigned char>& dir, size_t index) {
    if (!Holds(dir, index)) return;
    auto e = dir.begin() + static_cast<long>(index * kMass0AppEntrySize);
    // EntryName and FirstFree treat a leading 0xFF as free, just as they treat 00.
    std::fill(e, e + kMass0AppEntrySize, 0xFF);
}

std::vector<unsigned char> CreateAppInfoRecord() {
    // The record is 10 + 32 + 6 + 16 bytes, 64 in all.
    std::vector<unsigned char> r = {0x40, 0x03, 0x00, 0x01, 0x00, 0x80, 0x02, 0x00, 0x80, 0x20};
    r.insert(r.end(), 32, 0x88);
    const unsigned char tail[] = {0x0D, 0x04, 0x00, 0x00, 0x10, 0x04};
    r.insert(r.end(), tail, tail + sizeof(tail));
    r.insert(r.end(), 16, 0x00);
    return r;
}

}  // namespace mass0dir
