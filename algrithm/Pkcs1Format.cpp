#include "algrithm/Pkcs1Format.h"

#include <climits>
#include <cstring>
#include <vector>

#include "algrithm/DeclarePublic.h"
#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

namespace pkcs1 {

namespace {

constexpr size_t kFraming = 3;  // 00, the block type, the 00 after the padding
constexpr size_t kRandomBatch = 32;
constexpr unsigned kBits = sizeof(size_t) * CHAR_BIT;

// Masks: all ones for true, 0 for false. The empty asm hides a mask's value from the optimiser,
// which could otherwise turn a select on it back into a branch.
size_t Opaque(size_t x) {
    __asm__("" : "+r"(x));
    return x;
}
size_t TopBitMask(size_t x) { return Opaque(0 - (x >> (kBits - 1))); }
size_t ZeroMask(size_t x) { return TopBitMask(~x & (x - 1)); }
size_t EqualMask(size_t a, size_t b) { return ZeroMask(a ^ b); }
size_t LessMask(size_t a, size_t b) { return TopBitMask(a ^ ((a ^ b) | ((a - b) ^ a))); }
size_t Select(size_t mask, size_t a, size_t b) { return (mask & a) | (~mask & b); }
uint8_t SelectByte(size_t mask, uint8_t a, uint8_t b) { return static_cast<uint8_t>(Select(mask, a, b)); }

// Checks a block of k >= 11 bytes against the form of `type` and finds its separator (the first
// 00 from index 2 on) without a branch on the bytes. Returns the mask of "the block has the
// form"; *separator is the separator's index when it does.
size_t Scan(const uint8_t* block, size_t k, uint8_t type, size_t* separator) {
    size_t good = EqualMask(block[0], 0) & EqualMask(block[1], type);
    size_t found = 0;
    size_t at = 0;
    for (size_t i = 2; i < k; ++i) {
        const size_t zero = EqualMask(block[i], 0);
        at = Select(zero & ~found, i, at);
        // A type-1 padding byte before the separator must be FF.
        if (type == 1) good &= found | zero | EqualMask(block[i], 0xFF);
        found |= zero;
    }
    // At least kMinPadding padding bytes: the separator at index 2 + kMinPadding or later.
    good &= found & ~LessMask(at, 2 + kMinPadding);
    *separator = at;
    return good;
}

// Fills `ps` with non-zero random bytes, drawn in batches; zero bytes are skipped.
bool FillNonZero(uint8_t* ps, size_t n) {
    uint8_t batch[kRandomBatch];
    size_t taken = 0;
    bool ok = true;
    while (taken < n) {
        if (!SecureRandomFill(batch, sizeof(batch))) {
            ok = false;
            break;
        }
        for (size_t i = 0; i < sizeof(batch) && taken < n; ++i)
            if (batch[i] != 0) ps[taken++] = batch[i];
    }
    SecureWipe(batch, sizeof(batch));
    return ok;
}

}  // namespace

PadResult Pad(unsigned type, const uint8_t* data, size_t n, uint8_t* block, size_t k, size_t minPadding) {
    if (!block || (n && !data) || (type != 1 && type != 2)) return PadResult::kArguments;
    if (k < kFraming + minPadding || n > k - kFraming - minPadding) return PadResult::kLength;

    // Built apart and copied at the end, so `block` may overlap `data` and a failure writes nothing.
    const size_t ps = k - n - kFraming;
    SecureBytes built(k);
    built[0] = 0x00;
    built[1] = static_cast<uint8_t>(type);
    if (type == 1) {
        std::memset(built.data() + 2, 0xFF, ps);
    } else if (!FillNonZero(built.data() + 2, ps)) {
        return PadResult::kRandom;
    }
    built[2 + ps] = 0x00;
    if (n) std::memcpy(built.data() + kFraming + ps, data, n);
    std::memcpy(block, built.data(), k);
    return PadResult::kOk;
}

bool Type2Unpad(const uint8_t* block, size_t k, uint8_t* out, size_t capacity, size_t* length) {
    if (!length) return false;
    *length = 0;
    if (!block || (capacity && !out) || k < kOverhead) return false;

    size_t separator = 0;
    size_t good = Scan(block, k, 2, &separator);
    // The message starts at separator + 1, at least kOverhead bytes into the block.
    const size_t messageLength = k - 1 - separator;
    good &= ~LessMask(capacity, messageLength);

    // The last k - kOverhead bytes of the block (the longest message there can be) are moved left
    // by the message's offset among them, one bit of the offset at a time, each step touching
    // every byte; then the message's bytes are copied out under a mask.
    const size_t room = k - kOverhead;
    const size_t shift = Select(good, separator + 1 - kOverhead, 0);
    SecureBytes work(block + kOverhead, room);
    uint8_t* w = work.data();
    for (size_t step = 1, bit = 0; step < room; step <<= 1, ++bit) {
        const size_t take = 0 - ((shift >> bit) & 1);
        for (size_t i = 0; i + step < room; ++i) w[i] = SelectByte(take, w[i + step], w[i]);
    }
    const size_t written = capacity < room ? capacity : room;
    for (size_t i = 0; i < written; ++i) out[i] = SelectByte(good & LessMask(i, messageLength), w[i], out[i]);

    *length = good & messageLength;
    mont::DeclarePublic(&good, sizeof(good));
    mont::DeclarePublic(length, sizeof(*length));
    return good != 0;
}

bool Type1Message(const uint8_t* block, size_t k, size_t* offset) {
    if (!block || !offset || k < kOverhead) return false;
    size_t separator = 0;
    if (!Scan(block, k, 1, &separator)) return false;
    *offset = separator + 1;
    return true;
}

}  // namespace pkcs1

unsigned int rsa_format_block(const unsigned char* in, unsigned int inLen, unsigned char* out, unsigned int k,
                              unsigned int blockType) {
    if (!in || !out) return RSA_FORMAT_ARGUMENTS_BAD;
    switch (pkcs1::Pad(blockType, in, inLen, out, k)) {
    case pkcs1::PadResult::kOk: return RSA_FORMAT_OK;
    case pkcs1::PadResult::kLength: return RSA_FORMAT_DATA_LEN_RANGE;
    case pkcs1::PadResult::kRandom: return RSA_FORMAT_FAILED;
    case pkcs1::PadResult::kArguments: break;
    }
    return RSA_FORMAT_ARGUMENTS_BAD;
}
