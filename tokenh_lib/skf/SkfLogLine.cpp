#include "tokenh_lib/skf/SkfLogLine.h"

#include <cstdint>

#include "util/InfoLog.h"

const char SkfLogLine::kMask[] = "******";

SkfLogLine::SkfLogLine(const char* name) noexcept : m_off(!tokenlog::InfoOn()) {
    Append([&] { m_text = name; });
}

template <class F>
SkfLogLine& SkfLogLine::Append(F&& f) noexcept {
    if (m_off || m_ended || m_failed) return *this;
    try {
        f();
    } catch (...) {
        m_failed = true;
    }
    return *this;
}

SkfLogLine& SkfLogLine::label(const char* text) noexcept {
    return Append([&] { m_text += text; });
}

SkfLogLine& SkfLogLine::ptr(const char* label, const void* value) noexcept {
    return Append([&] {
        m_text += label;
        tokenlog::AppendAddress(m_text, value);
    });
}

SkfLogLine& SkfLogLine::dec(const char* label, uint32_t value) noexcept {
    return Append([&] {
        m_text += label;
        m_text += std::to_string(value);
    });
}

SkfLogLine& SkfLogLine::hex(const char* label, uint32_t value) noexcept {
    return Append([&] {
        m_text += label;
        tokenlog::AppendHex(m_text, value);
    });
}

SkfLogLine& SkfLogLine::text(const char* label, const char* value) noexcept {
    Append([&] {
        m_text += label;
        if (value) m_text += value;
    });
    if (!value) m_ended = true;
    return *this;
}

SkfLogLine& SkfLogLine::raw(const char* label, uint8_t value) noexcept {
    return Append([&] {
        m_text += label;
        m_text += static_cast<char>(value);
    });
}

SkfLogLine& SkfLogLine::mask(const char* label) noexcept {
    return Append([&] {
        m_text += label;
        m_text += kMask;
    });
}

SkfLogLine& SkfLogLine::ptrAt(const char* label, void* const* where) noexcept {
    if (!where) return *this;
    return ptr(label, *where);
}

SkfLogLine& SkfLogLine::decAt(const char* label, const uint32_t* where) noexcept {
    if (!where) return *this;
    return dec(label, *where);
}

void SkfLogLine::Write(const char* file, int line) const noexcept {
    if (m_off || m_failed) return;
    tokenlog::WriteInfo(file, line, m_text);
}
