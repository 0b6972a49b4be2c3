#pragma once
#include <cstddef>
#include <vector>

#include "include/pkcs11.h"

// PKCS#1 v1.5 blocks and DigestInfo for the RSA mechanisms.
namespace p11rsa {

// True when `data` of `len` bytes fits a k-byte PKCS#1 v1.5 block (at least eight padding bytes).
inline bool FitsPkcs1Block(size_t len, size_t k) { return len + 11 <= k; }

// Where the message of a k-byte encryption block (00 02, at least eight non-zero padding bytes,
// 00, message) starts; false for a block of any other form. Every byte is looked at whatever the
// outcome, so the time taken does not tell where the block went wrong.
bool Type2Message(const CK_BYTE* block, size_t k, size_t* offset);

// The same for a signature block (00 01, at least eight bytes FF, 00, message).
bool Type1Message(const CK_BYTE* block, size_t k, size_t* offset);

// The PKCS#1 DigestInfo of a digest made with a digest mechanism of DigestAlgorithms.h: the
// digest's AlgorithmIdentifier (NULL parameters) and the digest in an OCTET STRING, in a
// SEQUENCE. CKR_MECHANISM_INVALID for another mechanism; the DER encoder's code otherwise.
CK_RV DigestInfo(CK_MECHANISM_TYPE digest, const CK_BYTE* hash, size_t len, std::vector<CK_BYTE>* out);

}  // namespace p11rsa
