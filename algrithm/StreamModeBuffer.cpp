/*
 * Wraps a caller-supplied stream function, which does the enciphering, with the buffering, PKCS#5
 * padding and output sizing of one-shot and multi-part encryption and decryption. State carries
 * the feedback register, keystream, hold-back, width, padding flag and count of bytes enciphered.
 * Init comes first, then Update calls followed by a Final call, or a single Encrypt or Decrypt.
 * Every successful Final or one-shot call resets State, which clears what Init set. On the encrypt
 * side the byte count sizes the final padding block; on the decrypt side the last block is held
 * back so that Final can strip the padding.
 */
#include "algrithm/StreamModeBuffer.h"

#include "algrithm/CipherOutput.h"
#include "util/ErrorCodes.h"

namespace stream_mode {

using cipher_output::Begin;
using cipher_output::Finish;
using cipher_output::WipeClear;

void State::Reset() {
    WipeClear(feedback);
    WipeClear(keystream);
    WipeClear(hold);
    // -1 marks no width. Reset also zeroes padding, so the padding choice made in Init is gone
    // after any completed operation until Init runs again.
    width = -1;
    padding = 0;
    encrypted = 0;
}

ULONG Init(CCipherBase& c, State& s, const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) {
    // Set before any check, so it is kept even when Init fails on the block length or the IV.
    s.padding = padding;
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // The IV must be exactly one usable block; a negative length is refused before the cast to
    // size_t could wrap it.
    if (ivLen < 0 || static_cast<size_t>(ivLen) != b) return SAR_INDATALENERR;
    if (!iv) return SAR_INVALIDPARAMERR;
    WipeClear(s.feedback);
    s.feedback.assign(iv, iv + b);
    // Stored as given; the stream checks it when it runs.
    s.width = static_cast<INT32>(feedBits);
    WipeClear(s.keystream);
    WipeClear(s.hold);
    s.encrypted = 0;
    return c.KeySetup();
}

ULONG Encrypt(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const Stream& stream) {
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    std::vector<BYTE> data(in, in + inLen);
    // Padding is applied to a copy, so the caller's input never changes, and Begin is told the
    // padded length.
    if (s.padding) c.Pkcs5Padding(data);
    bool write;
    rc = Begin(out, outLen, data.size(), write);
    if (rc == SAR_OK && write) {
        std::vector<BYTE> result;
        rc = stream(data, result);
        if (rc == SAR_OK) {
            s.Reset();
            rc = Finish(out, outLen, result);
        }
    }
    WipeClear(data);
    return rc;
}

ULONG Decrypt(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const Stream& stream, bool resetBeforeUnpad) {
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // With padding, only whole blocks can carry valid padding.
    if (s.padding && inLen % b != 0) return SAR_INDATALENERR;
    bool write;
    rc = Begin(out, outLen, inLen, write);
    if (rc != SAR_OK || !write) return rc;
    std::vector<BYTE> result;
    rc = stream(std::vector<BYTE>(in, in + inLen), result);
    if (rc != SAR_OK) return rc;
    // Read before the reset, because Reset sets padding to 0. With resetBeforeUnpad, the state is
    // cleared even when unpadding then fails.
    const bool padded = s.padding != 0;
    if (resetBeforeUnpad) s.Reset();
    if (padded && c.Pkcs5UnPadding(result) != SAR_OK) {
        WipeClear(result);
        return SAR_DECRYPTPADERR;
    }
    s.Reset();
    rc = Finish(out, outLen, result);
    WipeClear(result);
    return rc;
}

ULONG EncryptUpdate(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const Stream& stream) {
    bool write;
    ULONG rc = Begin(out, outLen, inLen, write);
    if (rc != SAR_OK || !write) return rc;
    std::vector<BYTE> data(in, in + inLen);
    std::vector<BYTE> result;
    rc = stream(data, result);
    WipeClear(data);
    if (rc != SAR_OK) return rc;
    // The running count sizes the padding in EncryptFinal.
    s.encrypted += inLen;
    return Finish(out, outLen, result);
}

ULONG DecryptUpdate(const CCipherBase& c, State& s, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const Stream& stream) {
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    const size_t total = s.hold.size() + inLen;
    if (total > b) {
        bool write;
        rc = Begin(out, outLen, total - b, write);
        if (rc != SAR_OK || !write) return rc;
    } else if (!out) {
        *outLen = 0;
        return SAR_OK;
    }
    std::vector<BYTE> joined(s.hold);
    joined.insert(joined.end(), in, in + inLen);
    // The last b bytes, or all of them while total is at most b, stay in hold so DecryptFinal has
    // the final block to unpad. For example, with b 16, an empty hold and inLen 40: total is 40,
    // keep 16 and run 24, so 24 bytes are deciphered and announced.
    const size_t keep = total < b ? total : b;
    const size_t run = total - keep;
    s.hold.assign(joined.end() - static_cast<std::ptrdiff_t>(keep), joined.end());
    std::vector<BYTE> result;
    rc = stream(std::vector<BYTE>(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(run)), result);
    if (rc == SAR_OK) rc = Finish(out, outLen, result);
    WipeClear(result);
    return rc;
}

ULONG EncryptFinal(const CCipherBase& c, State& s, BYTE* out, ULONG* outLen, const Stream& stream) {
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    if (!s.padding) {
        if (!out) {
            *outLen = 0;
            return SAR_OK;
        }
        // Nothing is left to encipher; the stream still runs, so CFB reports an unusable width.
        std::vector<BYTE> none;
        rc = stream({}, none);
        if (rc != SAR_OK) return rc;
        s.Reset();
        *outLen = 0;
        return SAR_OK;
    }
    // This is always 1 to b bytes. An encrypted count of 20 with b 16 gives 12 bytes of value 12;
    // a count of 32 gives a full block of sixteen 16s.
    const size_t n = b - static_cast<size_t>(s.encrypted % b);
    bool write;
    rc = Begin(out, outLen, n, write);
    if (rc != SAR_OK || !write) return rc;
    std::vector<BYTE> result;
    rc = stream(std::vector<BYTE>(n, static_cast<BYTE>(n)), result);
    if (rc != SAR_OK) return rc;
    s.Reset();
    return Finish(out, outLen, result);
}

ULONG DecryptFinal(const CCipherBase& c, State& s, BYTE* out, ULONG* outLen, const Stream& stream) {
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // With padding, Final needs exactly one held block.
    if (s.padding && s.hold.size() != b) return SAR_INDATALENERR;
    // A whole block is announced whatever the hold-back holds.
    bool write;
    rc = Begin(out, outLen, b, write);
    if (rc != SAR_OK || !write) return rc;
    std::vector<BYTE> result;
    rc = stream(s.hold, result);
    if (rc != SAR_OK) return rc;
    if (s.padding && c.Pkcs5UnPadding(result) != SAR_OK) {
        WipeClear(result);
        return SAR_DECRYPTPADERR;
    }
    s.Reset();
    rc = Finish(out, outLen, result);
    WipeClear(result);
    return rc;
}

static inline unsigned BitAt(const std::vector<BYTE>& v, size_t i) { return (v[i / 8] >> (7 - i % 8)) & 1u; }

// Shifts reg left by w bits, counting from the top bit of byte 0, and fills the low w bits from
// the leading bits of fill. For example, a 2-byte reg with w 8 becomes {reg[1], fill[0]}. A w of
// 0, or one wider than reg or fill, leaves reg unchanged.
void ShiftInBits(std::vector<BYTE>& reg, const std::vector<BYTE>& fill, size_t w) {
    const size_t nbits = reg.size() * 8;
    if (w == 0 || w > nbits || w > fill.size() * 8) return;
    std::vector<BYTE> next(reg.size(), 0);
    for (size_t i = 0; i < nbits; ++i) {
        const unsigned bit = i + w < nbits ? BitAt(reg, i + w) : BitAt(fill, i + w - nbits);
        next[i / 8] |= static_cast<BYTE>(bit << (7 - i % 8));
    }
    WipeClear(reg);
    reg = std::move(next);
}

}  // namespace stream_mode
