#pragma once
#include <cstddef>
#include <cstdint>

#include "util/base_types.h"

class CUKeyBase;

// The transports of the families that send one big-endian frame (a head byte of their own, BE16
// length, APDU) through a vendor command pair of the device's node.
using VendorPair = int (*)(const char*, BYTE*, ULONG*, BYTE*, ULONG*);

// One big-endian frame out through `pair`, its answer read from a buffer of `bufferSize`
// (IBehavorTransmit::transmit's contract).
uint32_t ExchangeBigEndian(CUKeyBase* device, unsigned char head, VendorPair pair, size_t bufferSize,
                           const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                           unsigned int* answerLength);
