/*
 * Answers every transmit request with the not-supported code and touches no buffer.
 */
#include "tokenh_lib/mass3/TransmitMass3.h"

#include "util/ErrorCodes.h"

uint32_t TransmitMass3::transmit(const unsigned char*, unsigned int*, unsigned char*, unsigned int*) {
    return SAR_NOTSUPPORTYETERR;
}
