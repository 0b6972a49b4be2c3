#pragma once
#include <cstddef>

#include "util/export.h"

// Where the PCIe key's block node is: the first line of the configuration file when it exists,
// otherwise the first /dev/sd* node whose INQUIRY matches the PCIe card template.
class CPCIEGetPath {
public:
    // Capacity every path of a /dev name list fits into ("/dev/" + entry, NUL included).
    static constexpr size_t kListPathCapacity = 128;

    // Reads at most size - 1 bytes of the configuration file, cuts at the first line feed (a
    // carriage return is kept) and terminates the text. Without the file, GetPathPCIE. Returns
    // buffer, or nullptr when /dev cannot be enumerated or size is less than 1.
    static char* GetPath(char* buffer, int size);
    // First matching /dev/sd* node (empty text when none), copied NUL-terminated into at most
    // size bytes. nullptr when an enumeration fails or size is 0.
    static char* GetPathPCIE(char* buffer, size_t size);
};

// buffer must hold kListPathCapacity (128) bytes.
TOKEN_C_EXPORT char* CheckPCIE_GetPath(char* buffer);
// "/dev/pcie1" when that node exists (and fits size), otherwise nullptr.
TOKEN_C_EXPORT char* PCIE1_GetPath(char* buffer, int size);
// The slot transport's device name: always "spcie".
TOKEN_C_EXPORT const char* SPCIE1_GetPath(char* buffer, int size);
