#pragma once

class ObjectHashBase;

// Builds the hash objects of one device family.
class FactoryHashBase {
public:
    // A new hash object with no reference added, or null when it cannot be made.
    virtual ObjectHashBase* Create() = 0;
    virtual ~FactoryHashBase() = default;
};
