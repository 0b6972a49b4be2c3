#pragma once
#include "tokenh_lib/device/IBehavorTransmit.h"

class CUKeyBase;

// The file-based family has nothing to send: every exchange answers 0x0A000003.
class TransmitMass3 : public IBehavorTransmit {
public:
    explicit TransmitMass3(CUKeyBase* device = nullptr) : m_device(device) {}
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;

private:
    [[maybe_unused]] CUKeyBase* m_device;
};
