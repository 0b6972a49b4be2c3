#pragma once
#include "include/pkcs11.h"

// The result code a PKCS#11 caller receives for a result of the module's work. Codes of the
// device and SKF layers (GM/T 0016 values 0x0A0000xx, the vendor codes 0x8A0000xx) become the
// PKCS#11 code of the same meaning; PKCS#11 codes pass unchanged. The system's not-supported
// code 0x0A000003 also passes unchanged: it is what an operation that a class or family does
// not offer reports through every interface.
CK_RV P11Result(CK_RV rv);
