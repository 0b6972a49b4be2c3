#pragma once
#include "tokenh_lib/device/IBehavorTransmit.h"

class CUKeyBase;

// Mass2 key: the frame 0x12, BE16 L, APDU through the vendor pair TransmitTelvar.
class TransmitMass2 : public IBehavorTransmit {
public:
    explicit TransmitMass2(CUKeyBase* device) : m_device(device) {}
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;
    // The INQUIRY on the device's node (its name).
    uint32_t NodeAnswers() override;

private:
    CUKeyBase* m_device;
};
