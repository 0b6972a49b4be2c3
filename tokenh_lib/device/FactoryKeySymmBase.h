#pragma once
#include <cstdint>

#include "util/ErrorCodes.h"

class ObjectKeySessionBase;

// Builds the session-key objects of one device family.
class FactoryKeySymmBase {
public:
    // A new session key for 16 key bytes and a GM/T 0006 algorithm identifier, with no
    // reference added; null when the factory does not serve the identifier.
    virtual ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algorithmId) = 0;
    // A session key that the card keeps already, under `keyId` in container `con` of application
    // `app`, with no reference added. Null with *rc set when it cannot be made; a family whose
    // card keeps no session keys answers 0x0A000003.
    virtual ObjectKeySessionBase* CreateCardKey(uint16_t /*app*/, uint16_t /*con*/, uint32_t /*keyId*/,
                                                unsigned int /*algorithmId*/, uint32_t* rc) {
        if (rc) *rc = SAR_NOTSUPPORTYETERR;
        return nullptr;
    }
    virtual ~FactoryKeySymmBase() = default;
};
