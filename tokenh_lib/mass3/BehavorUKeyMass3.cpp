/*
 * Reports the file-based device's single application name as a double-NUL list; a null buffer only
 * asks for the size.
 */
#include "tokenh_lib/mass3/BehavorUKeyMass3.h"

#include <cstring>

#include "util/ErrorCodes.h"

uint32_t BehavorUKeyMass3::EnumApp(char* names, unsigned int* size) {
    static const char kList[] = "Default\0";  // the name, its NUL and the closing NUL
    constexpr unsigned int kListSize = sizeof(kList);
    static_assert(kListSize == 9, "one name and two NULs");
    if (!size) return SAR_INVALIDPARAMERR;
    if (!names) {
        *size = kListSize;
        return SAR_OK;
    }
    // A short buffer gets the required size back, and no bytes are copied.
    if (*size < kListSize) {
        *size = kListSize;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(names, kList, kListSize);
    *size = kListSize;
    return SAR_OK;
}
