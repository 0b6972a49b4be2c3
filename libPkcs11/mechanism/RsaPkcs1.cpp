#include "libPkcs11/mechanism/RsaPkcs1.h"

#include "cryptapilib/DigestInfoPrefixes.h"
#include "libPkcs11/mechanism/DigestAlgorithms.h"

namespace p11rsa {

CK_RV DigestInfo(CK_MECHANISM_TYPE digest, const CK_BYTE* hash, size_t len, std::vector<CK_BYTE>* out) {
    const P11DigestAlgorithm* algorithm = p11digest::Find(digest);
    if (!algorithm || !out) return CKR_MECHANISM_INVALID;
    // The hash comes from the row's own digest, so only an inconsistent caller fails here.
    return digestinfo::Encode(algorithm->digestInfo, hash, len, *out) ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace p11rsa
