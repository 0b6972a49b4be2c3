#pragma once
#include <cstddef>

#include "util/base_types.h"

// The GM/T 0016 file attribute record: packed, numbers in host byte order.
#pragma pack(push, 1)
struct Struct_FILEATTRIBUTE {
    char FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
};
#pragma pack(pop)

static_assert(sizeof(Struct_FILEATTRIBUTE) == 44, "Struct_FILEATTRIBUTE layout");
