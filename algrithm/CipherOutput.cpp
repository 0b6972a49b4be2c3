/*
 * Begin and Finish split the write into two halves: Begin answers a size query or a short buffer,
 * and Finish copies the data out. The wipe helpers erase bytes before a vector drops them.
 */
#include "algrithm/CipherOutput.h"

#include <cstring>
#include <limits>

#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace cipher_output {

ULONG Begin(const BYTE* out, ULONG* outLen, size_t needed, bool& write) {
    write = false;
    // This is checked before any cast to ULONG could truncate the length.
    if (needed > std::numeric_limits<ULONG>::max()) return SAR_INDATALENERR;
    // A null output buffer is a size query, so write stays false.
    if (!out) {
        *outLen = static_cast<ULONG>(needed);
        return SAR_OK;
    }
    if (*outLen < needed) {
        *outLen = static_cast<ULONG>(needed);
        return SAR_BUFFER_TOO_SMALL;
    }
    write = true;
    return SAR_OK;
}

ULONG Finish(BYTE* out, ULONG* outLen, const std::vector<BYTE>& data) {
    // A vector operation replaced by a subclass could hand back more than it announced.
    if (data.size() > *outLen) return SAR_BUFFER_TOO_SMALL;
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    *outLen = static_cast<ULONG>(data.size());
    return SAR_OK;
}

void WipeClear(std::vector<BYTE>& v) {
    // clear() alone would leave the old bytes in the vector's memory.
    SecureWipe(v.data(), v.size());
    v.clear();
}

void WipeAssign(std::vector<BYTE>& v, std::vector<BYTE>&& bytes) {
    WipeClear(v);
    v = std::move(bytes);
}

}  // namespace cipher_output
