#include "libPkcs11/mechanism/RsaPkcs1.h"

#include <cstdlib>

#include "cryptapilib/p11_der.h"
#include "libPkcs11/mechanism/DigestAlgorithms.h"

namespace p11rsa {

CK_RV DigestInfo(CK_MECHANISM_TYPE digest, const CK_BYTE* hash, size_t len, std::vector<CK_BYTE>* out) {
    const P11DigestAlgorithm* algorithm = p11digest::Find(digest);
    if (!algorithm || !out) return CKR_MECHANISM_INVALID;

    BYTE* octets = nullptr;
    ULONG octetsLen = 0;
    CK_RV rv = p11der::EncodeOctetString(&octets, &octetsLen, hash, static_cast<ULONG>(len));
    if (rv != CKR_OK) return rv;
    std::vector<CK_BYTE> content(algorithm->digestInfoPrefix,
                                 algorithm->digestInfoPrefix + algorithm->digestInfoPrefixLength);
    content.insert(content.end(), octets, octets + octetsLen);
    std::free(octets);

    BYTE* sequence = nullptr;
    ULONG sequenceLen = 0;
    rv = p11der::EncodeSequence(&sequence, &sequenceLen, content.data(), static_cast<ULONG>(content.size()));
    if (rv != CKR_OK) return rv;
    out->assign(sequence, sequence + sequenceLen);
    std::free(sequence);
    return CKR_OK;
}

}  // namespace p11rsa
