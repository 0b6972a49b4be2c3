/*
 * Sends Mass2 commands through the base exchanger, mapping the card's status words with
 * CMDToSAR_2.
 */
#include "tokenh_lib/mass2/ApduTransmitMass2.h"

#include "tokenh_lib/apdu/StatusWordMap.h"

uint32_t CApduTransmitMass2::APDU_Send(const unsigned char* command, unsigned int length, unsigned char* answer,
                                       unsigned int* answerLength) {
    return SendMapped(command, length, answer, answerLength, &CMDToSAR_2);
}
