/*
 * Builds and checks the names of a series: a prefix, 16 hex digits fixed by the owner's digest,
 * and 8 hex digits that vary with a number. The constructor fixes the prefix digits and the tail
 * once, so Name only changes the last 8 digits. Holds matches one owner's series, and HasForm
 * matches any owner's.
 */
#include "tokenh_lib/mass2/Mass2NameSeries.h"

#include <algorithm>
#include <cstring>

#include "util/ByteReader.h"

namespace {

// Digits of the digest every name of a series carries, and the digits that tell its names apart.
constexpr size_t kSeriesDigits = 16;
constexpr size_t kNumberDigits = 8;

const char kHex[] = "0123456789abcdef";

void AppendHex(std::string& to, unsigned char byte) {
    to += kHex[byte >> 4];
    to += kHex[byte & 0x0F];
}

}  // namespace

CMass2NameSeries::CMass2NameSeries(const char* prefix, const unsigned char* digest) : m_prefix(prefix) {
    for (size_t i = 0; i < kSeriesDigits / 2; ++i) AppendHex(m_prefix, digest[i]);
    // Digest bytes 8 to 11, read big-endian, become the tail that Name combines with each number.
    ByteReader(digest + kSeriesDigits / 2, 4).readU32BE(m_tail);
}

std::string CMass2NameSeries::Name(uint32_t number) const {
    std::string name = m_prefix;
    // For example, a tail of 0x1234abcd with number 1 gives the digits "1234abcc".
    const uint32_t tail = m_tail ^ number;
    for (int shift = 24; shift >= 0; shift -= 8) AppendHex(name, static_cast<unsigned char>(tail >> shift));
    return name;
}

bool CMass2NameSeries::Holds(const std::string& name) const {
    // Only the length and prefix are compared, so the last 8 characters are not checked as hex
    // digits here.
    return name.size() == m_prefix.size() + kNumberDigits && name.compare(0, m_prefix.size(), m_prefix) == 0;
}

bool CMass2NameSeries::HasForm(const char* prefix, const std::string& name) {
    const size_t n = std::strlen(prefix);
    // With the prefix "~w", only 26-character names pass.
    if (name.size() != n + kSeriesDigits + kNumberDigits || name.compare(0, n, prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(n), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
