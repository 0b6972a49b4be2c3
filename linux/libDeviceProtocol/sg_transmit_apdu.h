#pragma once
#include <stdint.h>

#include "util/export.h"

// Device discovery and raw transport over the SCSI-generic driver, offered to outside callers.
// Negative results are system-call failures (-1 for a failing open or ioctl, -EIO when the SG_IO
// header reports a failed command); the 32-bit results show them as their unsigned bit pattern.

// One vendor send (F1 3A) of length bytes on an open node.
TOKEN_C_EXPORT int tsend(int fd, const unsigned char* buffer, unsigned int length);
// One vendor receive (F2 08) into buffer, whose capacity *length gives (not updated).
TOKEN_C_EXPORT int trecv(int fd, unsigned char* buffer, unsigned int* length);
// INQUIRY on an open node into buffer, whose capacity *length gives.
TOKEN_C_EXPORT int inquiry(int fd, unsigned char* buffer, unsigned int* length);
TOKEN_C_EXPORT int inquiry_dev(const char* path, unsigned char* buffer, unsigned int* length);

// 1 when the node's INQUIRY answer matches the family's template, 0 otherwise.
TOKEN_C_EXPORT int checkdev(const char* path);
TOKEN_C_EXPORT int checkdevMass0(const char* path);
TOKEN_C_EXPORT int checkdevMass1(const char* path);
TOKEN_C_EXPORT int checkdevMass2(const char* path);
// 1 when the answer's first templateLength bytes (at most 36) equal the template.
TOKEN_C_EXPORT int checkdevPCIE(const char* path, const unsigned char* tmpl, int templateLength);
// 1 after copying the answer's 4-byte revision into revision[4]; 0 when INQUIRY fails.
TOKEN_C_EXPORT int checkdev01(const char* path, char* revision);

// Name lists ("/dev/sg2\0/dev/sg5\0\0"). A null list asks for the size; a short list gives
// 0x0A000020 with the needed size; a /dev that cannot be read gives its errno.
TOKEN_C_EXPORT unsigned int sg_enum(char* list, unsigned int* size);
TOKEN_C_EXPORT unsigned int sg_enum_pcie(char* list, const unsigned char* tmpl, int templateLength, uint64_t* size);

// One APDU in the 'C' frame over an open node; the 'R' answer's data is copied into answer, whose
// capacity *answerLength gives on entry and which receives the data length. APDUs longer than 509
// bytes give 0x0A000010, a malformed answer 0x0A000001, an answer larger than the capacity
// 0x0A000020 with the needed length in *answerLength.
TOKEN_C_EXPORT int transmit_apdu(int fd, const unsigned char* apdu, int length, unsigned char* answer,
                                 uint64_t* answerLength);
TOKEN_C_EXPORT int transmit_apdu_dev(const char* path, const unsigned char* apdu, int length, unsigned char* answer,
                                     uint64_t* answerLength);
