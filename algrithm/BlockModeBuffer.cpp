/*
 * Drives one direction of ECB or CBC through shared argument checks, a hold-back buffer and PKCS#5
 * padding, while the block work itself runs through the VectorOp passed in. One-shot calls handle
 * a whole message at once: encryption pads it and decryption unpads it. Update calls process only
 * whole blocks and keep the rest in Direction::hold, and Final drains that hold. Every call asks
 * cipher_output::Begin about the output length before any block work and hands the result to
 * Finish. A size query, or a call that Begin refuses, therefore runs no cipher and leaves hold as
 * it was.
 */
#include "algrithm/BlockModeBuffer.h"

#include "algrithm/CipherOutput.h"
#include "util/ErrorCodes.h"

namespace block_mode {

using cipher_output::Begin;
using cipher_output::Finish;
using cipher_output::WipeAssign;
using cipher_output::WipeClear;

ULONG Encrypt(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const VectorOp& once) {
    if (!in) return SAR_INVALIDPARAMERR;
    if (inLen == 0) return SAR_INDATALENERR;
    if (!outLen) return SAR_INVALIDPARAMERR;
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;

    std::vector<BYTE> data(in, in + inLen);
    // Padding always adds 1 to b bytes, so a padded message is whole blocks. Without padding the
    // caller must give whole blocks: b = 16 with inLen = 20 is SAR_INDATA_NOT_WHOLE_BLOCKS.
    if (d.padding) c.Pkcs5Padding(data);
    if (data.size() % b != 0) {
        WipeClear(data);
        return SAR_INDATA_NOT_WHOLE_BLOCKS;
    }
    bool write;
    // The length asked for is the padded size: with b = 16, 13 input bytes ask for 16 and 16 input
    // bytes ask for 32.
    rc = Begin(out, outLen, data.size(), write);
    if (rc == SAR_OK && write) {
        std::vector<BYTE> result;
        rc = once(data, result);
        if (rc == SAR_OK) rc = Finish(out, outLen, result);
    }
    WipeClear(data);
    return rc;
}

ULONG Decrypt(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
              const VectorOp& once) {
    if (!in) return SAR_INVALIDPARAMERR;
    if (inLen == 0) return SAR_INDATALENERR;
    if (!outLen) return SAR_INVALIDPARAMERR;
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // Padding can only be removed after decryption, so Begin is asked for inLen, and the unpadded
    // result that Finish writes is never longer.
    if (inLen % b != 0) return SAR_INDATALENERR;

    bool write;
    rc = Begin(out, outLen, inLen, write);
    if (rc != SAR_OK || !write) return rc;
    std::vector<BYTE> result;
    rc = once(std::vector<BYTE>(in, in + inLen), result);
    if (rc == SAR_OK && d.padding && c.Pkcs5UnPadding(result) != SAR_OK) rc = SAR_DECRYPTPADERR;
    if (rc == SAR_OK) rc = Finish(out, outLen, result);
    // A successful one-shot decryption also drops any bytes held back for this direction.
    if (rc == SAR_OK) WipeClear(d.hold);
    WipeClear(result);
    return rc;
}

ULONG EncryptUpdate(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const VectorOp& multi) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    if (inLen == 0) return SAR_INDATALENERR;
    if (!in) return SAR_INVALIDPARAMERR;
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;

    // Held bytes go first, then only whole blocks are sent. With b = 16, 5 held and 30 new bytes,
    // joined is 35, 32 bytes are encrypted and 3 stay held.
    const size_t joined = d.hold.size() + inLen;
    const size_t whole = joined - joined % b;
    bool write;
    rc = Begin(out, outLen, whole, write);
    if (rc != SAR_OK || !write) return rc;

    std::vector<BYTE> data;
    data.reserve(joined);
    data.insert(data.end(), d.hold.begin(), d.hold.end());
    data.insert(data.end(), in, in + inLen);
    std::vector<BYTE> blocks(data.begin(), data.begin() + whole);
    std::vector<BYTE> result;
    rc = multi(blocks, result);
    if (rc == SAR_OK) rc = Finish(out, outLen, result);
    // Hold is replaced only after the output was written, so a failed call leaves the earlier hold
    // in place.
    if (rc == SAR_OK) WipeAssign(d.hold, std::vector<BYTE>(data.begin() + whole, data.end()));
    WipeClear(blocks);
    WipeClear(data);
    return rc;
}

ULONG DecryptUpdate(const CCipherBase& c, Direction& d, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    const VectorOp& multi) {
    if (!in) return SAR_INVALIDPARAMERR;
    if (inLen == 0) return SAR_INDATALENERR;
    if (!outLen) return SAR_INVALIDPARAMERR;
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;

    std::vector<BYTE> data;
    data.reserve(d.hold.size() + inLen);
    data.insert(data.end(), d.hold.begin(), d.hold.end());
    data.insert(data.end(), in, in + inLen);
    // The whole blocks go out except the last one, which is kept for Final (it removes the
    // padding); a partial block at the end waits for the rest of its bytes.
    const size_t tail = data.size() % b;
    // Examples with b = 16: 32 bytes give keep 16 and rest 16; 20 bytes give keep 4 and rest 16;
    // 16 bytes give keep 16 and nothing goes out yet.
    const size_t keep = tail ? tail : b;
    if (data.size() <= keep) {
        // A size query (null out) stores nothing. With a buffer, all the bytes move into hold and
        // no output is written.
        if (out) d.hold = std::move(data);
        *outLen = 0;
        return SAR_OK;
    }
    const size_t rest = data.size() - keep;
    bool write;
    rc = Begin(out, outLen, rest, write);
    if (rc != SAR_OK || !write) return rc;
    std::vector<BYTE> result;
    rc = multi(std::vector<BYTE>(data.begin(), data.begin() + rest), result);
    if (rc == SAR_OK) rc = Finish(out, outLen, result);
    // Only the kept tail stays held; when padding is on, it is the block that Final unpads.
    if (rc == SAR_OK) d.hold.assign(data.begin() + rest, data.end());
    WipeClear(result);
    return rc;
}

ULONG EncryptFinal(const CCipherBase& c, Direction& d, BYTE* out, ULONG* outLen, const VectorOp& fin) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;

    std::vector<BYTE> data(d.hold);
    // After Updates the hold is shorter than one block, so padding brings it to exactly one block.
    // Without padding, a non-empty hold is a partial block (SAR_INDATALENERR) and an empty one
    // gives zero bytes.
    if (d.padding) c.Pkcs5Padding(data);
    bool write = false;
    if (data.size() % b != 0) rc = SAR_INDATALENERR;
    if (rc == SAR_OK) rc = Begin(out, outLen, data.size(), write);
    if (rc == SAR_OK && write) {
        std::vector<BYTE> result;
        rc = fin(data, result);
        if (rc == SAR_OK) rc = Finish(out, outLen, result);
        if (rc == SAR_OK) WipeClear(d.hold);
    }
    WipeClear(data);
    return rc;
}

ULONG DecryptFinal(const CCipherBase& c, Direction& d, BYTE* out, ULONG* outLen, const VectorOp& fin) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    size_t b;
    ULONG rc = c.UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // After DecryptUpdate the hold is either one whole last block or a partial block; only a whole
    // block can be finished.
    if (d.hold.size() % b != 0) return SAR_INDATALENERR;

    bool write;
    rc = Begin(out, outLen, d.hold.size(), write);
    if (rc != SAR_OK || !write) return rc;
    std::vector<BYTE> result;
    rc = fin(d.hold, result);
    if (rc == SAR_OK && d.padding && c.Pkcs5UnPadding(result) != SAR_OK) rc = SAR_DECRYPTPADERR;
    if (rc == SAR_OK) rc = Finish(out, outLen, result);
    if (rc == SAR_OK) WipeClear(d.hold);
    WipeClear(result);
    return rc;
}

ULONG ForEachBlock(size_t b, const std::vector<BYTE>& in, std::vector<BYTE>& out,
                   const std::function<ULONG(const std::vector<BYTE>&, std::vector<BYTE>&)>& blockOp) {
    // With b = 0 the loop would never advance, and a partial block has no place to go, so both are
    // refused before any block runs.
    if (b == 0 || in.size() % b != 0) return SAR_INDATALENERR;
    std::vector<BYTE> block(b);
    for (size_t off = 0; off < in.size(); off += b) {
        // The one block buffer is refilled for each block and wiped on every exit, so no plaintext
        // stays in its storage.
        block.assign(in.begin() + off, in.begin() + off + b);
        ULONG rc = blockOp(block, out);
        if (rc != SAR_OK) {
            WipeClear(block);
            return rc;
        }
    }
    WipeClear(block);
    return SAR_OK;
}

}  // namespace block_mode
