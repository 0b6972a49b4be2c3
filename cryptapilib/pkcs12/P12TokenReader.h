#pragma once
#include <cstddef>
#include <vector>

#include "util/SecureMemory.h"
#include "util/base_types.h"

// Reads what a .PFX file used as a token holds: one RSA private key and its certificate. The
// file's MAC is checked with a key derived from the PIN before anything is deciphered, then
// every content info of the authenticated safe is read: the bags of a data content directly,
// those of an encryptedData content once deciphered with the PIN. The first shrouded (or plain)
// key bag gives the key, the first certificate bag the certificate; other bags are passed over.
//
// Results: P12_OK; the DER parser's code when the file is not a PFX; P12_ERR_MAC when the PIN
// does not open the MAC; P12_ERR_UNSUPPORTED for a MAC other than HMAC-SHA1, a PBE scheme or key
// type the token does not read, or a file without both a key and a certificate; P12_ERR_ITERATIONS
// for an iteration count out of bounds; P12_ERR_CONTENT for a content info or bag that cannot be
// read (a damaged structure, a cipher text that does not decipher).
enum : int {
    P12_ERR_CONTENT = 34,
};

// The numbers of the key (big-endian, without leading zero octets) and the certificate's DER.
struct P12TokenContent {
    SecureBytes modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
    std::vector<BYTE> certificate;
};

int P12ReadToken(const BYTE* file, size_t length, const char* pin, P12TokenContent& out);
