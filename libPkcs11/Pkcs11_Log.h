#pragma once
#include <cstddef>
#include <string>

#include "include/pkcs11.h"
#include "util/LogText.h"

// Texts of the entry and exit lines that the PKCS#11 functions write. The lines themselves
// are written by the functions (libPkcs11/Pkcs11_Specific.cpp), so the log names that file.
//
// Entry line: the function's name, a blank, then each parameter as "name = value" separated by
// ", ": integers in decimal, pointers as addresses (the forms of tokenlog::LineText). PIN
// parameters are pointers and appear as addresses only; their bytes never reach a line. No method
// throws: a line that cannot be built whole is dropped when written through Line().
class CP11EntryLine {
public:
    explicit CP11EntryLine(const char* function) noexcept;

    CP11EntryLine& Arg(const char* param, CK_ULONG value) noexcept;
    CP11EntryLine& Arg(const char* param, const void* pointer) noexcept;
    // A CK_BBOOL written as the raw character it holds (C_GetSlotList's tokenPresent).
    CP11EntryLine& RawChar(const char* param, CK_BBOOL value) noexcept;
    // The parameter with the mask in place of its value (C_Login's second line shows the PIN so).
    CP11EntryLine& Masked(const char* param) noexcept;
    // Starts the parameters with ", " instead of a blank (C_GetInfo).
    CP11EntryLine& CommaBeforeFirst() noexcept;

    const std::string& str() const noexcept { return m_text.str(); }
    const tokenlog::LineText& Line() const noexcept { return m_text; }

    // The width of the mask that stands in for a PIN on the PKCS#11 lines.
    static constexpr size_t kMaskWidth = 8;

private:
    // The separator before a parameter, then its name and " = ".
    tokenlog::LineText& Param(const char* param) noexcept;

    tokenlog::LineText m_text;
    bool m_first = true;
    bool m_commaFirst = false;
};

// Exit line: "exit " + name + " = " + the result, every result in one form: "0x" and lower-case
// hexadecimal ("0x0", "0x150"); C_Initialize writes "C_Initialize exit rv = " and the result in
// the same form. Outputs follow as
// ", *name = value" when their pointer is not null and the call wrote them: memory the call did
// not write is the caller's and never read.
class CP11ExitLine {
public:
    CP11ExitLine(const char* function, CK_RV rv) noexcept;

    CP11ExitLine& Out(const char* param, const CK_ULONG* value, bool written) noexcept;

    const std::string& str() const noexcept { return m_text.str(); }
    const tokenlog::LineText& Line() const noexcept { return m_text; }

private:
    tokenlog::LineText m_text;
};
