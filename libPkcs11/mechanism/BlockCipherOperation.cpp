/*
 * Implements PKCS #11 single-part and multi-part encryption and decryption for the block
 * mechanisms in the table below. Create looks up the mechanism's algorithm and mode, checks the
 * parameter and IV, and keys an IP11BlockCipher. Every call then passes whole blocks through
 * EncryptBlocks or DecryptBlocks, which advance the shared chaining value m_chain. Multi-part
 * calls go through Update, which first completes any partial block held in m_pending. With
 * padding, decryption keeps the last whole block pending until DecryptFinal removes the padding.
 * The padded decrypt paths work on a copy of the chain, so a too-small buffer or bad padding
 * leaves the state ready for another call.
 */
#include "libPkcs11/mechanism/BlockCipherOperation.h"

#include <algorithm>
#include <cstring>

#include "libPkcs11/mechanism/OutputLength.h"
#include "util/SecureMemory.h"

namespace {

// Connects one mechanism type to the algorithm that keys its cipher and the mode that drives it.
struct BlockMechanism {
    CK_MECHANISM_TYPE type;
    P11BlockAlgorithm algorithm;
    CP11BlockCipherOperation::Mode mode;
};

using Mode = CP11BlockCipherOperation::Mode;

// Serves and Create both rely on this table. A type missing from it gets CKR_MECHANISM_INVALID.
const BlockMechanism kMechanisms[] = {
    {CKM_RC2_ECB, P11BlockAlgorithm::Rc2, Mode::Ecb},
    {CKM_RC2_CBC, P11BlockAlgorithm::Rc2, Mode::Cbc},
    {CKM_RC2_CBC_PAD, P11BlockAlgorithm::Rc2, Mode::CbcPad},
    {CKM_DES_ECB, P11BlockAlgorithm::Des, Mode::Ecb},
    {CKM_DES_CBC, P11BlockAlgorithm::Des, Mode::Cbc},
    {CKM_DES_CBC_PAD, P11BlockAlgorithm::Des, Mode::CbcPad},
    {CKM_DES3_ECB, P11BlockAlgorithm::Des3, Mode::Ecb},
    {CKM_DES3_CBC, P11BlockAlgorithm::Des3, Mode::Cbc},
    {CKM_DES3_CBC_PAD, P11BlockAlgorithm::Des3, Mode::CbcPad},
    {CKM_AES_ECB, P11BlockAlgorithm::Aes, Mode::Ecb},
    {CKM_AES_CBC, P11BlockAlgorithm::Aes, Mode::Cbc},
    {CKM_AES_CBC_PAD, P11BlockAlgorithm::Aes, Mode::CbcPad},
    {CKM_VENDOR_SSF33_ECB, P11BlockAlgorithm::Ssf33, Mode::Ecb},
    {CKM_VENDOR_SSF33_CBC, P11BlockAlgorithm::Ssf33, Mode::Cbc},
    {CKM_VENDOR_SSF33_CBC_PAD, P11BlockAlgorithm::Ssf33, Mode::CbcPad},
};

// This is a linear scan; it returns null for any type that is not in the table.
const BlockMechanism* FindMechanism(CK_MECHANISM_TYPE type) {
    for (const BlockMechanism& m : kMechanisms) {
        if (m.type == type) return &m;
    }
    return nullptr;
}

// This matches the BlockLen of the engines. Create needs it to check the IV length before any
// cipher exists.
size_t BlockLenOf(P11BlockAlgorithm algorithm) {
    return algorithm == P11BlockAlgorithm::Aes || algorithm == P11BlockAlgorithm::Ssf33 ? 16 : 8;
}

// Capping the need at 32 bits keeps it intact when it is stored in a CK_ULONG that is only 32 bits
// wide.
constexpr size_t kMaxOutput = 0xFFFFFFFFu;

// Answers the length protocol: true when the caller's buffer takes `need` bytes; otherwise the
// result to return is in `rv` and *outLen holds the need.
bool OutputFits(const CK_BYTE* out, CK_ULONG* outLen, size_t need, CK_RV& rv) {
    if (need > kMaxOutput) {
        rv = CKR_DATA_LEN_RANGE;
        return false;
    }
    return P11OutputFits(out, outLen, need, rv);
}

}  // namespace

bool CP11BlockCipherOperation::Serves(CK_MECHANISM_TYPE type) { return FindMechanism(type) != nullptr; }

CK_RV CP11BlockCipherOperation::Create(const CK_MECHANISM& mechanism, const P11KeyMaterial& key,
                                       std::unique_ptr<CP11BlockCipherOperation>& out) {
    out.reset();
    const BlockMechanism* m = FindMechanism(mechanism.mechanism);
    if (!m) return CKR_MECHANISM_INVALID;
    const size_t block = BlockLenOf(m->algorithm);

    // This stays 0 for algorithms other than RC2, whose ciphers ignore it.
    CK_ULONG rc2Bits = 0;
    const CK_BYTE* iv = nullptr;
    // This record lives at function scope because `iv` may point into it until the constructor
    // copies the IV.
    CK_RC2_CBC_PARAMS rc2Cbc;
    if (m->algorithm == P11BlockAlgorithm::Rc2) {
        // The effective key bits (and the IV) come in a parameter of exactly its record's size.
        if (!mechanism.pParameter) return CKR_MECHANISM_PARAM_INVALID;
        if (m->mode == Mode::Ecb) {
            if (mechanism.ulParameterLen != sizeof(CK_RC2_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
            // In PKCS #11, CK_RC2_PARAMS is a CK_ULONG, so the effective bits make up the whole
            // parameter. memcpy reads it without relying on the alignment of pParameter.
            std::memcpy(&rc2Bits, mechanism.pParameter, sizeof(rc2Bits));
        } else {
            if (mechanism.ulParameterLen != sizeof(CK_RC2_CBC_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
            std::memcpy(&rc2Cbc, mechanism.pParameter, sizeof(rc2Cbc));
            rc2Bits = rc2Cbc.ulEffectiveBits;
            iv = rc2Cbc.iv;
        }
    } else if (m->mode == Mode::Ecb) {
        // Only the length is checked in ECB mode; any pointer is accepted while the length is 0.
        if (mechanism.ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    } else {
        // The IV must be exactly one block long, for example 8 bytes for DES or 16 for AES or
        // SSF33.
        if (!mechanism.pParameter || mechanism.ulParameterLen != block) return CKR_MECHANISM_PARAM_INVALID;
        iv = static_cast<const CK_BYTE*>(mechanism.pParameter);
    }

    std::unique_ptr<IP11BlockCipher> cipher;
    CK_RV rv = P11CreateBlockCipher(m->algorithm, key, rc2Bits, cipher);
    if (rv != CKR_OK) return rv;
    // The constructor is private, so the operation is made with new instead of make_unique.
    out.reset(new CP11BlockCipherOperation(m->mode, std::move(cipher), iv));
    return CKR_OK;
}

CP11BlockCipherOperation::CP11BlockCipherOperation(Mode mode, std::unique_ptr<IP11BlockCipher> cipher,
                                                   const CK_BYTE* iv)
    : m_mode(mode), m_cipher(std::move(cipher)), m_block(m_cipher->BlockLen()), m_chain{}, m_pending{} {
    if (iv) std::memcpy(m_chain, iv, m_block);
}

CP11BlockCipherOperation::~CP11BlockCipherOperation() {
    SecureWipe(m_chain, sizeof(m_chain));
    SecureWipe(m_pending, sizeof(m_pending));
}

CK_RV CP11BlockCipherOperation::EncryptBlocks(const CK_BYTE* in, size_t count, CK_BYTE* out, CK_BYTE* chain) {
    // Empty runs never reach the cipher, so the mode functions only ever see at least one block.
    if (count == 0) return CKR_OK;
    return m_mode == Mode::Ecb ? m_cipher->EncryptEcb(in, out, count) : m_cipher->EncryptCbc(chain, in, out, count);
}

CK_RV CP11BlockCipherOperation::DecryptBlocks(const CK_BYTE* in, size_t count, CK_BYTE* out, CK_BYTE* chain) {
    if (count == 0) return CKR_OK;
    return m_mode == Mode::Ecb ? m_cipher->DecryptEcb(in, out, count) : m_cipher->DecryptCbc(chain, in, out, count);
}

// Take a block of 8 whose plaintext ends in 03 03 03. Then n is 3, the last three bytes all match,
// and the message length is len minus 3.
size_t CP11BlockCipherOperation::Unpad(const CK_BYTE* plain, size_t len, bool& ok) const {
    // Every padding byte is looked at whatever the first mismatch, so that the time taken does
    // not tell where the padding went wrong.
    const size_t n = plain[len - 1];
    // A last byte of 0, or one larger than a block or than the data, cannot be valid padding
    // however the other bytes look.
    unsigned bad = (n == 0) | (n > m_block) | (n > len);
    // The loop always covers the last min(block, len) bytes, whether they fall inside the padding
    // or not.
    for (size_t i = 0; i < m_block && i < len; ++i) {
        const unsigned inPad = i < n;
        bad |= inPad & static_cast<unsigned>(plain[len - 1 - i] != n);
    }
    ok = bad == 0;
    return ok ? len - n : 0;
}

// Take a block of 8, 3 bytes pending, and 14 new bytes, with produce set to 16. First 5 input
// bytes complete the pending block and 8 bytes are written. One more whole block follows, so used
// reaches 13 and the 1 byte left over becomes pending.
CK_RV CP11BlockCipherOperation::Update(bool encrypt, const CK_BYTE* in, size_t inLen, size_t produce, CK_BYTE* out) {
    size_t used = 0;
    size_t written = 0;
    // If produce is above 0, the pending and new bytes together make at least a block, so `in`
    // holds at least `take` bytes.
    if (produce > 0 && m_pendingLen > 0) {
        CK_BYTE joined[16];
        const size_t take = m_block - m_pendingLen;
        std::memcpy(joined, m_pending, m_pendingLen);
        std::memcpy(joined + m_pendingLen, in, take);
        CK_RV rv = encrypt ? EncryptBlocks(joined, 1, out, m_chain) : DecryptBlocks(joined, 1, out, m_chain);
        SecureWipe(joined, sizeof(joined));
        if (rv != CKR_OK) return rv;
        used = take;
        written = m_block;
        m_pendingLen = 0;
    }
    const size_t blocks = (produce - written) / m_block;
    CK_RV rv = encrypt ? EncryptBlocks(in + used, blocks, out + written, m_chain)
                       : DecryptBlocks(in + used, blocks, out + written, m_chain);
    if (rv != CKR_OK) return rv;
    used += blocks * m_block;
    // The leftover is below a block, or exactly one held-back block when decrypting with padding.
    // Either way it fits in the 16 bytes of m_pending.
    const size_t left = inLen - used;
    std::memcpy(m_pending + m_pendingLen, in + used, left);
    m_pendingLen += left;
    return CKR_OK;
}

// Take CBC with padding, a block of 8, and 13 input bytes. There is 1 whole block, need is 16, and
// the last block is the 5 remaining bytes followed by three bytes of 03.
CK_RV CP11BlockCipherOperation::Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!in || !outLen) return CKR_ARGUMENTS_BAD;
    const size_t n = inLen;
    const size_t whole = n / m_block;
    size_t need = n;
    // Padding is always added. Input made of whole blocks gains one full block of padding, so 16
    // bytes in give 24 out.
    if (m_mode == Mode::CbcPad) {
        need = (whole + 1) * m_block;
    } else if (n % m_block != 0) {
        return CKR_DATA_LEN_RANGE;
    }
    CK_RV rv;
    // A length query or a short buffer returns here before anything is encrypted, so m_chain is
    // left unchanged.
    if (!OutputFits(out, outLen, need, rv)) return rv;

    rv = EncryptBlocks(in, whole, out, m_chain);
    if (rv != CKR_OK) return rv;
    if (m_mode == Mode::CbcPad) {
        CK_BYTE last[16];
        const size_t rest = n - whole * m_block;
        std::memcpy(last, in + whole * m_block, rest);
        // Each padding byte holds the padding length, from 1 to a block.
        std::memset(last + rest, static_cast<int>(m_block - rest), m_block - rest);
        rv = EncryptBlocks(last, 1, out + whole * m_block, m_chain);
        SecureWipe(last, sizeof(last));
        if (rv != CKR_OK) return rv;
    }
    *outLen = static_cast<CK_ULONG>(need);
    return CKR_OK;
}

CK_RV CP11BlockCipherOperation::EncryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!in || !outLen) return CKR_ARGUMENTS_BAD;
    const size_t total = m_pendingLen + inLen;
    // Take a block of 16, 5 bytes pending, and 30 new bytes. The total is 35, so 32 bytes are
    // produced and 3 stay pending.
    const size_t produce = total - total % m_block;
    CK_RV rv;
    if (!OutputFits(out, outLen, produce, rv)) return rv;
    rv = Update(true, in, inLen, produce, out);
    if (rv != CKR_OK) return rv;
    *outLen = static_cast<CK_ULONG>(produce);
    return CKR_OK;
}

CK_RV CP11BlockCipherOperation::EncryptFinal(CK_BYTE* out, CK_ULONG* outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    if (m_mode != Mode::CbcPad) {
        // Without padding there is no way to encrypt a partial block: refuse rather than drop it.
        if (m_pendingLen != 0) return CKR_DATA_LEN_RANGE;
        *outLen = 0;
        return CKR_OK;
    }
    CK_RV rv;
    if (!OutputFits(out, outLen, m_block, rv)) return rv;
    CK_BYTE last[16];
    std::memcpy(last, m_pending, m_pendingLen);
    // When encrypting, fewer than a block's worth of bytes are ever pending, so the padding is 1
    // to a block long.
    std::memset(last + m_pendingLen, static_cast<int>(m_block - m_pendingLen), m_block - m_pendingLen);
    rv = EncryptBlocks(last, 1, out, m_chain);
    SecureWipe(last, sizeof(last));
    if (rv != CKR_OK) return rv;
    // The pending bytes are cleared only once the final block has been written.
    m_pendingLen = 0;
    *outLen = static_cast<CK_ULONG>(m_block);
    return CKR_OK;
}

CK_RV CP11BlockCipherOperation::Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!in || !outLen) return CKR_ARGUMENTS_BAD;
    const size_t n = inLen;
    // Padded ciphertext must have at least one block, since that block carries the padding.
    if (n % m_block != 0 || (m_mode == Mode::CbcPad && n == 0)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    CK_RV rv;
    if (m_mode != Mode::CbcPad) {
        // Without padding the output length equals the input length, so the usual length protocol
        // covers everything.
        if (!OutputFits(out, outLen, n, rv)) return rv;
        rv = DecryptBlocks(in, n / m_block, out, m_chain);
        if (rv != CKR_OK) return rv;
        *outLen = static_cast<CK_ULONG>(n);
        return CKR_OK;
    }

    // The length query answers the ciphertext's length, the most the message can take; a
    // buffer is then checked against the message's own length.
    if (!out) {
        *outLen = static_cast<CK_ULONG>(n);
        return CKR_OK;
    }
    // The data is decrypted into a scratch buffer using a copy of the chain. A short buffer or bad
    // padding then leaves m_chain as it was, and the caller can try again.
    SecureBytes plain(n);
    CK_BYTE chain[16];
    std::memcpy(chain, m_chain, sizeof(chain));
    rv = DecryptBlocks(in, n / m_block, plain.data(), chain);
    if (rv != CKR_OK) return rv;
    bool ok = false;
    const size_t len = Unpad(plain.data(), n, ok);
    if (!ok) return CKR_ENCRYPTED_DATA_INVALID;
    // The buffer is checked against the message length, which is only known after the padding has
    // been removed.
    if (*outLen < len) {
        *outLen = static_cast<CK_ULONG>(len);
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, plain.data(), len);
    // The chain moves forward only after the plaintext has been handed out.
    std::memcpy(m_chain, chain, sizeof(chain));
    *outLen = static_cast<CK_ULONG>(len);
    return CKR_OK;
}

CK_RV CP11BlockCipherOperation::DecryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!in || !outLen) return CKR_ARGUMENTS_BAD;
    const size_t total = m_pendingLen + inLen;
    // Take AES with padding, nothing pending, and 32 bytes in. Since 32 mod 16 is 0, keep becomes
    // 16 and 16 bytes are produced. A total of 0 keeps 0.
    size_t keep = total % m_block;
    // With padding the last whole block is held back: it may be the one that carries it.
    if (m_mode == Mode::CbcPad && keep == 0) keep = std::min(m_block, total);
    const size_t produce = total - keep;
    CK_RV rv;
    if (!OutputFits(out, outLen, produce, rv)) return rv;
    rv = Update(false, in, inLen, produce, out);
    if (rv != CKR_OK) return rv;
    *outLen = static_cast<CK_ULONG>(produce);
    return CKR_OK;
}

CK_RV CP11BlockCipherOperation::DecryptFinal(CK_BYTE* out, CK_ULONG* outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    if (m_mode != Mode::CbcPad) {
        if (m_pendingLen != 0) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        *outLen = 0;
        return CKR_OK;
    }
    // Only one whole held-back block can carry valid padding. Anything else means the ciphertext
    // was not a multiple of the block, or was empty.
    if (m_pendingLen != m_block) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    CK_BYTE plain[16];
    CK_BYTE chain[16];
    // The chain is copied so that a failure, a length query or a short buffer here keeps both
    // m_chain and m_pending for another call.
    std::memcpy(chain, m_chain, sizeof(chain));
    CK_RV rv = DecryptBlocks(m_pending, 1, plain, chain);
    if (rv != CKR_OK) return rv;
    bool ok = false;
    const size_t len = Unpad(plain, m_block, ok);
    if (!ok) {
        rv = CKR_ENCRYPTED_DATA_INVALID;
    } else if (!out) {
        *outLen = static_cast<CK_ULONG>(len);
    } else if (*outLen < len) {
        *outLen = static_cast<CK_ULONG>(len);
        rv = CKR_BUFFER_TOO_SMALL;
    } else {
        // This is the only branch that consumes the held-back block and moves the chain forward.
        std::memcpy(out, plain, len);
        std::memcpy(m_chain, chain, sizeof(chain));
        m_pendingLen = 0;
        *outLen = static_cast<CK_ULONG>(len);
    }
    // The plaintext block is wiped on every path, success or refusal.
    SecureWipe(plain, sizeof(plain));
    return rv;
}
