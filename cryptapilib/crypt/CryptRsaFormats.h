#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

// The byte formats that the Crypt signing, verification and enveloping hand to the SKF layer.
namespace cryptformat {

// The data signed or verified for signature algorithm 5 (MD5 with RSA) or 6 (SHA-1 with RSA):
// the PKCS#1 v1.5 DigestInfo with the hash. The hash must be as long as the algorithm's digest
// (16 or 20 bytes): the DigestInfo's encoded lengths say so. 57 for another algorithm,
// 0x0A000010 for a hash of another length.
int DigestInfo(uint32_t signAlg, const BYTE* hash, size_t hashLen, std::vector<BYTE>& out);

// The GM/T 0016 RSA public key record of a DER certificate's key, with the key's own exponent:
// the parser's code for a certificate that does not parse, 57 when its key is not an RSA key,
// 0x0A00000B for a modulus longer than 256 bytes or an exponent longer than 4.
int CertificateKeyBlob(const BYTE* cert, size_t certLen, Struct_RSAPUBLICKEYBLOB& blob);

}  // namespace cryptformat
