#pragma once

class CApplicationBase;
class CUKeyBase;

// Builds the application objects of one device family. Implementations hold their device
// object (not owned), set at wiring.
class FactoryUKeyBase {
public:
    // A new application object of the family with its strategies installed, reference count 0.
    virtual CApplicationBase* CreateApp() = 0;
    virtual ~FactoryUKeyBase() = default;
};

// Chooses a device family from a device name and builds its device object.
class FactoryUKey {
public:
    // Tests the upper-cased name for the family keywords in their fixed order; the first found
    // decides. Returns a new wired device object of that family (reference count 0, no name
    // stored, not connected), or null when no family serves the name.
    static CUKeyBase* createInstance1(const char* name);
    // Whether the named node answers the identification test of the table's node row (its
    // INQUIRY carries the Mass2 template): what SKF_GetDevState reports as present.
    static bool NodePresent(const char* name);
};
