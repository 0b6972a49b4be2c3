#pragma once
#include <cstddef>

#include "util/base_types.h"

// The GM/T 0016 file attribute record (numbers in host byte order): one definition with the
// callers' header.
#include "include/skf_records.h"

static_assert(sizeof(Struct_FILEATTRIBUTE) == 44, "Struct_FILEATTRIBUTE layout");
