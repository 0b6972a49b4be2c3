#pragma once
#include <cstddef>
#include <cstdint>

#include "util/LogText.h"

// Log lines of the Crypt exports. Each export writes an entry line (its name, then
// ", name = value" for every parameter in order) before anything is checked, and an exit line
// with the result. The lines are attributed to the export's own source file and line, so the
// log names the file of the interface. The values take their forms from tokenlog::LineText. No
// method throws: a line that cannot be built is dropped.
// Nothing is built when the logging set-up would not write the lines.
class CCryptExportLog {
public:
    CCryptExportLog(const char* file, int line, const char* exportName) noexcept;

    // Parameters of the entry line.
    CCryptExportLog& Ptr(const char* name, const void* value) noexcept;   // address, "0x..." (null "0x0")
    CCryptExportLog& Num(const char* name, uint32_t value) noexcept;      // unsigned decimal
    CCryptExportLog& Int(const char* name, int32_t value) noexcept;       // signed decimal
    CCryptExportLog& Text(const char* name, const char* value) noexcept;  // a null text shows as empty
    // A secret: the value is never written, only a fixed mask.
    CCryptExportLog& Secret(const char* name) noexcept;

    // Writes the entry line built so far.
    void Enter() noexcept;
    // Writes only the export's name and one blank (exports that log no parameters).
    void EnterNameOnly() noexcept;
    // Writes name + separator + the result as a signed decimal number; returns the result.
    int Exit(int result, const char* separator = " exit, nRet = ") noexcept;
    // The same with the result as an unsigned number (" exit, ulRet = ").
    uint32_t ExitUnsigned(uint32_t result, const char* separator = " exit, ulRet = ") noexcept;

    // The width of the mask shown in place of a secret on the Crypt lines.
    static constexpr size_t kMaskWidth = 8;

private:
    // The separator before a parameter, then its name and " = ".
    tokenlog::LineText& Param(const char* name) noexcept;

    const char* m_file;
    int m_line;
    const char* m_name;
    bool m_off;  // the lines would not be written
    tokenlog::LineText m_entry;
};
