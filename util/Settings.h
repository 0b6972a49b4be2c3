#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Values that must not be built into the code as constants (keys, default PINs). Each setting
// has a default; an administrator overrides it in "/etc/vortan/settings" with lines
// `name=value` (hexadecimal for byte values). Tests override values with Set.
//
// A value given for a setting whose form is fixed (hexadecimal bytes, a key of a given length, a
// PIN) is checked at every lookup. A value of the wrong form never falls back to the default: the
// lookup gives an empty result and writes one log line naming the setting (never its value), and
// the operation that needs the setting fails.
class CSettings {
public:
    // The text value of `name`, or `def` when the settings do not give it.
    static std::string GetText(const std::string& name, const std::string& def);
    // The byte value of `name` written as hexadecimal text, or `def` when the settings do not
    // give it; empty (and logged) when the value given is not hexadecimal.
    static std::vector<unsigned char> GetBytes(const std::string& name, const std::vector<unsigned char>& def);
    // The same for a value of exactly `length` bytes: a value of another length is empty (and
    // logged) as well.
    static std::vector<unsigned char> GetBytes(const std::string& name, const std::vector<unsigned char>& def,
                                               size_t length);
    // A PIN: kMinPinLength to kMaxPinLength printable ASCII characters. `def` when the settings do
    // not give it; empty (and logged) when the value given is not such a PIN.
    static std::string GetPin(const std::string& name, const std::string& def);
    // A decimal whole number from `min` to `max`: `def` when the settings do not give it; nothing
    // (and logged) when the value given is not such a number.
    static std::optional<long> GetNumber(const std::string& name, long def, long min, long max);
    // Replaces a value for the rest of the process (tests).
    static void Set(const std::string& name, const std::string& value);
    // Forgets values set with Set and re-reads the file at the next lookup.
    static void Reset();
    // Points the lookups at another settings file (tests); an empty path restores the default.
    static void SetFilePath(const std::string& path);

    static constexpr size_t kMinPinLength = 6;
    static constexpr size_t kMaxPinLength = 16;
};
