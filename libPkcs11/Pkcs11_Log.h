#pragma once
#include <string>

#include "include/pkcs11.h"

// Texts of the entry and exit lines that the PKCS#11 functions write. The lines themselves
// are written by the functions (libPkcs11/Pkcs11_Specific.cpp), so the log names that file.
//
// Entry line: the function's name, a blank, then each parameter as "name = value" separated by
// ", ": integers in decimal, pointers as addresses. PIN parameters are pointers and appear as
// addresses only; their bytes never reach a line.
class CP11EntryLine {
public:
    explicit CP11EntryLine(const char* function);

    CP11EntryLine& Arg(const char* param, CK_ULONG value);
    CP11EntryLine& Arg(const char* param, const void* pointer);
    // A CK_BBOOL written as the raw character it holds (C_GetSlotList's tokenPresent).
    CP11EntryLine& RawChar(const char* param, CK_BBOOL value);
    // Starts the parameters with ", " instead of a blank (C_GetInfo).
    CP11EntryLine& CommaBeforeFirst();

    const std::string& str() const { return m_text; }

private:
    void Separator();

    std::string m_text;
    bool m_first = true;
    bool m_commaFirst = false;
};

// Exit line: "exit " + name + " = " + the result, in hexadecimal without prefix, or in decimal
// for the functions that write it so (C_GetFunctionList, C_GetInfo, C_GetMechanismList,
// C_GetSlotList, C_GetSlotInfo, C_GetMechanismInfo, C_InitToken, C_Finalize, C_GetTokenInfo);
// C_Initialize writes "C_Initialize exit rv = " and the result. Outputs follow as
// ", *name = value" when their pointer is not null and the call wrote them: memory the call did
// not write is the caller's and never read.
class CP11ExitLine {
public:
    CP11ExitLine(const char* function, CK_RV rv);

    CP11ExitLine& Out(const char* param, const CK_ULONG* value, bool written);

    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};
