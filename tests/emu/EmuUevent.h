#pragma once
// Kernel uevent messages about USB keys, as the kernel's NETLINK_KOBJECT_UEVENT group carries
// them: a first line "action@devpath", a NUL, then ACTION=, DEVPATH=, SUBSYSTEM= and SEQNUM= lines,
// each ended by a NUL.
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// Standard kernel uevent texts ("action@devpath") for a USB mass-storage key on host `host`.
std::string UsbScsiGenericPath(const std::string& node, int host = 6);
std::string UsbDiskPath(const std::string& disk, int host = 6);
// The two messages the kernel sends when a key comes: its SCSI-generic node, then its disk node.
std::vector<std::string> UsbInsertion(const std::string& sgNode, const std::string& disk, int host = 6);
std::string UsbRemoval(const std::string& sgNode, int host = 6);

// The whole message for a first line, with its key lines and the sequence number.
std::vector<char> UeventMessage(const std::string& line, uint64_t seqnum);

}  // namespace emu
