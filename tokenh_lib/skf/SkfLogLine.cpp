/*
 * Builds log lines field by field. Whether the line is logged at all is decided once, in the
 * constructor, and every field then checks Open, so a switched-off line costs no formatting.
 */
#include "tokenh_lib/skf/SkfLogLine.h"

#include <cstdint>

#include "util/InfoLog.h"

// The name is appended only when info logging is on at construction.
SkfLogLine::SkfLogLine(const char* name) noexcept : m_off(!tokenlog::InfoOn()) {
    if (!m_off) m_text.Text(name);
}

bool SkfLogLine::Open() const noexcept { return !m_off && !m_ended; }

SkfLogLine& SkfLogLine::label(const char* text) noexcept {
    if (Open()) m_text.Text(text);
    return *this;
}

SkfLogLine& SkfLogLine::ptr(const char* label, const void* value) noexcept {
    if (Open()) m_text.Text(label).Address(value);
    return *this;
}

SkfLogLine& SkfLogLine::dec(const char* label, uint32_t value) noexcept {
    if (Open()) m_text.Text(label).Unsigned(value);
    return *this;
}

SkfLogLine& SkfLogLine::hex(const char* label, uint32_t value) noexcept {
    if (Open()) m_text.Text(label).Hex(value);
    return *this;
}

SkfLogLine& SkfLogLine::text(const char* label, const char* value) noexcept {
    if (Open()) m_text.Text(label).Text(value);
    // m_ended is set outside the Open check, so a null text ends the line whether or not it is
    // being built.
    if (!value) m_ended = true;
    return *this;
}

SkfLogLine& SkfLogLine::raw(const char* label, uint8_t value) noexcept {
    if (Open()) m_text.Text(label).RawByte(value);
    return *this;
}

SkfLogLine& SkfLogLine::mask(const char* label) noexcept {
    if (Open()) m_text.Text(label).Mask(kMaskWidth);
    return *this;
}

SkfLogLine& SkfLogLine::ptrAt(const char* label, void* const* where) noexcept {
    // A null pointer drops the whole field, its label included.
    if (!where) return *this;
    return ptr(label, *where);
}

SkfLogLine& SkfLogLine::decAt(const char* label, const uint32_t* where) noexcept {
    if (!where) return *this;
    return dec(label, *where);
}

void SkfLogLine::Write(const char* file, int line) const noexcept {
    // A line ended by a null text is still written, with the fields before it.
    if (!m_off) tokenlog::WriteInfo(file, line, m_text);
}
