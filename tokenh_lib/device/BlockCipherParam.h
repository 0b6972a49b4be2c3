#pragma once
#include "util/base_types.h"

// The GM/T 0016 block cipher parameters: packed, numbers in host byte order.
#pragma pack(push, 1)
struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[32];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
};
#pragma pack(pop)

static_assert(sizeof(Struct_BLOCKCIPHERPARAM) == 44, "Struct_BLOCKCIPHERPARAM layout");
