#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/BehavorAppMass0.h"
#include "util/ErrorCodes.h"

uint32_t BehavorAppPINMass0::SelectDirectory() {
    if (!m_app || !m_mass) return SAR_INVALIDPARAMERR;
    return m_app->EnterDirectory();
}

uint32_t BehavorAppPINMass0::VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) {
    if (uint32_t rc = SelectDirectory()) return rc;
    uint32_t rc = m_mass->PINVerify(PIN, static_cast<int>(type));
    if (IsWrongPinStatus(rc)) {
        if (retryCount) *retryCount = rc & 0x0F;
        return SAR_PIN_INCORRECT;
    }
    if (rc == SAR_OK) {
        unsigned int remaining = 0, maximum = 0;
        if (uint32_t count = m_mass->PINRetryCount(static_cast<int>(type), &remaining, &maximum)) return count;
        if (retryCount) *retryCount = remaining;
        m_app->SetDeviceRight(type == 0 ? 1 : 2);
        // The card has accepted the PIN: a private key whose record does not load is left out
        // and does not fail the log-in. Only a key that went away meanwhile is reported.
        if (type == 1) rc = m_app->LoadPrvObj();
    }
    // The containers hear of it whatever their own answers; they do not change the result.
    m_app->Observers().NotifyVerify(type, PIN, retryCount);
    return rc;
}

uint32_t BehavorAppPINMass0::ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) {
    if (!m_app || !m_mass) return SAR_INVALIDPARAMERR;
    return m_mass->ChangePIN(m_app->GetDfId(), static_cast<int>(type), oldPIN, newPIN, retryCount);
}

uint32_t BehavorAppPINMass0::UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) {
    if (!retryCount) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = SelectDirectory()) return rc;
    uint32_t rc = m_mass->PINVerify(adminPIN, 0);
    if (IsWrongPinStatus(rc)) {
        *retryCount = rc & 0x0F;
        return SAR_PIN_INCORRECT;
    }
    if (rc != SAR_OK) return rc;
    if (uint32_t write = m_mass->PINWrite(1, newUserPIN)) return write;
    // The user PIN is the new one now: the call says so whatever the count read after it
    // answers.
    unsigned int remaining = 0, maximum = 0;
    if (m_mass->PINRetryCount(0, &remaining, &maximum) == SAR_OK) *retryCount = remaining;
    return SAR_OK;
}

uint32_t BehavorAppPINMass0::GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount,
                                        char* defaultPin) {
    if (!maxRetryCount || !remainRetryCount || !defaultPin || !m_app || !m_app->GetUKey()) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = SelectDirectory()) return rc;
    unsigned int remaining = 0, maximum = 0;
    uint32_t rc = m_mass->PINRetryCount(static_cast<int>(type), &remaining, &maximum);
    if (rc != SAR_OK) return rc;
    *remainRetryCount = remaining;
    *maxRetryCount = maximum;
    // A Mass0 key never reports a default PIN.
    *defaultPin = 0;
    return SAR_OK;
}

uint32_t BehavorAppPINMass0::ClearSecureState() {
    if (!m_app || !m_mass) return SAR_INVALIDPARAMERR;
    m_app->Observers().NotifyClear();
    // The command set passes through the master file.
    m_app->ForgetDirectory();
    uint32_t rc = m_mass->ClearSecureState(m_app->GetDfId());
    if (rc == SAR_OK) m_app->SetDeviceRight(0);
    return rc;
}
