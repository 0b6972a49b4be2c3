#pragma once

// Results of rsa_format_block (PKCS#11 return values, which the mechanism layer passes on).
constexpr unsigned int RSA_FORMAT_OK = 0x00;              // CKR_OK
constexpr unsigned int RSA_FORMAT_FAILED = 0x06;          // CKR_FUNCTION_FAILED: no random bytes
constexpr unsigned int RSA_FORMAT_ARGUMENTS_BAD = 0x07;   // CKR_ARGUMENTS_BAD
constexpr unsigned int RSA_FORMAT_DATA_LEN_RANGE = 0x21;  // CKR_DATA_LEN_RANGE

// Builds the PKCS#1 v1.5 block of k bytes (the modulus length) around `in`:
//   block type 1: 00 01 FF..FF 00 in   (signatures)
//   block type 2: 00 02 <non-zero random> 00 in   (encryption)
// with at least eight padding bytes, so `in` is at most k - 11 bytes (else DATA_LEN_RANGE).
// A null `in` or `out`, or a block type other than 1 or 2, is ARGUMENTS_BAD; nothing is written
// on failure. `out` receives exactly k bytes and may be the same buffer as `in`.
unsigned int rsa_format_block(const unsigned char* in, unsigned int inLen, unsigned char* out, unsigned int k,
                              unsigned int blockType);
