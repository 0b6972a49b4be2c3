/*
 * Finds items in a SELECT answer. FindInFci locates the 6F item at the top level, then the wanted
 * tag inside it, both through FindItem. ParseDF and ParseEF read from the item found, while
 * ParseMF checks fixed offsets instead. Each parser changes its output only when it succeeds.
 */
#include "tokenh_lib/mass0/Mass0Fci.h"

#include "util/ByteReader.h"
#include "util/ErrorCodes.h"

namespace mass0fci {

namespace {

// Skips one-byte-tag, one-byte-length items until `tag`; `value` is bounded by that item.
bool FindItem(ByteReader& reader, uint8_t tag, ByteReader& value) {
    // Items with other tags are skipped whole through sub. The loop returns false once no further
    // tag and length byte can be read, or once an item's length runs past what is left.
    for (;;) {
        uint8_t t = 0, len = 0;
        if (!reader.readU8(t) || !reader.readU8(len)) return false;
        ByteReader item;
        if (!reader.sub(len, item)) return false;
        if (t == tag) {
            value = item;
            return true;
        }
    }
}

bool FindInFci(const std::vector<unsigned char>& answer, uint8_t tag, ByteReader& value) {
    ByteReader reader(answer.data(), answer.size());
    ByteReader fci;
    // The second search runs only inside the 6F item's bounds, so a tag placed after that item is
    // never found.
    return FindItem(reader, 0x6F, fci) && FindItem(fci, tag, value);
}

}  // namespace

uint32_t ParseMF(const std::vector<unsigned char>& answer, std::string& name) {
    // With the name starting at byte 4, byte 11 is its eighth character.
    if (answer.size() < 12 || answer[0] != 0x6F || answer[2] != 0x84 || answer[11] != 'M') return SAR_NOTINITIALIZEERR;
    ByteReader reader(answer.data(), answer.size());
    uint8_t len = 0;
    std::vector<uint8_t> bytes;
    if (!reader.skip(3) || !reader.readU8(len) || !reader.readBytes(bytes, len)) return SAR_NOTINITIALIZEERR;
    // The name is appended, so whatever the string already held stays in front of it.
    name.append(bytes.begin(), bytes.end());
    return SAR_OK;
}

uint32_t ParseDF(const std::vector<unsigned char>& answer, std::string& name) {
    ByteReader value;
    if (!FindInFci(answer, 0x84, value)) return SAR_FAIL;
    std::vector<uint8_t> bytes;
    if (!value.readBytes(bytes, value.remaining())) return SAR_FAIL;
    name.append(bytes.begin(), bytes.end());
    return SAR_OK;
}

uint32_t ParseEF(const std::vector<unsigned char>& answer, unsigned int& size) {
    ByteReader value;
    uint16_t v = 0;
    // The A5 value must hold at least 8 bytes; the size is taken from its seventh and eighth.
    if (!FindInFci(answer, 0xA5, value) || !value.skip(6) || !value.readU16BE(v)) return SAR_FAIL;
    size = v;
    return SAR_OK;
}

}  // namespace mass0fci
