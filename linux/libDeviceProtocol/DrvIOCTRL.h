#pragma once
#include "util/base_types.h"

// Vendor command pairs of the keys' frame transports. Each Transmit* sends one frame with the
// pair's send command block and, only when that succeeded, reads the answer with its receive
// command block. The node is opened for every single command; no descriptor is kept.
//
// Results: 0; -1 when the node cannot be opened or the ioctl fails; sgio::kDeviceError (-EIO)
// when the SG_IO header reports a failed command; sgio::kLengthError (-EINVAL) for a frame longer
// than the 16-bit length of the command block. Negative results cross 32-bit result interfaces as
// their unsigned bit pattern.
class CDrvIOCTRL {
public:
    // One SG_IO command on the node at path: cdbLength (at most 16) bytes of cdb in a zeroed
    // 16-byte command block; a nonzero direction sends *length bytes of data to the device, zero
    // receives into data whose capacity *length gives.
    static int IOCTL(const char* path, const BYTE* cdb, int cdbLength, int direction, BYTE* data, ULONG* length);

    // frameLength: bytes of frame to send; answerLength: capacity of answer (not updated: the
    // frame transports read the answer length from the frame).
    static int Transmit0(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength);
    static int Transmit1(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength);
    static int Transmit2(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength);
    static int TransmitTelvar(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength);
};
