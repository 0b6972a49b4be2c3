#include "libPkcs11/mechanism/RsaPkcs1.h"

#include <cstdlib>

#include "cryptapilib/p11_der.h"
#include "libPkcs11/mechanism/DigestAlgorithms.h"

namespace p11rsa {

namespace {

// All ones when a == b, else 0, without a branch on the values.
size_t EqualMask(size_t a, size_t b) {
    const size_t x = a ^ b;
    return ((x | (0 - x)) >> (sizeof(size_t) * 8 - 1)) - 1;
}

// Finds the separator of a PKCS#1 v1.5 block of type `type`: the first 00 from index 2 on, with
// every padding byte before it non-zero (type 2) or FF (type 1), at least eight of them.
bool BlockMessage(const CK_BYTE* block, size_t k, CK_BYTE type, size_t* offset) {
    if (!block || k < 11) return false;
    size_t good = EqualMask(block[0], 0) & EqualMask(block[1], type);
    size_t found = 0;
    size_t separator = 0;
    for (size_t i = 2; i < k; ++i) {
        const size_t zero = EqualMask(block[i], 0);
        const size_t first = zero & ~found;
        separator |= first & i;
        // A type-1 padding byte before the separator must be FF.
        if (type == 1) good &= found | zero | EqualMask(block[i], 0xFF);
        found |= zero;
    }
    // At least eight padding bytes: the separator at index 10 or later.
    good &= found & ~(0 - static_cast<size_t>(separator < 10));
    if (!good) return false;
    *offset = separator + 1;
    return true;
}

}  // namespace

bool Type2Message(const CK_BYTE* block, size_t k, size_t* offset) { return BlockMessage(block, k, 2, offset); }

bool Type1Message(const CK_BYTE* block, size_t k, size_t* offset) { return BlockMessage(block, k, 1, offset); }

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
