/*
 * Builds and writes the entry and exit lines of a Crypt export. The constructor reads once whether
 * info logging is on, each parameter method appends to the entry line only then, and Enter writes
 * it. Exit lines are built fresh from the name, so they do not depend on Enter having been called.
 */
#include "cryptapilib/crypt/CryptLog.h"

#include "util/InfoLog.h"

CCryptExportLog::CCryptExportLog(const char* file, int line, const char* exportName) noexcept
    : m_file(file), m_line(line), m_name(exportName), m_off(!tokenlog::InfoOn()) {
    if (!m_off) m_entry.Text(exportName);
}

tokenlog::LineText& CCryptExportLog::Param(const char* name) noexcept {
    // Appends ", ", the name and " = " to the entry, e.g. ", hProv = " before the value.
    return m_entry.Text(", ").Text(name).Text(" = ");
}

CCryptExportLog& CCryptExportLog::Ptr(const char* name, const void* value) noexcept {
    if (!m_off) Param(name).PrefixedAddress(value);
    return *this;
}

CCryptExportLog& CCryptExportLog::Num(const char* name, uint32_t value) noexcept {
    if (!m_off) Param(name).Unsigned(value);
    return *this;
}

CCryptExportLog& CCryptExportLog::Int(const char* name, int32_t value) noexcept {
    if (!m_off) Param(name).Signed(value);
    return *this;
}

CCryptExportLog& CCryptExportLog::Text(const char* name, const char* value) noexcept {
    if (!m_off) Param(name).Text(value);
    return *this;
}

CCryptExportLog& CCryptExportLog::Secret(const char* name) noexcept {
    if (!m_off) Param(name).Mask(kMaskWidth);
    return *this;
}

void CCryptExportLog::Enter() noexcept {
    if (!m_off) tokenlog::WriteInfo(m_file, m_line, m_entry);
}

void CCryptExportLog::EnterNameOnly() noexcept {
    if (m_off) return;
    tokenlog::LineText line;
    tokenlog::WriteInfo(m_file, m_line, line.Text(m_name).Text(" "));
}

// The result passes through unchanged whether or not logging is on, so a caller can return
// Exit(rc) directly.
int CCryptExportLog::Exit(int result, const char* separator) noexcept {
    if (m_off) return result;
    tokenlog::LineText line;
    tokenlog::WriteInfo(m_file, m_line, line.Text(m_name).Text(separator).Signed(result));
    return result;
}

uint32_t CCryptExportLog::ExitUnsigned(uint32_t result, const char* separator) noexcept {
    if (m_off) return result;
    tokenlog::LineText line;
    tokenlog::WriteInfo(m_file, m_line, line.Text(m_name).Text(separator).Unsigned(result));
    return result;
}
