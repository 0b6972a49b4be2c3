#pragma once
#include <cstdint>

#include "linux/BaseObject.h"
#include "tokenh_lib/session/ObjectKeySymmBase.h"

class CUKeyBase;

// SM1 or SSF33 (16-byte key, 16-byte block) as the block cipher of a session key: each block is
// enciphered on the device, under the device lock. The cipher holds a counted reference to its
// device, so the device outlives every key made on it.
class ObjectKeySymmApdu : public ObjectKeySymmBase {
public:
    // `cipherClass`: 0x100 SM1 or 0x200 SSF33.
    ObjectKeySymmApdu(CUKeyBase* device, uint32_t cipherClass);
    ~ObjectKeySymmApdu() override;

    ULONG GetBlockLen() const override { return 16; }
    // The device's result; 0x0A000010 for an input shorter than a block, 0x0A00000C without a
    // key of the right length, 0x0A000003 for a class the device does not run.
    ULONG EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG GetKeySize() const override { return 16; }

private:
    ULONG Apply(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool encrypt);

    CObjectRef<CUKeyBase> m_device;
    uint32_t m_cipherClass;
};
