#pragma once
#include <vector>

#include "tokenh_lib/device/IBehavorTransmit.h"

class CUKeyBase;

// Name of the setting that holds the 8-byte key of the enciphered Mass0 frame head (hexadecimal).
extern const char kMass0FrameHeadKeySetting[];
// The frame-head key: the setting's value, by default the ASCII letters "kitemrun".
std::vector<unsigned char> Mass0FrameHeadKey();

// Mass0 USB key: the frame 00, LE16 L, APDU. Keys whose firmware major version is 0 or 1 get the
// first 8 frame bytes enciphered and the vendor pair Transmit0; newer ones the clear frame with
// Transmit1. The answer is never deciphered.
class TransmitMass0ZQW : public IBehavorTransmit {
public:
    explicit TransmitMass0ZQW(CUKeyBase* device) : m_device(device) {}
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;
    // The INQUIRY on the device's node (its name).
    uint32_t NodeAnswers() override;

private:
    CUKeyBase* m_device;
};
