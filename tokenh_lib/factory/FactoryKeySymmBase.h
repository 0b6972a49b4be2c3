#pragma once

class ObjectKeySessionBase;

// Builds the session-key objects of one device family.
class FactoryKeySymmBase {
public:
    // A new session key for 16 key bytes and a GM/T 0006 algorithm identifier, with no
    // reference added; null when the factory does not serve the identifier.
    virtual ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algorithmId) = 0;
    virtual ~FactoryKeySymmBase() = default;
};
