/*
 * Sends APDUs to a Mass2 key through the shared big-endian exchange, with frame byte 0x12 and the
 * TransmitTelvar driver call.
 */
#include "tokenh_lib/mass2/TransmitMass2.h"

#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/transport/TransmitBigEndian.h"
#include "util/ErrorCodes.h"

uint32_t TransmitMass2::transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                                 unsigned int* answerLength) {
    return ExchangeBigEndian(m_device, 0x12, &CDrvIOCTRL::TransmitTelvar, 65536, apdu, apduLength, answer,
                             answerLength);
}

// Without a device, this answers SAR_FAIL.
uint32_t TransmitMass2::NodeAnswers() { return m_device ? InquiryAnswers(m_device->getDevName().c_str()) : SAR_FAIL; }
