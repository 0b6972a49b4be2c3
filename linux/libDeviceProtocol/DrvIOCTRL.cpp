/*
 * Sends the keys' framed commands over SCSI generic with vendor command blocks. IOCTL opens the
 * node, pads the command block to 16 bytes, runs one SG_IO exchange and closes the node.
 * TransmitPair copies a send/receive block pair and patches in the frame length where the pair
 * asks for it. It then issues the send and the receive as two separate IOCTL calls. The four
 * Transmit entry points differ only in the pair they pass.
 */
#include "linux/libDeviceProtocol/DrvIOCTRL.h"

#include <cstring>

#include "linux/libDeviceProtocol/SgExchange.h"
#include "util/Endian.h"

namespace {

// A send/receive pair of vendor command blocks. When lengthAt is nonzero, both blocks carry the
// length of the frame being sent at lengthAt (low byte) and lengthAt + 1 (high byte).
struct CdbPair {
    BYTE send[16];
    int sendLength;
    BYTE receive[16];
    int receiveLength;
    int lengthAt;
};

// Pairs 0 and 1 carry the frame length at bytes 7 and 8: a 300-byte frame (0x012C) puts 0x2C at
// byte 7 and 0x01 at byte 8 of both blocks.
const CdbPair kPair0 = {
    {0xF1, 0xF1, 0, 0, 0, 0, 0x02, 0, 0, 0xFF}, 10, {0xF1, 0xF1, 0, 0, 0, 0, 0x01, 0, 0, 0xFF}, 10, 7};
const CdbPair kPair1 = {
    {0xF1, 0x00, 0, 0, 0, 0, 0x02, 0, 0, 0xFF}, 10, {0xF1, 0x00, 0, 0, 0, 0, 0x01, 0, 0, 0xFF}, 10, 7};
const CdbPair kPair2 = {{0xF1, 0x3A}, 2, {0xF2, 0x08}, 2, 0};
const CdbPair kPairTelvar = {{0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0x00}, 12, {0xFE, 0x02}, 2, 0};

int TransmitPair(const CdbPair& pair, const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer,
                 ULONG* answerLength) {
    ULONG sendLength = frameLength ? *frameLength : 0;
    BYTE send[16];
    BYTE receive[16];
    std::memcpy(send, pair.send, sizeof(send));
    std::memcpy(receive, pair.receive, sizeof(receive));
    if (pair.lengthAt) {
        // Checked before anything is sent, so a 65536-byte frame fails with kLengthError and the
        // device sees no command.
        if (sendLength > 0xFFFF) return sgio::kLengthError;
        StoreLE16(send + pair.lengthAt, static_cast<uint16_t>(sendLength));
        StoreLE16(receive + pair.lengthAt, static_cast<uint16_t>(sendLength));
    }
    int rc = CDrvIOCTRL::IOCTL(path, send, pair.sendLength, 1, frame, &sendLength);
    if (rc != 0) return rc;
    // A copy of the capacity, so the caller's answerLength is never written; a null answerLength
    // gives a zero-length receive.
    ULONG capacity = answerLength ? *answerLength : 0;
    return CDrvIOCTRL::IOCTL(path, receive, pair.receiveLength, 0, answer, &capacity);
}

}  // namespace

int CDrvIOCTRL::IOCTL(const char* path, const BYTE* cdb, int cdbLength, int direction, BYTE* data, ULONG* length) {
    int fd = sgio::OpenNode(path);
    if (fd < 0) return fd;
    // Negative lengths count as zero and longer ones are cut to 16. The device always gets the
    // full zeroed 16-byte block, so a 2-byte command is followed by fourteen zero bytes.
    size_t n = cdbLength < 0 ? 0 : static_cast<size_t>(cdbLength);
    if (n > sgio::kVendorCdbLength) n = sgio::kVendorCdbLength;
    uint8_t block[sgio::kVendorCdbLength] = {};
    if (cdb && n) std::memcpy(block, cdb, n);
    int rc = sgio::ExchangeFd(fd, block, sgio::kVendorCdbLength, direction ? sgio::kToDevice : sgio::kFromDevice, data,
                              length ? *length : 0);
    sgio::CloseNode(fd);
    return rc;
}

int CDrvIOCTRL::Transmit0(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength) {
    return TransmitPair(kPair0, path, frame, frameLength, answer, answerLength);
}
int CDrvIOCTRL::Transmit1(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength) {
    return TransmitPair(kPair1, path, frame, frameLength, answer, answerLength);
}
int CDrvIOCTRL::Transmit2(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength) {
    return TransmitPair(kPair2, path, frame, frameLength, answer, answerLength);
}
int CDrvIOCTRL::TransmitTelvar(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength) {
    return TransmitPair(kPairTelvar, path, frame, frameLength, answer, answerLength);
}
