#pragma once
#include <memory>

#include "tokenh_lib/session/ObjectKeySymmBase.h"

// SM4 in software (16-byte key, 16-byte block) as the block cipher of a session key; nothing is
// sent to a device.
class ObjectKeySymmSM4 : public ObjectKeySymmBase {
public:
    ObjectKeySymmSM4();
    ~ObjectKeySymmSM4() override;

    ULONG GetBlockLen() const override { return 16; }
    // 0x0A00000C before a successful KeySetup; 0x0A000010 for an input shorter than a block.
    ULONG EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    // The length check, then both key schedules of the stored key.
    ULONG KeySetup() override;
    ULONG GetKeySize() const override { return 16; }

private:
    struct Schedules;
    ULONG Apply(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool encrypt);

    std::unique_ptr<Schedules> m_schedules;  // wiped when released
    bool m_ready = false;
};
