#include "tokenh_lib/skf/RsaType2.h"

namespace skf {

namespace {
constexpr size_t kMinPadding = 8;
}  // namespace

bool FindType2Message(const unsigned char* block, size_t length, size_t* offset) {
    if (!block || !offset || length < 2 + kMinPadding + 2) return false;
    if (block[0] != 0x00 || block[1] != 0x02) return false;
    size_t i = 2;
    while (i < length && block[i] != 0x00) ++i;
    // No separator, too little padding before it, or nothing after it.
    if (i >= length - 1 || i - 2 < kMinPadding) return false;
    *offset = i + 1;
    return true;
}

}  // namespace skf
