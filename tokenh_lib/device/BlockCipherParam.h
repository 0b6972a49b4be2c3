#pragma once
#include "util/base_types.h"

// The GM/T 0016 block cipher parameters (numbers in host byte order): one definition with the
// callers' header.
#include "include/skf_records.h"

static_assert(sizeof(Struct_BLOCKCIPHERPARAM) == 44, "Struct_BLOCKCIPHERPARAM layout");
