#pragma once
#include <cstddef>
#include <vector>

#include "algrithm/Pkcs1Format.h"
#include "include/pkcs11.h"

// The PKCS#1 v1.5 block size rule and DigestInfo for the RSA mechanisms (the blocks themselves are
// built and taken apart by algrithm/Pkcs1Format.h).
namespace p11rsa {

// True when `data` of `len` bytes fits a k-byte PKCS#1 v1.5 block (at least eight padding bytes).
inline bool FitsPkcs1Block(size_t len, size_t k) { return len + pkcs1::kOverhead <= k; }

// The PKCS#1 DigestInfo of a digest made with a digest mechanism of DigestAlgorithms.h: the
// digest's AlgorithmIdentifier (NULL parameters) and the digest in an OCTET STRING, in a
// SEQUENCE. CKR_MECHANISM_INVALID for another mechanism, CKR_FUNCTION_FAILED for a hash of
// another length than the digest's.
CK_RV DigestInfo(CK_MECHANISM_TYPE digest, const CK_BYTE* hash, size_t len, std::vector<CK_BYTE>* out);

}  // namespace p11rsa
