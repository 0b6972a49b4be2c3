#pragma once
#include <string>
#include <vector>

// Values that must not be built into the code as constants (keys, default PINs). Each setting
// has a default; an administrator overrides it in "/etc/vortan/settings" with lines
// `name=value` (hexadecimal for byte values). Tests override values with Set.
class CSettings {
public:
    // The text value of `name`, or `def` when the settings file does not give it.
    static std::string GetText(const std::string& name, const std::string& def);
    // The byte value of `name` written as hexadecimal text, or `def` when absent or malformed.
    static std::vector<unsigned char> GetBytes(const std::string& name, const std::vector<unsigned char>& def);
    // Replaces a value for the rest of the process (tests).
    static void Set(const std::string& name, const std::string& value);
    // Forgets values set with Set and re-reads the file at the next lookup.
    static void Reset();
    // Points the lookups at another settings file (tests); an empty path restores the default.
    static void SetFilePath(const std::string& path);
};
