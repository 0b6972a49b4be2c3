#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The application directory EF of a Mass0 MF: four entries of 44 bytes, entry n describing the
// application in DF 0x4F02 + n. The application "Default" is DF 0x4F01 and has no entry.
constexpr uint16_t kMass0AppDirectory = 0x4D00;
constexpr uint16_t kMass0DefaultDf = 0x4F01;
constexpr uint16_t kMass0FirstAppDf = 0x4F02;
constexpr size_t kMass0AppEntries = 4;
constexpr size_t kMass0AppEntrySize = 44;
constexpr size_t kMass0AppNameMax = 10;

namespace mass0dir {

// The name of a used entry (byte 0 neither 00 nor FF), up to its NUL and at most
// kMass0AppNameMax characters; false for a free entry or one the directory does not hold whole.
bool EntryName(const std::vector<unsigned char>& dir, size_t index, std::string& name);
// Index of the first free entry, or -1.
int FirstFree(const std::vector<unsigned char>& dir);
// Zero-fills the entry and puts the name (at most kMass0AppNameMax characters) at its start.
void WriteName(std::vector<unsigned char>& dir, size_t index, const std::string& name);
// Overwrites the entry with 0xFF.
void FreeEntry(std::vector<unsigned char>& dir, size_t index);
// The 64-byte application information record of an application created on the card.
std::vector<unsigned char> CreateAppInfoRecord();

}  // namespace mass0dir
