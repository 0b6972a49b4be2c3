#pragma once
#include <cstdint>
#include <memory>

#include "algrithm/CipherCBC.h"
#include "algrithm/CipherCFB.h"
#include "algrithm/CipherECB.h"
#include "algrithm/CipherOFB.h"
#include "linux/BaseObject.h"
#include "tokenh_lib/device/BlockCipherParam.h"

class FactoryMacBase;

// Mode bytes of a session-key algorithm identifier (its low byte); bits 8 to 15 choose the cipher
// (0x100 SM1, 0x200 SSF33, 0x400 SM4).
namespace symm_alg {
constexpr uint32_t kModeEcb = 0x01;
constexpr uint32_t kModeCbc = 0x02;
constexpr uint32_t kModeCfb = 0x04;
constexpr uint32_t kModeOfb = 0x08;
constexpr uint32_t kModeMac = 0x10;  // a CBC-MAC key; its encryption runs as CBC
constexpr uint32_t kClassSm1 = 0x100;
constexpr uint32_t kClassSsf33 = 0x200;
constexpr uint32_t kClassSm4 = 0x400;

inline uint32_t Mode(uint32_t algId) { return algId & 0xFF; }
inline uint32_t CipherClass(uint32_t algId) { return algId & 0xFF00; }
}  // namespace symm_alg

// The work behind a session key's eight cipher operations. Results are GM/T 0016 codes; output
// buffers follow the engines' protocol (null buffer: size query; short buffer: 0x0A000020 with
// the size).
class IBehavorSessionKey {
public:
    virtual ~IBehavorSessionKey() = default;
    virtual ULONG EncryptInit(Struct_BLOCKCIPHERPARAM param) = 0;
    virtual ULONG Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG EncryptFinal(BYTE* out, ULONG* outLen) = 0;
    virtual ULONG DecryptInit(Struct_BLOCKCIPHERPARAM param) = 0;
    virtual ULONG Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG DecryptFinal(BYTE* out, ULONG* outLen) = 0;
};

// The handle object of a session key: a behaviour that runs its cipher operations and the factory
// of its MAC objects, both owned. Made by a session-key factory with no reference; the caller
// adds the first. Used by one thread at a time (no lock of its own).
class ObjectKeySessionBase : public CBaseObject {
public:
    ObjectKeySessionBase();
    ~ObjectKeySessionBase() override;
    ObjectKeySessionBase(const ObjectKeySessionBase&) = delete;
    ObjectKeySessionBase& operator=(const ObjectKeySessionBase&) = delete;

    // Start an encryption or decryption; then either the one-shot operation or any number of
    // Updates and one Final. 0x0A00000C when the key has no behaviour.
    ULONG EncryptInit(Struct_BLOCKCIPHERPARAM param);
    ULONG Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);
    ULONG EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);
    ULONG EncryptFinal(BYTE* out, ULONG* outLen);
    ULONG DecryptInit(Struct_BLOCKCIPHERPARAM param);
    ULONG Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);
    ULONG DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);
    ULONG DecryptFinal(BYTE* out, ULONG* outLen);

    // The factory of MAC objects bound to this key (null before it is set).
    FactoryMacBase* GetFactoryMac() const { return m_factoryMac.get(); }

protected:
    void SetBehavor(std::unique_ptr<IBehavorSessionKey> behaviour);
    void SetFactoryMac(std::unique_ptr<FactoryMacBase> factory);

private:
    std::unique_ptr<IBehavorSessionKey> m_behaviour;
    std::unique_ptr<FactoryMacBase> m_factoryMac;
};

// A session key over the four block-mode engines, which share one block cipher (owned by the
// common CCipherBase). The low byte of the algorithm identifier chooses the engine that each of
// the eight operations runs; an unknown mode byte makes every operation answer 0x0A000003.
class ObjectKeySessionBase1 : public ObjectKeySessionBase,
                              public CCipherCBC,
                              public CCipherECB,
                              public CCipherCFB,
                              public CCipherOFB {
public:
    // A key of `algId` over `cipher`, with the common behaviour and a host MAC factory; null when
    // no cipher is given.
    static ObjectKeySessionBase1* Create(uint32_t algId, std::unique_ptr<ObjectKeySymmBase> cipher);

    ~ObjectKeySessionBase1() override;
    uint32_t GetAlgId() const { return m_algId; }

protected:
    explicit ObjectKeySessionBase1(uint32_t algId);
    // Installs the block cipher, the common behaviour and `macFactory`.
    void Assemble(std::unique_ptr<ObjectKeySymmBase> cipher, std::unique_ptr<FactoryMacBase> macFactory);

private:
    uint32_t m_algId;
};

// The common session-key behaviour: each operation goes to the same-named operation of the
// engine the key's mode byte selects, through the engine's virtual slot.
class BehavorSessionKey : public IBehavorSessionKey {
public:
    explicit BehavorSessionKey(ObjectKeySessionBase1* key) : m_key(key) {}

    ULONG EncryptInit(Struct_BLOCKCIPHERPARAM param) override;
    ULONG Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG EncryptFinal(BYTE* out, ULONG* outLen) override;
    ULONG DecryptInit(Struct_BLOCKCIPHERPARAM param) override;
    ULONG Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG DecryptFinal(BYTE* out, ULONG* outLen) override;

private:
    ULONG Init(const Struct_BLOCKCIPHERPARAM& param, bool encrypt);
    uint32_t Mode() const { return symm_alg::Mode(m_key->GetAlgId()); }

    ObjectKeySessionBase1* m_key;  // the key this behaviour serves (not owned)
};
