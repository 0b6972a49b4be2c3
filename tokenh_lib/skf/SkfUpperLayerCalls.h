#pragma once
#include <cstdint>

#include "tokenh_lib/object/UpperLayerCalls.h"

namespace skf {

// What the object model calls up into the SKF interface: one ECB block through SKF_SymmECB and a
// session key through SKF_SetSymmKey, so that those calls go the interface's own way (its
// managers, its log lines). Making a session key over a Mass2 card's key is the default's.
class SkfUpperLayerCalls : public IUpperLayerCalls {
public:
    uint32_t SymmECB(uintptr_t device, uint32_t algId, bool encrypt, const unsigned char* key, uint32_t keyLength,
                     const unsigned char in[16], unsigned char out[16]) override;
    // 0x0A000006 for fewer than 16 key bytes: the export reads 16.
    uint32_t SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t keyLength, uint32_t algId,
                        uintptr_t* keyHandle) override;
};

// Installs the SKF interface's calls in the object model's table (once; later calls do nothing).
void InstallUpperLayerCalls();

}  // namespace skf
