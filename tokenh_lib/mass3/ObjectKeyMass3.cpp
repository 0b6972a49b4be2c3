/*
 * Exports a private key's attributes as a blob, returning an all-zero blob when the export fails.
 */
#include "tokenh_lib/mass3/ObjectKeyMass3.h"

#include <cstring>

Struct_RSAPRIVATEKEYBLOB CObjectKeyPrvRSAMass3::GetRSAPRIVATEKEYBLOB() const {
    Struct_RSAPRIVATEKEYBLOB b;
    std::memset(&b, 0, sizeof(b));
    if (Export(&b) != SAR_OK) std::memset(&b, 0, sizeof(b));
    return b;
}
