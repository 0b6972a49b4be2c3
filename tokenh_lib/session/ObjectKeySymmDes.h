#pragma once
#include <memory>

#include "tokenh_lib/session/ObjectKeySymmBase.h"

// Single DES (8-byte key, 8-byte block) as the algorithm object of a host-side session key.
class ObjectKeySymmDes : public ObjectKeySymmBase {
public:
    ObjectKeySymmDes();
    ~ObjectKeySymmDes() override;

    ULONG GetBlockLen() const override { return 8; }
    ULONG EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    ULONG DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override;
    // Length check, then the DES key schedule of the stored key.
    ULONG KeySetup() override;
    ULONG GetKeySize() const override { return 8; }

private:
    struct Schedule;
    ULONG Apply(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool encrypt);

    std::unique_ptr<Schedule> m_schedule;  // wiped when released
    bool m_ready = false;                  // a key schedule has been prepared
};
