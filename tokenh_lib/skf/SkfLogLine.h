#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/InfoLog.h"
#include "util/LogText.h"

// One informational log line of an SKF export, built field by field. Labels are passed as the
// exact text that precedes a value (separator included, for example ", pulSize = "); values take
// the forms every SKF log line uses:
//   ptr   pointers and handles: "0x" and lower-case hexadecimal, "0" for null
//   dec   numbers in decimal          hex   numbers in lower-case hexadecimal, no prefix
//   text  a text as it is; a null text ends the line (nothing after it is written)
//   raw   one byte as it is (BOOL arguments)
//   mask  a fixed mask in place of a secret: it shows neither the secret nor its length
// The fields with a leading "*" show a value through a caller's pointer and are left out when that
// pointer is null (ptrAt, decAt). The values take their forms from tokenlog::LineText. Nothing
// here throws: a line that cannot be built is dropped.
// A line the logging set-up would not write is not built either: every field is then a no-op.
class SkfLogLine {
public:
    explicit SkfLogLine(const char* name) noexcept;

    SkfLogLine& label(const char* text) noexcept;
    SkfLogLine& ptr(const char* label, const void* value) noexcept;
    SkfLogLine& dec(const char* label, uint32_t value) noexcept;
    SkfLogLine& hex(const char* label, uint32_t value) noexcept;
    SkfLogLine& text(const char* label, const char* value) noexcept;
    SkfLogLine& raw(const char* label, uint8_t value) noexcept;
    SkfLogLine& mask(const char* label) noexcept;
    SkfLogLine& ptrAt(const char* label, void* const* where) noexcept;
    SkfLogLine& decAt(const char* label, const uint32_t* where) noexcept;

    const std::string& str() const noexcept { return m_text.str(); }
    const tokenlog::LineText& Line() const noexcept { return m_text; }

    // Writes the line through the logging library, tagged with the source file and line.
    void Write(const char* file, int line) const noexcept;

    // The width of the mask that stands in for a PIN on the SKF lines.
    static constexpr size_t kMaskWidth = 6;

private:
    // Whether a field is still added: the line would be written and no null text ended it.
    bool Open() const noexcept;

    tokenlog::LineText m_text;
    bool m_off;  // the line would not be written
    bool m_ended = false;
};
