/*
 * Carries APDUs to a Mass1 key by handing the tag 'C', the device's Transmit2 call and the size
 * 512 to the shared big-endian exchange.
 */
#include "tokenh_lib/mass1/TransmitMass1.h"

#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/transport/TransmitBigEndian.h"
#include "util/ErrorCodes.h"

uint32_t TransmitMass1::transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                                 unsigned int* answerLength) {
    return ExchangeBigEndian(m_device, 'C', &CDrvIOCTRL::Transmit2, 512, apdu, apduLength, answer, answerLength);
}

// Without a bound device there is no node name to inquire, so it fails at once.
uint32_t TransmitMass1::NodeAnswers() { return m_device ? InquiryAnswers(m_device->getDevName().c_str()) : SAR_FAIL; }
