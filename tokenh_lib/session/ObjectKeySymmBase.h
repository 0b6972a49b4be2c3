#pragma once
#include <vector>

#include "util/SecureMemory.h"
#include "util/base_types.h"

// The algorithm object behind a session key: a block cipher that enciphers or deciphers one block
// at a time. The block-mode engine (CCipherBase) holds and owns exactly one of these and builds
// the ECB, CBC, CFB and OFB modes on top of it. Each variant says its block length and key size
// and prepares its own key schedule in KeySetup.
class ObjectKeySymmBase {
public:
    ObjectKeySymmBase() = default;
    ObjectKeySymmBase(const ObjectKeySymmBase&) = delete;
    ObjectKeySymmBase& operator=(const ObjectKeySymmBase&) = delete;

    // Block length in bytes.
    virtual ULONG GetBlockLen() const = 0;
    // Enciphers the first block-length bytes of `in` and appends the result to `out`.
    virtual ULONG EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) = 0;
    // Deciphers the first block-length bytes of `in` and appends the result to `out`.
    virtual ULONG DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) = 0;
    // SAR_INDATALENERR when the stored key length differs from GetKeySize; variants then
    // prepare their key schedule and return its result.
    virtual ULONG KeySetup();
    // Key length in bytes.
    virtual ULONG GetKeySize() const = 0;
    // Appends key bytes to the stored key.
    virtual ULONG SetKey(const BYTE* key, ULONG len);
    // Releases the key bytes (wiped) and whatever the variant holds.
    virtual ~ObjectKeySymmBase();

protected:
    // The stored key as given to SetKey; wiped when released.
    const SecureBytes& Key() const { return m_key; }

private:
    SecureBytes m_key;
};
