#pragma once
// The names of files the library keeps beside a user's file or container on a Mass2 key: a
// two-character prefix no user name may take, 16 hex digits of the owner's digest, and 8 hex
// digits of the next four bytes of it changed by a number, so that a name someone else holds is
// passed over for the next one of the series.
#include <cstdint>
#include <string>

class CMass2NameSeries {
public:
    CMass2NameSeries() = default;
    // `digest` holds at least 12 bytes.
    CMass2NameSeries(const char* prefix, const unsigned char* digest);
    // The series' name `number` (0 is the first).
    std::string Name(uint32_t number) const;
    // Whether `name` belongs to this series.
    bool Holds(const std::string& name) const;
    // Whether `name` has the form of a name of any series of `prefix`.
    static bool HasForm(const char* prefix, const std::string& name);

private:
    std::string m_prefix;  // the prefix and the first digits of the digest
    uint32_t m_tail = 0;   // the next digits of the digest, as a number
};
