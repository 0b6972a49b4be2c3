#pragma once
#include <cstddef>

#include "util/base_types.h"

// The GM/T 0016 device information record as this library writes it (packed, 32-bit numbers in
// host byte order, texts in fixed fields without a guaranteed terminator): one definition with the
// callers' header.
#include "include/skf_records.h"

static_assert(sizeof(Struct_VERSION) == 2, "Struct_VERSION layout");
static_assert(sizeof(Struct_DEVINFO) == 294, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, Version) == 0, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, Manufacturer) == 2, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, Issuer) == 66, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, Label) == 130, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, SerialNumber) == 162, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, HWVersion) == 194, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, FirmwareVersion) == 196, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, AlgSymCap) == 198, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, AlgAsymCap) == 202, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, AlgHashCap) == 206, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, DevAuthAlgId) == 210, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, TotalSpace) == 214, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, FreeSpace) == 218, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, MaxECCBufferSize) == 222, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, MaxBufferSize) == 226, "Struct_DEVINFO layout");
static_assert(offsetof(Struct_DEVINFO, Reserved) == 230, "Struct_DEVINFO layout");

// Fills the record's label from a key's label (at most the field's 32 bytes). A label shorter than
// the field ends with a NUL, so that a caller reading it as text stops there: the blanks or NULs a
// key pads its label with become NULs. A label of the full 32 characters fills the field, without
// a terminator (the record has no room for one).
inline void SetDevInfoLabel(Struct_DEVINFO& info, const unsigned char* label, size_t length) {
    const size_t n = length < sizeof(info.Label) ? length : sizeof(info.Label);
    for (size_t i = 0; i < sizeof(info.Label); ++i) info.Label[i] = i < n ? static_cast<char>(label[i]) : '\0';
    for (size_t end = n; end > 0 && (info.Label[end - 1] == ' ' || info.Label[end - 1] == '\0'); --end)
        info.Label[end - 1] = '\0';
}
