/*
 * Builds the text of the entry and exit lines for the PKCS#11 functions. CP11EntryLine starts with
 * the function name and appends each parameter. Param picks the separator from two flags that
 * record the first parameter and the C_GetInfo form. CP11ExitLine writes the result in
 * hexadecimal, then appends the outputs the call wrote.
 */
#include "libPkcs11/Pkcs11_Log.h"

#include <cstdint>
#include <cstring>

CP11EntryLine::CP11EntryLine(const char* function) noexcept { m_text.Text(function); }

// For example, Arg("slotID", 5) then Arg("pInfo", p) gives " slotID = 5, pInfo = " followed by the
// address. After CommaBeforeFirst, the line begins ", slotID = 5".
tokenlog::LineText& CP11EntryLine::Param(const char* param) noexcept {
    if (m_first) {
        m_text.Text(m_commaFirst ? ", " : " ");
        m_first = false;
    } else {
        m_text.Text(", ");
    }
    return m_text.Text(param).Text(" = ");
}

CP11EntryLine& CP11EntryLine::CommaBeforeFirst() noexcept {
    m_commaFirst = true;
    return *this;
}

CP11EntryLine& CP11EntryLine::Arg(const char* param, CK_ULONG value) noexcept {
    Param(param).Unsigned(value);
    return *this;
}

CP11EntryLine& CP11EntryLine::Arg(const char* param, const void* pointer) noexcept {
    Param(param).Address(pointer);
    return *this;
}

CP11EntryLine& CP11EntryLine::RawChar(const char* param, CK_BBOOL value) noexcept {
    Param(param).RawByte(value);
    return *this;
}

CP11EntryLine& CP11EntryLine::Masked(const char* param) noexcept {
    Param(param).Mask(kMaskWidth);
    return *this;
}

// C_Initialize's line is worded differently, but its result uses the same "0x" and hexadecimal
// form as every other function.
CP11ExitLine::CP11ExitLine(const char* function, CK_RV rv) noexcept {
    // Every result in one form, the one PKCS#11 writes its codes in: "0x" and hexadecimal.
    if (std::strcmp(function, "C_Initialize") == 0)
        m_text.Text("C_Initialize exit rv = ");
    else
        m_text.Text("exit ").Text(function).Text(" = ");
    m_text.Text("0x").Hex(rv);
}

// An output is added only when the pointer is not null and the call reports it written, so memory
// the call left alone is never read.
CP11ExitLine& CP11ExitLine::Out(const char* param, const CK_ULONG* value, bool written) noexcept {
    if (value && written) m_text.Text(", ").Text(param).Text(" = ").Unsigned(*value);
    return *this;
}
