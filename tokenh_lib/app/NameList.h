#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Name lists as the interfaces hand them out: each name followed by a NUL, then one more NUL (an
// empty list is a single NUL). A null buffer asks for the size; a buffer shorter than the list
// gets 0x0A000020 with the needed size. 0x0A000006 for a null size.
uint32_t CopyNameList(const std::vector<std::string>& names, char* out, unsigned* size);

// ASCII letters compared without regard to case; other bytes as they are.
bool EqualsIgnoreCaseAscii(const std::string& a, const char* b);

// The text of a fixed field: the bytes up to the first NUL, at most `width` of them.
std::string FieldText(const unsigned char* field, size_t width);
