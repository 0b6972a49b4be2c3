#pragma once
// The emulated kernel's uevent group within one state directory. A uevent socket of a program
// under the preload library is a local datagram socket bound to an abstract name made of the
// state directory's key and the socket's port id (so port ids are unique per directory, as the
// kernel keeps them unique), and listed as the file uevent/<port> of the directory while it is
// open. Sending reaches every socket listed; a listed name that nobody holds any more is a
// socket of a process that ended, and its file is removed.
#include <cstdint>
#include <string>
#include <vector>

#include "emu/preload/EmuStateDir.h"

namespace emu {

// The abstract socket name (without its leading NUL) of a port.
std::string UeventSocketName(const std::string& dirKey, uint32_t port);
// Sends one message to every listed socket; returns how many took it.
int BroadcastUevent(const EmuStateDir& dir, const std::vector<char>& message);
// The ports listed now.
std::vector<uint32_t> UeventListeners(const EmuStateDir& dir);

}  // namespace emu
