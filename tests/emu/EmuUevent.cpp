/*
 * Builds kernel uevent texts for a USB key. Device paths hang under a fixed controller and port
 * chain, parameterised by the SCSI host number. "add@" and "remove@" lines are made from those
 * paths. UeventMessage expands a line into the full NUL-separated message with its key lines.
 */
#include "emu/EmuUevent.h"

namespace emu {

namespace {

// A USB key seen by the kernel: xHCI controller, root hub usb1, port 1-1, interface 1.0, then the
// SCSI host, target and device that usb-storage creates.
std::string UsbScsiDevicePath(int host) {
    // Example: host 6 ends the path in "/host6/target6:0:0/6:0:0:0".
    std::string h = std::to_string(host);
    return "/devices/platform/soc/xhci-hcd.0.auto/usb1/1-1/1-1:1.0/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0";
}

// With no '@', Action returns the whole line.
std::string Action(const std::string& line) { return line.substr(0, line.find('@')); }
std::string DevPath(const std::string& line) {
    // With no '@', the device path is empty, so SUBSYSTEM falls through to "usb".
    size_t at = line.find('@');
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

}  // namespace

std::string UsbScsiGenericPath(const std::string& node, int host) {
    return UsbScsiDevicePath(host) + "/scsi_generic/" + node;
}

std::string UsbDiskPath(const std::string& disk, int host) { return UsbScsiDevicePath(host) + "/block/" + disk; }

std::vector<std::string> UsbInsertion(const std::string& sgNode, const std::string& disk, int host) {
    return {"add@" + UsbScsiGenericPath(sgNode, host), "add@" + UsbDiskPath(disk, host)};
}

std::string UsbRemoval(const std::string& sgNode, int host) { return "remove@" + UsbScsiGenericPath(sgNode, host); }

std::vector<char> UeventMessage(const std::string& line, uint64_t seqnum) {
    std::vector<char> bytes(line.begin(), line.end());
    bytes.push_back('\0');
    std::string devpath = DevPath(line);
    // Chosen by substring, with scsi_generic tested first. Example: ".../6:0:0:0/block/sdb" gives
    // "block".
    std::string subsystem = devpath.find("/scsi_generic/") != std::string::npos ? "scsi_generic"
                            : devpath.find("/block/") != std::string::npos      ? "block"
                                                                                : "usb";
    for (const std::string& kv : {"ACTION=" + Action(line), "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem,
                                  "SEQNUM=" + std::to_string(seqnum)}) {
        // Every key line ends in a NUL, so the message always ends with one.
        bytes.insert(bytes.end(), kv.begin(), kv.end());
        bytes.push_back('\0');
    }
    return bytes;
}

}  // namespace emu
