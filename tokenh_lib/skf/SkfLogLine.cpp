#include "tokenh_lib/skf/SkfLogLine.h"

#include <cstdio>

#include <glog/logging.h>

const char SkfLogLine::kMask[] = "******";

SkfLogLine::SkfLogLine(const char* name) noexcept {
    Append([&] { m_text = name; });
}

template <class F>
SkfLogLine& SkfLogLine::Append(F&& f) noexcept {
    if (m_ended || m_failed) return *this;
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
        if (!value) {
            m_text += '0';
            return;
        }
        char buf[2 + 2 * sizeof(void*) + 1];
        std::snprintf(buf, sizeof(buf), "0x%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(value)));
        m_text += buf;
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
        char buf[9];
        std::snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(value));
        m_text += label;
        m_text += buf;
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
    if (m_failed) return;
    try {
        google::LogMessage(file, line, google::GLOG_INFO).stream() << m_text;
    } catch (...) {
        // A log line is never worth failing a call for.
    }
}
