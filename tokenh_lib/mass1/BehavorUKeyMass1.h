#pragma once
#include "tokenh_lib/device/BehavorUKeyForward.h"

class CUKeyMass1;

// The Mass1 device behaviour: reaches the command set through its device; random numbers come
// in pieces of at most 16 bytes.
class BehavorUKeyMass1 : public BehavorUKeyCommandSet {
public:
    explicit BehavorUKeyMass1(CUKeyMass1* device) : BehavorUKeyCommandSet(true), m_device(device) {}

protected:
    CApduBase* CommandSet() const override;

private:
    CUKeyMass1* m_device;
};
