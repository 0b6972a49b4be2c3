#pragma once
#include <cstddef>
#include <cstdint>

// PKCS#1 v1.5 blocks of k bytes (k the modulus length), the one place that builds and takes
// them apart:
//   block type 1: 00 01 FF..FF 00 data   (signatures)
//   block type 2: 00 02 <non-zero random> 00 data   (encryption)
namespace pkcs1 {

// The padding string PKCS#1 v1.5 asks for, and the bytes a block adds to its data with it.
constexpr size_t kMinPadding = 8;
constexpr size_t kOverhead = 3 + kMinPadding;
// For the signature routes that have always built blocks with a shorter padding string, down to
// none, for data of up to k - 3 bytes.
constexpr size_t kNoMinPadding = 0;

enum class PadResult {
    kOk,
    kArguments,  // a null block, null data of a non-zero length, or a type other than 1 or 2
    kLength,     // the data leave less than `minPadding` padding bytes
    kRandom,     // no random bytes for a type-2 padding
};

// Builds the block of `type` around the n data bytes into `block`, with k - n - 3 padding bytes,
// at least `minPadding` of them. Nothing is written on failure; `block` may be `data`.
PadResult Pad(unsigned type, const uint8_t* data, size_t n, uint8_t* block, size_t k, size_t minPadding = kMinPadding);

// Takes the message out of a decrypted type-2 block: 00 02, at least eight non-zero padding
// bytes, 00, the message (which may be empty). True, with the message in `out` and its length in
// *length, when the block has that form and the message fits `capacity`; false otherwise, with
// *length 0. No branch and no memory address depends on the block's bytes: every byte of the
// block is read and the first min(capacity, k - 11) bytes of `out` are written to in every case
// (with their old values where no message byte goes), so the time taken tells neither whether nor
// where the block went wrong. What it makes public is the outcome and the length.
bool Type2Unpad(const uint8_t* block, size_t k, uint8_t* out, size_t capacity, size_t* length);

// Where the message of a type-1 block starts (00 01, at least eight bytes FF, 00, message); false
// for a block of any other form. A signature block is public: this one may stop early.
bool Type1Message(const uint8_t* block, size_t k, size_t* offset);

}  // namespace pkcs1

// Results of rsa_format_block (PKCS#11 return values, which the mechanism layer passes on).
constexpr unsigned int RSA_FORMAT_OK = 0x00;              // CKR_OK
constexpr unsigned int RSA_FORMAT_FAILED = 0x06;          // CKR_FUNCTION_FAILED: no random bytes
constexpr unsigned int RSA_FORMAT_ARGUMENTS_BAD = 0x07;   // CKR_ARGUMENTS_BAD
constexpr unsigned int RSA_FORMAT_DATA_LEN_RANGE = 0x21;  // CKR_DATA_LEN_RANGE

// pkcs1::Pad with the PKCS#11 result codes: a null `in` or `out`, or a block type other than 1
// or 2, is ARGUMENTS_BAD; `in` of more than k - 11 bytes is DATA_LEN_RANGE; no random bytes is
// FAILED. `out` receives exactly k bytes and may be the same buffer as `in`.
unsigned int rsa_format_block(const unsigned char* in, unsigned int inLen, unsigned char* out, unsigned int k,
                              unsigned int blockType);
