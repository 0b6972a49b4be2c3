#pragma once
#include <cstddef>
#include <vector>

#include "util/base_types.h"

// The PKCS#1 v1.5 DigestInfo of the digests the library signs and verifies with:
// DigestInfo ::= SEQUENCE { AlgorithmIdentifier { digest, NULL }, OCTET STRING digest }.
// Their prefixes are one internal table (DigestInfoPrefixes.cpp) that the PKCS#11 mechanisms and
// the Crypt interface share: a new digest is a value here and a row there, never an exported
// symbol (the exported ber_*WithRSAEncryption constants of p11_der.h are for callers only).
namespace digestinfo {

enum class Digest { Md2, Md5, Sha1, Sha256 };

// Sets `out` to the DigestInfo of `hash`. False, and `out` unchanged, when `length` is not the
// digest's length, `hash` is null or the digest has no row.
bool Encode(Digest digest, const BYTE* hash, size_t length, std::vector<BYTE>& out);

}  // namespace digestinfo
