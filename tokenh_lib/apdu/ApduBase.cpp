/*
 * These three calls forward APDUs to the exchanger of the device that GetUKey returns. Each
 * returns SAR_FAIL when there is no device or the device has no exchanger; otherwise it returns
 * the exchanger's result.
 */
#include "tokenh_lib/apdu/ApduBase.h"

#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"

CApduBase::~CApduBase() = default;

uint32_t CApduBase::Transmit_Apdu(std::vector<unsigned char>& command) {
    CUKeyBase* device = GetUKey();
    CApduTransmitBase* exchanger = device ? device->GetApduTransmit() : nullptr;
    if (!exchanger) return SAR_FAIL;
    return exchanger->Transmit_Apdu(command);
}

// Probe_Apdu follows the same lookup as Transmit_Apdu but calls the exchanger's Probe_Apdu.
uint32_t CApduBase::Probe_Apdu(std::vector<unsigned char>& command) {
    CUKeyBase* device = GetUKey();
    CApduTransmitBase* exchanger = device ? device->GetApduTransmit() : nullptr;
    if (!exchanger) return SAR_FAIL;
    return exchanger->Probe_Apdu(command);
}

// The exchanger appends the answer to `answer`.
uint32_t CApduBase::Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer) {
    CUKeyBase* device = GetUKey();
    CApduTransmitBase* exchanger = device ? device->GetApduTransmit() : nullptr;
    if (!exchanger) return SAR_FAIL;
    return exchanger->Transmit_Apdu(command, answer);
}
