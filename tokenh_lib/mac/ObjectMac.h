#pragma once
#include <memory>
#include <vector>

#include "linux/BaseObject.h"
#include "tokenh_lib/device/BlockCipherParam.h"

class ObjectKeySessionBase1;
class ObjectMacBase;

// Makes the MAC objects of one session key (the key owns its factory).
class FactoryMacBase {
public:
    virtual ~FactoryMacBase() = default;
    // A new MAC object bound to the factory's key, with no reference; null when none can be made.
    virtual ObjectMacBase* Create() = 0;
};

// The work behind a MAC object. Results are GM/T 0016 codes.
class IBehavorMac {
public:
    virtual ~IBehavorMac() = default;
    virtual ULONG MacInit(const Struct_BLOCKCIPHERPARAM* param) = 0;
    virtual ULONG MacDo(const BYTE* data, ULONG length, BYTE* mac, ULONG* macLength) = 0;
    virtual ULONG MacDoUpdate(const BYTE* data, ULONG length) = 0;
    virtual ULONG MacDoFinal(BYTE* mac, ULONG* macLength) = 0;
};

// The handle object of a MAC computation: MacInit once, then MacDo, or MacDoUpdate any number of
// times and MacDoFinal. Forwards to its behaviour (owned). Used by one thread at a time.
class ObjectMacBase : public CBaseObject {
public:
    ObjectMacBase();
    ~ObjectMacBase() override;
    ObjectMacBase(const ObjectMacBase&) = delete;
    ObjectMacBase& operator=(const ObjectMacBase&) = delete;

    // 0x0A00000C when no behaviour is set.
    virtual ULONG MacInit(const Struct_BLOCKCIPHERPARAM* param);
    virtual ULONG MacDo(const BYTE* data, ULONG length, BYTE* mac, ULONG* macLength);
    virtual ULONG MacDoUpdate(const BYTE* data, ULONG length);
    virtual ULONG MacDoFinal(BYTE* mac, ULONG* macLength);

    void SetBehavor(std::unique_ptr<IBehavorMac> behaviour);

private:
    std::unique_ptr<IBehavorMac> m_behaviour;
};

// A MAC over a session key whose cipher runs on the host: it holds a counted reference to the
// key, so the key lives as long as the MAC.
class ObjectMac : public ObjectMacBase {
public:
    ObjectMac();
    ~ObjectMac() override;
    // Takes a reference on `key` and gives up the one held before.
    void SetKey(ObjectKeySessionBase1* key);
    ObjectKeySessionBase1* GetKey() const { return m_key.get(); }

private:
    CObjectRef<ObjectKeySessionBase1> m_key;
};

// The CBC-MAC of a host session key: the last cipher block of the data enciphered in CBC from the
// initialisation vector, computed by the key's own CBC engine (whatever mode the key was made
// for). Keys in ECB, CBC or MAC use are accepted; CFB and OFB keys are refused. The data must be
// whole blocks: no padding is added.
class BehavorMac : public IBehavorMac {
public:
    BehavorMac() = default;
    ~BehavorMac() override;
    void SetObject(ObjectMac* mac) { m_object = mac; }

    // 0x0A000006 for a null parameter block or a padding type other than 0; 0x0A00000A for a key
    // in CFB, OFB or an unknown mode; otherwise the key's CBC start.
    ULONG MacInit(const Struct_BLOCKCIPHERPARAM* param) override;
    // With b the block length: 0x0A000006 for null data or length pointer; a null MAC buffer
    // stores b (size query); 0x0A000010 for data that is empty or not whole blocks; 0x0A000020
    // with b for a shorter buffer.
    ULONG MacDo(const BYTE* data, ULONG length, BYTE* mac, ULONG* macLength) override;
    // Any length above 0 (partial blocks are held by the key); 0x0A000010 for 0.
    ULONG MacDoUpdate(const BYTE* data, ULONG length) override;
    // Size query and short buffer as MacDo; 0x0A000010 when the data fed were not whole blocks;
    // 0x0A000001 when less than one block was fed.
    ULONG MacDoFinal(BYTE* mac, ULONG* macLength) override;

private:
    ObjectKeySessionBase1* Key() const;
    // Keeps the last block of the kept bytes followed by `more`.
    void Keep(const std::vector<BYTE>& more, size_t b);

    ObjectMac* m_object = nullptr;  // the MAC object this behaviour serves (not owned)
    std::vector<BYTE> m_last;       // the last cipher block produced so far (fewer bytes at first)
};

// Makes ObjectMac objects with a BehavorMac for one host session key (not owned: the key owns the
// factory).
class FactoryMac : public FactoryMacBase {
public:
    explicit FactoryMac(ObjectKeySessionBase1* key) : m_key(key) {}
    ObjectMacBase* Create() override;

private:
    ObjectKeySessionBase1* m_key;
};
