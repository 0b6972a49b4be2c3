#include "algrithm/Pkcs1Format.h"

#include <cstring>
#include <vector>

#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

namespace {

// PKCS#1 v1.5 asks for at least eight padding bytes besides the 00 0x and 00 framing.
constexpr unsigned int kMinPadding = 8;
constexpr unsigned int kFraming = 3;
constexpr size_t kRandomBatch = 32;

// Fills `ps` with non-zero random bytes, drawn in batches; zero bytes are skipped.
bool FillNonZero(unsigned char* ps, size_t n) {
    unsigned char batch[kRandomBatch];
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

unsigned int rsa_format_block(const unsigned char* in, unsigned int inLen, unsigned char* out, unsigned int k,
                              unsigned int blockType) {
    if (!in || !out) return RSA_FORMAT_ARGUMENTS_BAD;
    if (blockType != 1 && blockType != 2) return RSA_FORMAT_ARGUMENTS_BAD;
    if (k < kFraming + kMinPadding || inLen > k - kFraming - kMinPadding) return RSA_FORMAT_DATA_LEN_RANGE;

    // Built apart and copied at the end, so `out` may overlap `in` and a failure writes nothing.
    const size_t ps = k - inLen - kFraming;
    std::vector<unsigned char> block(k);
    block[0] = 0x00;
    block[1] = static_cast<unsigned char>(blockType);
    if (blockType == 1) {
        std::memset(block.data() + 2, 0xFF, ps);
    } else if (!FillNonZero(block.data() + 2, ps)) {
        SecureWipe(block.data(), block.size());
        return RSA_FORMAT_FAILED;
    }
    block[2 + ps] = 0x00;
    if (inLen) std::memcpy(block.data() + 3 + ps, in, inLen);
    std::memcpy(out, block.data(), k);
    SecureWipe(block.data(), block.size());
    return RSA_FORMAT_OK;
}
