/*
 * Probes a device node with a SCSI INQUIRY into a 36-byte buffer; a null path or any failure reads
 * as device removed.
 */
#include "tokenh_lib/device/IBehavorTransmit.h"

#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "util/ErrorCodes.h"

uint32_t IBehavorTransmit::InquiryAnswers(const char* path) {
    unsigned char answer[36] = {};
    unsigned int length = sizeof(answer);
    return path && inquiry_dev(path, answer, &length) == 0 ? SAR_OK : SAR_DEVICE_REMOVED;
}
