#pragma once
#include <cstdint>

// Integer types of the interfaces. ULONG is 32-bit in every record and result of the
// GM/T 0016 and PKCS#11 interfaces, whatever the platform's long is.
typedef uint8_t BYTE;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint8_t BOOL;  // one byte, as at the GM/T 0016 interface
typedef uint32_t UINT32;
typedef uint16_t UINT16;
typedef uint8_t UINT8;
typedef int32_t INT32;
