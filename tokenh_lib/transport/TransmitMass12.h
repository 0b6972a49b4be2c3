#pragma once
#include "tokenh_lib/transport/IBehavorTransmit.h"

class CUKeyBase;

// Mass1 key: the frame 'C', BE16 L, APDU through the vendor pair Transmit2; answers of at most
// 512 bytes (3 of header).
class TransmitMass1 : public IBehavorTransmit {
public:
    explicit TransmitMass1(CUKeyBase* device) : m_device(device) {}
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;

private:
    CUKeyBase* m_device;
};

// Mass2 key: the frame 0x12, BE16 L, APDU through the vendor pair TransmitTelvar.
class TransmitMass2 : public IBehavorTransmit {
public:
    explicit TransmitMass2(CUKeyBase* device) : m_device(device) {}
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;

private:
    CUKeyBase* m_device;
};

// The file-based family has nothing to send: every exchange answers 0x0A000003.
class TransmitMass3 : public IBehavorTransmit {
public:
    explicit TransmitMass3(CUKeyBase* device = nullptr) : m_device(device) {}
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;

private:
    CUKeyBase* m_device;
};
