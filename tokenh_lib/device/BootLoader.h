#pragma once

// The tag that the keys' boot loader expects after the boot command (00 00 00 01 08), the same on
// the keys of every family.
inline constexpr char kBootLoaderTag[9] = "VTBOOTLD";
