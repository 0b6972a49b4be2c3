#include "tokenh_lib/apdu/ApduBase.h"

#include "tokenh_lib/apdu/ApduTransmitBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"

CApduBase::~CApduBase() = default;

namespace {

// A command the key refused for its security state: whatever log-in this process knew of is not
// (or no longer) the key's.
uint32_t Noted(CUKeyBase* device, uint32_t rc) {
    if (rc == SAR_USER_NOT_LOGGED_IN) device->SecurityStateEnded();
    return rc;
}

}  // namespace

uint32_t CApduBase::Transmit_Apdu(std::vector<unsigned char>& command) {
    CUKeyBase* device = GetUKey();
    CApduTransmitBase* exchanger = device ? device->GetApduTransmit() : nullptr;
    if (!exchanger) return SAR_FAIL;
    return Noted(device, exchanger->Transmit_Apdu(command));
}

uint32_t CApduBase::Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer) {
    CUKeyBase* device = GetUKey();
    CApduTransmitBase* exchanger = device ? device->GetApduTransmit() : nullptr;
    if (!exchanger) return SAR_FAIL;
    return Noted(device, exchanger->Transmit_Apdu(command, answer));
}
