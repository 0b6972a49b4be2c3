#include "libPkcs11/Pkcs11_Log.h"

#include <cstdint>
#include <cstring>

#include "util/InfoLog.h"

namespace {

bool WritesDecimalResult(const char* function) {
    static const char* const kDecimal[] = {
        "C_GetFunctionList",  "C_GetInfo",   "C_GetMechanismList", "C_GetSlotList",  "C_GetSlotInfo",
        "C_GetMechanismInfo", "C_InitToken", "C_Finalize",         "C_GetTokenInfo",
    };
    for (const char* name : kDecimal) {
        if (std::strcmp(name, function) == 0) return true;
    }
    return false;
}

}  // namespace

CP11EntryLine::CP11EntryLine(const char* function) : m_text(function) {}

void CP11EntryLine::Separator() {
    if (m_first) {
        m_text += m_commaFirst ? ", " : " ";
        m_first = false;
    } else {
        m_text += ", ";
    }
}

CP11EntryLine& CP11EntryLine::CommaBeforeFirst() {
    m_commaFirst = true;
    return *this;
}

CP11EntryLine& CP11EntryLine::Arg(const char* param, CK_ULONG value) {
    Separator();
    m_text += param;
    m_text += " = ";
    m_text += std::to_string(value);
    return *this;
}

CP11EntryLine& CP11EntryLine::Arg(const char* param, const void* pointer) {
    Separator();
    m_text += param;
    m_text += " = ";
    tokenlog::AppendAddress(m_text, pointer);
    return *this;
}

CP11EntryLine& CP11EntryLine::RawChar(const char* param, CK_BBOOL value) {
    Separator();
    m_text += param;
    m_text += " = ";
    m_text += static_cast<char>(value);
    return *this;
}

CP11ExitLine::CP11ExitLine(const char* function, CK_RV rv) {
    if (std::strcmp(function, "C_Initialize") == 0) {
        m_text = "C_Initialize exit rv = ";
        m_text += std::to_string(rv);
        return;
    }
    m_text = "exit ";
    m_text += function;
    m_text += " = ";
    if (WritesDecimalResult(function))
        m_text += std::to_string(rv);
    else
        tokenlog::AppendHex(m_text, rv);
}

CP11ExitLine& CP11ExitLine::Out(const char* param, const CK_ULONG* value, bool written) {
    if (value && written) {
        m_text += ", ";
        m_text += param;
        m_text += " = ";
        m_text += std::to_string(*value);
    }
    return *this;
}
