/*
 * Runs one SG_IO request through the seam. The command block is copied into a padded 16-byte
 * buffer, and the header is filled with the layer's fixed sense size, time-out and flags. The
 * driver's header status becomes kDeviceError. OpenNode and CloseNode bracket it.
 */
#include "linux/libDeviceProtocol/SgExchange.h"

#include <fcntl.h>

#include <cstring>

#include "linux/libDeviceProtocol/OsSeam.h"

namespace sgio {

int ExchangeFd(int fd, const uint8_t* cdb, size_t cdbLength, int direction, uint8_t* data, uint32_t length) {
    uint8_t command[kVendorCdbLength] = {};
    if (cdbLength > kVendorCdbLength) cdbLength = kVendorCdbLength;
    if (cdb && cdbLength) std::memcpy(command, cdb, cdbLength);
    // Null data means no transfer, whatever length says.
    if (!data) length = 0;
    if (direction == kFromDevice && length) std::memset(data, 0, length);

    uint8_t sense[kSenseLength] = {};
    sg_io_hdr_t hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.interface_id = 'S';
    hdr.dxfer_direction = direction;
    hdr.cmd_len = static_cast<unsigned char>(cdbLength);
    hdr.mx_sb_len = kSenseLength;
    hdr.iovec_count = 0;
    hdr.dxfer_len = length;
    hdr.dxferp = data;
    hdr.cmdp = command;
    hdr.sbp = sense;
    hdr.timeout = kTimeoutMs;
    hdr.flags = kFlags;

    int rc = OsSeam().SgIo(fd, &hdr);
    // A positive ioctl result is also reported as -1.
    if (rc != 0) return rc < 0 ? rc : -1;
    // The ioctl only says that the request reached the driver; whether the command itself
    // succeeded is in the header.
    if (hdr.status != 0 || hdr.host_status != 0 || hdr.driver_status != 0 || (hdr.info & SG_INFO_OK_MASK) != SG_INFO_OK)
        return kDeviceError;
    return 0;
}

int OpenNode(const char* path) {
    if (!path) return -1;
    return OsSeam().Open(path, O_RDWR | O_NONBLOCK);
}

void CloseNode(int fd) {
    // Negative descriptors, such as OpenNode's failures, are ignored.
    if (fd >= 0) OsSeam().Close(fd);
}

}  // namespace sgio
