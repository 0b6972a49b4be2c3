#pragma once
#include <scsi/sg.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// One SG_IO exchange as every command of the device layer fills it: interface 'S', a 32-byte
// sense buffer, 10-second time-out, flags 2, no I/O vector, the caller's buffer as the data.
namespace sgio {

constexpr size_t kVendorCdbLength = 16;
constexpr size_t kInquiryCdbLength = 6;
constexpr unsigned kSenseLength = 32;
constexpr unsigned kTimeoutMs = 10000;
constexpr unsigned kFlags = 2;
constexpr int kToDevice = SG_DXFER_TO_DEV;
constexpr int kFromDevice = SG_DXFER_FROM_DEV;

// Result of an exchange whose ioctl went through but whose header reports that the command failed
// (SCSI status, host status, driver status, or the info word's error bit). It is -EIO, which
// callers of the 32-bit interfaces see as 0xFFFFFFFB; a failing open or ioctl stays -1
// (0xFFFFFFFF).
constexpr int kDeviceError = -EIO;
// A command whose data length does not fit its command block.
constexpr int kLengthError = -EINVAL;

// Issues one SG_IO request on an open node. cdbLength bytes are sent as the command block
// (6 for INQUIRY, 16 for vendor commands; the caller pads). A receive buffer is zeroed first so
// that a short answer leaves no stale bytes. Returns 0, -1 when the ioctl fails, or kDeviceError.
int ExchangeFd(int fd, const uint8_t* cdb, size_t cdbLength, int direction, uint8_t* data, uint32_t length);

// Opens the node read-write and non-blocking through the seam; -1 when that fails.
int OpenNode(const char* path);
void CloseNode(int fd);

}  // namespace sgio
