#pragma once
#include "tokenh_lib/device/BehavorUKeyNotOffered.h"

class CUKeyBase;

// Device behaviour of the file-based family: it has no device operations and one application,
// "Default". Everything but EnumApp answers 0x0A000003 and does nothing.
class BehavorUKeyMass3 : public BehavorUKeyNotOffered {
public:
    explicit BehavorUKeyMass3(CUKeyBase* device = nullptr) : m_device(device) {}

    // The name list "Default" NUL NUL (9 bytes); a null buffer asks for the size.
    uint32_t EnumApp(char* names, unsigned int* size) override;

private:
    [[maybe_unused]] CUKeyBase* m_device;
};
