#include <cstring>
#include <vector>

#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/mass1/BehavorAppMass1.h"
#include "tokenh_lib/mass1/ContainerMass1.h"
#include "util/ErrorCodes.h"

namespace {

// Reference 0 is the administrator PIN, 1 the user PIN.
BYTE Reference(unsigned type) { return type == 0 ? 0 : 1; }

_DATA_BLOB Blob(const char* pin) {
    return _DATA_BLOB{static_cast<uint32_t>(std::strlen(pin)),
                      reinterpret_cast<unsigned char*>(const_cast<char*>(pin))};
}

}  // namespace

uint32_t BehavorAppPINMass1::VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    if (!device || !PIN) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->EnterDirectory()) return rc;
    const UKeyVersion version = device->GetVersion();
    const unsigned length = static_cast<unsigned>(std::strlen(PIN));
    uint32_t rc;
    // Keys of version 0.1 take the PIN itself; later ones a challenge enciphered under it.
    if (version.hwMajor == 0 && version.hwMinor == 1) {
        rc = CApduMgrMass1PIN100().VerifyPIN(device, Reference(type), PIN, length);
    } else {
        rc = CApduMgrMass1PIN().VerifyPIN(device, Reference(type), PIN, length);
    }
    if (IsWrongPinStatus(rc)) {
        if (retryCount) *retryCount = rc & 0x0F;
        return SAR_PIN_INCORRECT;
    }
    if (rc != SAR_OK) return rc;
    // The private keys of the open containers that could not be read before the user PIN are
    // read now: whoever opened the container (the PKCS#11 module opens them before any log-in)
    // finds them, and replacing a pair deletes them.
    if (type == 1) {
        for (CObjectRef<CObjectContainerBase>& c : CObjectContainerBase::LiveOf(m_app)) {
            auto* container = dynamic_cast<CObjectContainerMass1*>(c.get());
            if (!container) continue;
            CObjectLockGuard lock(*container);
            if (lock.result() == SAR_OK) (void)container->LoadPrivateKeys();
        }
    }
    unsigned maximum = 0;
    char isDefault = 0;
    rc = m_app->PerformGetPINInfo(type, &maximum, retryCount, &isDefault);
    m_app->FillKeyFileRoomOnce();
    return rc;
}

uint32_t BehavorAppPINMass1::ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    if (!device || !oldPIN || !newPIN) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->EnterDirectory()) return rc;
    const _DATA_BLOB oldBlob = Blob(oldPIN), newBlob = Blob(newPIN);
    const uint32_t rc = CApduMgrMass1PIN().PinChange(device, Reference(type), &oldBlob, &newBlob);
    if (IsWrongPinStatus(rc)) {
        if (retryCount) *retryCount = rc & 0x0F;
        return SAR_PIN_INCORRECT;
    }
    if (rc != SAR_OK) return rc;
    // The PIN is the new one now: the call says so whatever the count read after it answers (a
    // caller told otherwise would go on with the old PIN and spend the key's tries).
    unsigned maximum = 0;
    char isDefault = 0;
    (void)m_app->PerformGetPINInfo(type, &maximum, retryCount, &isDefault);
    return SAR_OK;
}

uint32_t BehavorAppPINMass1::UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    if (!device || !adminPIN || !newUserPIN) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->EnterDirectory()) return rc;
    const _DATA_BLOB admin = Blob(adminPIN), user = Blob(newUserPIN);
    const uint32_t rc = CApduMgrMass1PIN().PinReload(device, 1, &admin, &user);
    // The key's own answer to a wrong administrator PIN is a status word, not a result code.
    if (IsWrongPinStatus(rc)) {
        if (retryCount) *retryCount = rc & 0x0F;
        return SAR_PIN_INCORRECT;
    }
    return rc;
}

uint32_t BehavorAppPINMass1::GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount,
                                        char* defaultPin) {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    if (!device) return SAR_INVALIDPARAMERR;
    // The state of the PINs of the current directory: the application's.
    if (uint32_t rc = m_app->EnterDirectory()) return rc;
    std::vector<unsigned char> state;
    if (uint32_t rc = CApduMgrMass1PIN().GetPinState(device, Reference(type), state)) return rc;
    if (state.size() < 2) return SAR_FAIL;
    if (maxRetryCount) *maxRetryCount = state[1] >> 4;
    if (remainRetryCount) *remainRetryCount = state[1] & 0x0F;
    if (defaultPin) *defaultPin = state[0] == 0 ? 1 : 0;
    return SAR_OK;
}

uint32_t BehavorAppPINMass1::ClearSecureState() {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    if (!device) return SAR_INVALIDPARAMERR;
    m_app->ForgetDirectory();
    if (uint32_t rc = CApduMgrMass1::Reset(device)) return rc;
    return m_app->EnterDirectory(true);
}
