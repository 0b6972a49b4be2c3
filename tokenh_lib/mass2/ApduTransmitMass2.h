#pragma once
#include "tokenh_lib/device/ApduTransmitBase.h"

// The exchanger of Mass2 devices: the same loop with CMDToSAR_2.
class CApduTransmitMass2 : public CApduTransmitBase {
public:
    uint32_t APDU_Send(const unsigned char* command, unsigned int length, unsigned char* answer,
                       unsigned int* answerLength) override;
};
