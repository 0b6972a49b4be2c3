#pragma once
#include "include/pkcs11.h"

// The result code a PKCS#11 caller receives for a result of the module's work: always a PKCS#11
// code. PKCS#11 codes pass unchanged; codes of the device and SKF layers (GM/T 0016 values
// 0x0A0000xx, the vendor codes 0x8A0000xx) become the PKCS#11 code of the same meaning (the
// not-supported code 0x0A000003 CKR_FUNCTION_NOT_SUPPORTED, another GM/T 0016 code
// CKR_FUNCTION_FAILED, as is a small number PKCS#11 does not define); whatever else the device
// gave (a card's status word, a transport failure) is CKR_DEVICE_ERROR.
CK_RV P11Result(CK_RV rv);
