#pragma once

// The session-key factory a PKCS#11 session data object carries. The PKCS#11 layer derives its
// factories from it; the object that holds one deletes it.
class FactoryPkcsSessionKeyBase {
public:
    virtual ~FactoryPkcsSessionKeyBase() = default;
};
