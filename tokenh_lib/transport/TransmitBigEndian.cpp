/*
 * Runs one exchange for the big-endian families. The APDU is framed by BuildBigEndian and sent to
 * the device's name through the given vendor pair into a fresh buffer of bufferSize bytes. The
 * answer data are then copied out by ReadAnswer; both buffers are wiped before returning.
 */
#include "tokenh_lib/transport/TransmitBigEndian.h"

#include <memory>
#include <string>
#include <vector>

#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/transport/FrameCodec.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

uint32_t ExchangeBigEndian(CUKeyBase* device, unsigned char head, VendorPair pair, size_t bufferSize,
                           const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                           unsigned int* answerLength) {
    if (!apduLength || !answerLength || !device) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> out;
    uint32_t rc = frame::BuildBigEndian(head, apdu, *apduLength, out);
    if (rc != SAR_OK) return rc;
    const std::string path = device->getDevName();
    // The receive clears the buffer before the key writes into it (CDrvIOCTRL).
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
    ULONG frameLength = static_cast<ULONG>(out.size());
    ULONG bufferLength = static_cast<ULONG>(bufferSize);
    int io = pair(path.c_str(), out.data(), &frameLength, buffer.get(), &bufferLength);
    // A nonzero result from the pair is returned unchanged and nothing is parsed. For example, -1
    // becomes 0xFFFFFFFF, which IsTransferFailure counts as a transfer failure.
    rc = io != 0 ? static_cast<uint32_t>(io)
                 : frame::ReadAnswer(buffer.get(), bufferSize, frame::kBigEndianAnswer, answer, answerLength);
    SecureWipe(out.data(), out.size());
    SecureWipe(buffer.get(), bufferSize);
    return rc;
}
