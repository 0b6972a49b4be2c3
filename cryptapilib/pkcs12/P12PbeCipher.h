#pragma once
#include <cstddef>

#include "cryptapilib/pkcs12/Asn1P12.h"
#include "util/SecureMemory.h"
#include "util/base_types.h"

// Deciphering and MAC checking of PKCS#12 files with the PIN, over the key derivation of
// CAsn1P12Util: what the software token needs to read a .PFX file.

enum : int {
    P12_OK = 0,
    P12_ERR_UNSUPPORTED = 30,  // not one of the PBE schemes below
    P12_ERR_ITERATIONS = 31,   // iteration count negative, too large or unreadable
    P12_ERR_DECRYPT = 32,      // ciphertext not a whole number of blocks, or padding wrong
    P12_ERR_MAC = 33,          // the MAC does not match: wrong PIN or altered file
};

// Deciphers octets enciphered under pbeWithSHAAnd3-KeyTripleDES-CBC, pbeWithSHAAnd128BitRC2-CBC
// or pbeWithSHAAnd40BitRC2-CBC with the PIN (8-bit characters, pinLen -1 for NUL-terminated).
// The plain octets (padding removed) replace out's contents.
int P12PbeDecrypt(const CAsn1P12encryptAlrogithm& alg, const char* pin, int pinLen, const BYTE* in, size_t len,
                  SecureBytes& out);

// Checks the HMAC-SHA1 of the content of the PFX's authSafe against its MacData under the key
// derived from the PIN. Returns P12_OK, P12_ERR_MAC, P12_ERR_UNSUPPORTED (MAC not SHA-1, or no
// data content), or P12_ERR_ITERATIONS.
int P12CheckMac(const CAsn1P12& pfx, const char* pin, int pinLen);

// The content octets of the OCTET STRING held in entry 0 of a data ContentInfo (the authSafe,
// or one ContentInfo of the authenticated safe); P12_ERR_UNSUPPORTED for any other content type.
int P12DataContent(const CAsn1ContentInfo& info, std::vector<BYTE>& out);
