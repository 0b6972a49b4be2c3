#pragma once
#include "tokenh_lib/mac/ObjectMac.h"

class ObjectKeySessionMass2;

// A MAC over a session key kept on a Mass2 card: the card computes it. Holds a counted reference
// to the key.
class ObjectMacMass2 : public ObjectMacBase {
public:
    ObjectMacMass2();
    ~ObjectMacMass2() override;
    // Takes a reference on `key` and gives up the one held before.
    void SetKey(ObjectKeySessionMass2* key);
    ObjectKeySessionMass2* GetKey() const { return m_key.get(); }

private:
    CObjectRef<ObjectKeySessionMass2> m_key;
};

// The card's MAC session on the key: the start command with the key's ids, the cipher's MAC
// algorithm and the caller's parameters; the data in commands of at most one chunk; a 16-byte
// MAC from the end command. Every card step runs under the device lock.
class BehavorMacMass2 : public IBehavorMac {
public:
    void SetObject(ObjectMacMass2* mac) { m_object = mac; }

    // 0x0A000006 for a null parameter block; otherwise the card's result.
    ULONG MacInit(const Struct_BLOCKCIPHERPARAM* param) override;
    // Null length pointer 0x0A000006; null MAC buffer: the size (16); a shorter buffer 0x0A000020
    // with 16, before anything is sent; then the update and end steps.
    ULONG MacDo(const BYTE* data, ULONG length, BYTE* mac, ULONG* macLength) override;
    // Length 0 sends nothing.
    ULONG MacDoUpdate(const BYTE* data, ULONG length) override;
    // Size query and short buffer as MacDo; an answer that is not 16 bytes is refused.
    ULONG MacDoFinal(BYTE* mac, ULONG* macLength) override;

private:
    ObjectKeySessionMass2* Key() const;

    ObjectMacMass2* m_object = nullptr;  // the MAC object this behaviour serves (not owned)
};

// Makes ObjectMacMass2 objects with a BehavorMacMass2 for one Mass2 session key (not owned: the
// key owns the factory).
class FactoryMacMass2 : public FactoryMacBase {
public:
    explicit FactoryMacMass2(ObjectKeySessionMass2* key) : m_key(key) {}
    ObjectMacBase* Create() override;

private:
    ObjectKeySessionMass2* m_key;
};
