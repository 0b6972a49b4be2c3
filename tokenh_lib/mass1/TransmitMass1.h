#pragma once
#include "tokenh_lib/device/IBehavorTransmit.h"

class CUKeyBase;

// Mass1 key: the frame 'C', BE16 L, APDU through the vendor pair Transmit2; answers of at most
// 512 bytes (3 of header).
class TransmitMass1 : public IBehavorTransmit {
public:
    explicit TransmitMass1(CUKeyBase* device) : m_device(device) {}
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;
    // The INQUIRY on the device's node (its name).
    uint32_t NodeAnswers() override;

private:
    CUKeyBase* m_device;
};
