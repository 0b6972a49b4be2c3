#pragma once

class CPkcsBase;

// Base of the per-object location records (a family that stores objects on its key derives its
// own, in its folder).
class PropertyBase {
public:
    virtual ~PropertyBase() = default;
    // Whether `object` (the object the record locates) is a key of a pair being replaced in
    // place: its key file may already hold the new key while its records still tell the old one
    // (or the other way round), so no use may take it. The base: never.
    virtual bool KeyBeingReplaced(const CPkcsBase& /*object*/) const { return false; }
};
