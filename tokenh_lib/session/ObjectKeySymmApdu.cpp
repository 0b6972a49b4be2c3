/*
 * Runs one block of SM1 or SSF33 ECB on the device for a 16-byte key. The cipher class is fixed at
 * construction. Each call takes the device lock and appends the 16-byte result to `out` only on
 * success.
 */
#include "tokenh_lib/session/ObjectKeySymmApdu.h"

#include "linux/BaseObject.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The added reference belongs to m_device, separate from whatever reference the caller holds.
CObjectRef<CUKeyBase> Hold(CUKeyBase* device) {
    if (device) device->AddRef();
    return CObjectRef<CUKeyBase>(device);
}

}  // namespace

ObjectKeySymmApdu::ObjectKeySymmApdu(CUKeyBase* device, uint32_t cipherClass)
    : m_device(Hold(device)), m_cipherClass(cipherClass) {}

ObjectKeySymmApdu::~ObjectKeySymmApdu() = default;

ULONG ObjectKeySymmApdu::EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return Apply(in, out, true);
}

ULONG ObjectKeySymmApdu::DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return Apply(in, out, false);
}

// The key must be exactly 16 bytes. The device operation reads one 16-byte block from the start of
// `in`, so shorter input is refused.
ULONG ObjectKeySymmApdu::Apply(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool encrypt) {
    if (Key().size() != 16) return SAR_NOTINITIALIZEERR;
    if (in.size() < 16) return SAR_INDATALENERR;
    if (!m_device) return SAR_INVALIDHANDLEERR;
    CUKeyBase& device = *m_device.get();
    CObjectLockGuard lock(device);
    if (lock.result() != 0) return lock.result();
    unsigned char block[16];
    ULONG rc;
    switch (m_cipherClass) {
    case symm_alg::kClassSm1:
        rc = encrypt ? device.PerformEnc_SM1(Key().data(), in.data(), block)
                     : device.PerformDec_SM1(Key().data(), in.data(), block);
        break;
    case symm_alg::kClassSsf33:
        rc = encrypt ? device.PerformEnc_SSF33(Key().data(), in.data(), block)
                     : device.PerformDec_SSF33(Key().data(), in.data(), block);
        break;
    // Classes other than SM1 and SSF33, SM4 included, are refused.
    default: return SAR_NOTSUPPORTYETERR;
    }
    if (rc == SAR_OK) out.insert(out.end(), block, block + 16);
    // The result block is wiped whether or not it was appended.
    SecureWipe(block, sizeof(block));
    return rc;
}
