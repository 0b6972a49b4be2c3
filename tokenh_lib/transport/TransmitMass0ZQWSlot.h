#pragma once
#include "tokenh_lib/transport/IBehavorTransmit.h"
#include "util/base_types.h"

class CUKeyBase;

// Mass0 PCIe slot: the frame 00, LE16 (L + 2), LE16 slot identifier, APDU, sent with the vendor
// pair Transmit1 to the PCIe path rather than to the device name. The device must be a slot
// device (ISlotDevice).
class TransmitMass0ZQWSlot : public IBehavorTransmit {
public:
    explicit TransmitMass0ZQWSlot(CUKeyBase* device) : m_device(device) {}
    // 0x8A000040 when GetPath gives no path; otherwise the exchange's result.
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;
    // The PCIe node path into buffer, or null when there is none.
    virtual const char* GetPath(char* buffer, int size) const;
    virtual uint32_t PCIETransmit(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength);

protected:
    CUKeyBase* m_device;
};

// A slot device without a PCIe path: every exchange ends with 0x8A000040.
class TransmitMass0ZQWNoPath : public TransmitMass0ZQWSlot {
public:
    using TransmitMass0ZQWSlot::TransmitMass0ZQWSlot;
    const char* GetPath(char* buffer, int size) const override;
    uint32_t PCIETransmit(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer,
                          ULONG* answerLength) override;
};

// The SPCIE variant.
class TransmitMass0ZQWSPCIE : public TransmitMass0ZQWNoPath {
public:
    using TransmitMass0ZQWNoPath::TransmitMass0ZQWNoPath;
};

// A slot device of no known variant.
class TransmitMass0ZQWJMCI : public TransmitMass0ZQWNoPath {
public:
    using TransmitMass0ZQWNoPath::TransmitMass0ZQWNoPath;
};
