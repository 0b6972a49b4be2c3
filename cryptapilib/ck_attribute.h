#pragma once
// The PKCS#11 records and constants that the core uses are those of the module's interface:
// a 4-byte CK_ULONG and 1-byte packing.
#include "include/pkcs11.h"

static_assert(sizeof(CK_ATTRIBUTE) == 4 + sizeof(void*) + 4, "packed CK_ATTRIBUTE");
