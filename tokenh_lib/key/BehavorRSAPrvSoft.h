#pragma once
#include <vector>

#include "tokenh_lib/key/RSAKeyBehaviours.h"

class IGetRSAPRIVATEKEYBLOB;

// The private operation on the host over the key's private-key blob (the PCIe slot key and the
// software token). The size protocol of rsaprv::SizeAnswered; 0x0A000002 for an empty blob.
class BehavorRSAPrvDecryptMass0PCIE : public IBehavorRSAPrvDecrypt {
public:
    explicit BehavorRSAPrvDecryptMass0PCIE(const IGetRSAPRIVATEKEYBLOB* key) : m_key(key) {}
    ULONG Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) override;

private:
    const IGetRSAPRIVATEKEYBLOB* m_key;
};

namespace rsaprv {

// The GM/T 0016 size protocol for a result of k bytes: a null output asks for k (rc 0); a short
// one gets k and 0x0A000020. True when the call is answered so.
bool SizeAnswered(ULONG k, const BYTE* out, ULONG* outLength, ULONG& rc);

// Copies a k-byte result to the caller.
ULONG Deliver(const std::vector<BYTE>& result, ULONG k, BYTE* out, ULONG* outLength);

}  // namespace rsaprv
