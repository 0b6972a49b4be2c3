#pragma once
#include <cstdint>

// What a command layer needs of a device to reach its key: one frame out, one answer back
// (status word included, no status handling). The device object implements it.
class ApduContext {
public:
    virtual uint32_t transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                              unsigned int* answerLength) = 0;

protected:
    ~ApduContext() = default;
};
