#include "cryptapilib/crypt/CryptLog.h"

#include <cinttypes>
#include <cstdio>

#include "util/InfoLog.h"

const char CCryptExportLog::kMask[] = "********";

void CryptLogLine(const char* file, int line, const std::string& text) noexcept {
    tokenlog::WriteInfo(file, line, text);
}

CCryptExportLog::CCryptExportLog(const char* file, int line, const char* exportName) noexcept
    : m_file(file), m_line(line), m_name(exportName), m_off(!tokenlog::InfoOn()) {
    if (m_off) return;
    try {
        m_entry = exportName;
    } catch (...) {
    }
}

void CCryptExportLog::Append(const char* name, const char* value) noexcept {
    if (m_off) return;
    try {
        m_entry.append(", ").append(name).append(" = ").append(value);
    } catch (...) {
    }
}

CCryptExportLog& CCryptExportLog::Ptr(const char* name, const void* value) noexcept {
    if (m_off) return *this;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(value));
    Append(name, buf);
    return *this;
}

CCryptExportLog& CCryptExportLog::Num(const char* name, uint32_t value) noexcept {
    if (m_off) return *this;
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%" PRIu32, value);
    Append(name, buf);
    return *this;
}

CCryptExportLog& CCryptExportLog::Int(const char* name, int32_t value) noexcept {
    if (m_off) return *this;
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%" PRId32, value);
    Append(name, buf);
    return *this;
}

CCryptExportLog& CCryptExportLog::Text(const char* name, const char* value) noexcept {
    Append(name, value ? value : "");
    return *this;
}

CCryptExportLog& CCryptExportLog::Secret(const char* name) noexcept {
    Append(name, kMask);
    return *this;
}

void CCryptExportLog::Enter() noexcept {
    if (!m_off) CryptLogLine(m_file, m_line, m_entry);
}

void CCryptExportLog::EnterNameOnly() noexcept {
    if (m_off) return;
    try {
        const std::string line = std::string(m_name) + " ";
        CryptLogLine(m_file, m_line, line);
    } catch (...) {
    }
}

int CCryptExportLog::Exit(int result, const char* separator) noexcept {
    if (m_off) return result;
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%d", result);
    try {
        const std::string line = std::string(m_name) + separator + buf;
        CryptLogLine(m_file, m_line, line);
    } catch (...) {
    }
    return result;
}

uint32_t CCryptExportLog::ExitUnsigned(uint32_t result, const char* separator) noexcept {
    if (m_off) return result;
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%" PRIu32, result);
    try {
        const std::string line = std::string(m_name) + separator + buf;
        CryptLogLine(m_file, m_line, line);
    } catch (...) {
    }
    return result;
}
