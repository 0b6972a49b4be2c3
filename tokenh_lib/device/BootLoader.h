#pragma once

// The command that sends a key into its boot loader, the same on the keys of every family: its
// head (00 00 00 01 08), then the tag the boot loader expects ("VTBOOTLD").
inline constexpr unsigned char kBootCommand[13] = {0x00, 0x00, 0x00, 0x01, 0x08, 'V', 'T',
                                                   'B',  'O',  'O',  'T',  'L',  'D'};
