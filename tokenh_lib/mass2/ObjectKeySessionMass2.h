#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/session/ObjectKeySession.h"

class CUKeyMass2;

// A session key kept on a Mass2 card under a 16-bit key id. The host object holds what the card
// commands need: a counted reference to the device (which so outlives the key), the application
// and container ids of the container the key belongs to (0xFFFF each for a key of the device),
// and the key id. It never points at the container, which may be closed first.
//
// ECB and CBC run on the card: the host engines keep the held-back bytes and do the PKCS#5
// padding and its removal, and hand whole blocks to the card, which is told to pad nothing.
// CFB and OFB stay host engines over a block cipher that has no key on the host, so their data
// steps answer 0x0A000003. When the last reference goes the card is told to forget the key.
class ObjectKeySessionMass2 : public ObjectKeySessionBase1 {
public:
    // A key of `algId` on `device`, with the common behaviour and a card MAC factory; its key id
    // and container ids are set by the maker.
    static ObjectKeySessionMass2* Create(uint32_t algId, CUKeyMass2* device);
    ~ObjectKeySessionMass2() override;

    // Sends the destroy command with the three ids, ignoring its result.
    void FinalDestruct() override;

    void SetContainer(uint16_t appId, uint16_t conId) {
        m_appId = appId;
        m_conId = conId;
    }
    void SetKeyId(uint32_t keyId) { m_keyId = keyId; }
    uint16_t GetAppId() const { return m_appId; }
    uint16_t GetConId() const { return m_conId; }
    uint32_t GetKeyId() const { return m_keyId; }
    CUKeyMass2* GetUKey() const { return m_device.get(); }

    // Host state as the engines keep it, then the card's start command with the engine's mode.
    ULONG CBC_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) override;
    ULONG CBC_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) override;
    ULONG ECB_EncryptInit(ULONG padding) override;
    ULONG ECB_DecryptInit(ULONG padding) override;

    // Whole blocks to the card in commands of at most one chunk (Mass2ChunkLength); each answer
    // must be as long as the data sent. A one-shot that needs several commands goes as updates
    // and one final command; empty input sends nothing.
    ULONG CBC_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG CBC_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG ECB_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG ECB_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG CBC_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG CBC_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG ECB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG ECB_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG CBC_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG CBC_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG ECB_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG ECB_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;

protected:
    ObjectKeySessionMass2(uint32_t algId, CUKeyMass2* device);
    // Installs the keyless block cipher, the common behaviour and the card MAC factory.
    void Build();

private:
    enum class Step { Once, Multi, Final };
    ULONG CardInit(bool encrypt, uint32_t mode, const BYTE* iv, INT32 ivLen);
    ULONG CardData(Step step, bool encrypt, const std::vector<BYTE>& in, std::vector<BYTE>& out);

    CObjectRef<CUKeyMass2> m_device;
    uint16_t m_appId = 0xFFFF;
    uint16_t m_conId = 0xFFFF;
    uint32_t m_keyId = 0;
};

// A Mass2 session key imported from plain key bytes at device level (no container); destroyed
// with the short command that carries only the key id.
class ObjectKeySessionMass2_ : public ObjectKeySessionMass2 {
public:
    static ObjectKeySessionMass2_* Create(uint32_t algId, CUKeyMass2* device);
    void FinalDestruct() override;

private:
    using ObjectKeySessionMass2::ObjectKeySessionMass2;
};

// The block cipher of a Mass2 session key: the key is on the card, so the host has no block
// operation (0x0A000003) and nothing to set up.
class ObjectKeySymmMass2_SMS4 : public ObjectKeySymmBase {
public:
    ULONG GetBlockLen() const override { return 16; }
    ULONG EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG KeySetup() override { return 0; }
    ULONG GetKeySize() const override { return 16; }
};
