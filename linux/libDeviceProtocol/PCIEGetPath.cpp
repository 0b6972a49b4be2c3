/*
 * Finds the PCIe key's block node path. GetPath prefers the configured path file and falls back to
 * GetPathPCIE. GetPathPCIE sizes and then fills the sd-node list from sg_enum_pcie and copies its
 * first entry. The exported helpers wrap these or return fixed node names.
 */
#include "linux/libDeviceProtocol/PCIEGetPath.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linux/libDeviceProtocol/OsSeam.h"
#include "linux/libDeviceProtocol/SgInquiry.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "util/ErrorCodes.h"

char* CPCIEGetPath::GetPath(char* buffer, int size) {
    if (!buffer || size < 1) return nullptr;
    std::string configPath = OsSeam().PcieConfigPath();
    FILE* f = std::fopen(configPath.c_str(), "rb");
    if (!f) return GetPathPCIE(buffer, static_cast<size_t>(size));
    // size - 1 leaves room for the terminator: with a 64-byte buffer and the file "/dev/sdb\n", n
    // = 9, and the line feed at index 8 becomes NUL.
    size_t n = std::fread(buffer, 1, static_cast<size_t>(size) - 1, f);
    std::fclose(f);
    for (size_t i = 0; i < n; ++i)
        if (buffer[i] == '\n') buffer[i] = '\0';
    buffer[n] = '\0';
    return buffer;
}

char* CPCIEGetPath::GetPathPCIE(char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    try {
        uint64_t listSize = 0;
        if (sg_enum_pcie(nullptr, sgid::kTemplatePcie, sgid::kTemplateLength, &listSize) != SAR_OK) return nullptr;
        // One extra zero byte keeps the list terminated even when the second call stops short.
        std::vector<char> list(static_cast<size_t>(listSize) + 1, '\0');
        // A card that appears between the two calls makes the list longer; the paths that fit
        // still start with the first match.
        uint64_t capacity = listSize;
        unsigned int rc = sg_enum_pcie(list.data(), sgid::kTemplatePcie, sgid::kTemplateLength, &capacity);
        if (rc != SAR_OK && rc != SAR_BUFFER_TOO_SMALL) return nullptr;
        const char* first = list.data();
        size_t n = strnlen(first, list.size() - 1);
        // A path longer than the caller's buffer is cut, not rejected.
        if (n >= size) n = size - 1;
        std::memcpy(buffer, first, n);
        buffer[n] = '\0';
        return buffer;
    } catch (...) {
        return nullptr;
    }
}

char* CheckPCIE_GetPath(char* buffer) { return CPCIEGetPath::GetPathPCIE(buffer, CPCIEGetPath::kListPathCapacity); }

char* PCIE1_GetPath(char* buffer, int size) {
    static const char kNode[] = "/dev/pcie1";
    if (!OsSeam().NodeExists(kNode)) return nullptr;
    // size must cover the 11 bytes of the name and its NUL.
    if (!buffer || size < static_cast<int>(sizeof(kNode))) return nullptr;
    std::memcpy(buffer, kNode, sizeof(kNode));
    return buffer;
}

const char* SPCIE1_GetPath(char* buffer, int size) { return "spcie"; }
