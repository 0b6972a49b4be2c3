#pragma once
#include "tokenh_lib/device/FactoryKeySymmBase.h"

// Session keys made without a device: only ciphers with a host implementation are served, which
// is SM4 (class 0x400) in software; SM1 and SSF33 exist only on the keys and are refused (null).
// The factory has no state and may be shared between threads.
class FactoryKeySymmMemory : public FactoryKeySymmBase {
public:
    ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algorithmId) override;
    // The one process-wide factory, made on first use.
    static FactoryKeySymmMemory& Instance();
};
