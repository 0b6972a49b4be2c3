/*
 * Turns a key's material into a keyed block cipher behind IP11BlockCipher, choosing one of three
 * engines: LibTomCrypt single-block functions for RC2, DES and triple DES, an aes::Key that
 * handles whole runs for AES, or the key's device callback for SSF33. The RunEcb and RunCbc*
 * templates turn a one-block callable into ECB and CBC runs for the LibTomCrypt and device
 * engines. P11CreateBlockCipher checks the key type, the value length and the RC2 effective bits
 * before building the engine. It expands a two-key triple-DES value to three keys, and it sets
 * `out` only when keying succeeds.
 */
#include "libPkcs11/mechanism/BlockCipher.h"

#include <tomcrypt.h>
#include <cstring>

#include "algrithm/aes.h"

namespace {

// ECB and CBC over a cipher that takes one block at a time. `Block` is called as
// block(encrypt, in, out) and returns 0 or a code; `in` may be `out`.
template <class Block>
CK_RV RunEcb(Block block, bool encrypt, const CK_BYTE* in, CK_BYTE* out, size_t count, size_t n) {
    // The loop returns at the first failing block, so the blocks before it are already in `out`.
    // With count 0 nothing is called and CKR_OK comes back.
    for (size_t i = 0; i < count; ++i, in += n, out += n) {
        if (CK_RV rv = block(encrypt, in, out)) return rv;
    }
    return CKR_OK;
}

// Each plaintext block is XORed with `chain` and then encrypted, and its ciphertext is copied into
// `chain`. That is how the next block, and the next call, chain from it. `t` holds 16 bytes, so
// `n` must be at most 16; callers pass 8 or 16.
template <class Block>
CK_RV RunCbcEncrypt(Block block, CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count, size_t n) {
    CK_BYTE t[16];
    CK_RV rv = CKR_OK;
    for (size_t i = 0; i < count && rv == CKR_OK; ++i, in += n, out += n) {
        for (size_t j = 0; j < n; ++j) t[j] = in[j] ^ chain[j];
        rv = block(true, t, out);
        // `chain` moves forward only after a block succeeds, so on failure it holds the last
        // ciphertext that was actually written.
        if (rv == CKR_OK) std::memcpy(chain, out, n);
    }
    SecureWipe(t, sizeof(t));
    return rv;
}

// Each block is decrypted, then XORed with `chain`, and its ciphertext becomes the next `chain`.
// For in-place use, the ciphertext must be saved in `c` before `out` is written.
template <class Block>
CK_RV RunCbcDecrypt(Block block, CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count, size_t n) {
    CK_BYTE c[16];
    CK_BYTE t[16];
    CK_RV rv = CKR_OK;
    for (size_t i = 0; i < count && rv == CKR_OK; ++i, in += n, out += n) {
        std::memcpy(c, in, n);  // `in` may be `out`
        rv = block(false, c, t);
        if (rv != CKR_OK) break;
        for (size_t j = 0; j < n; ++j) out[j] = t[j] ^ chain[j];
        // This copies from `c`, not `in`, because in-place decryption has already overwritten `in`
        // at this point.
        std::memcpy(chain, c, n);
    }
    SecureWipe(t, sizeof(t));
    return rv;
}

// RC2, DES and triple DES from LibTomCrypt, one 8-byte block at a time. The key schedule is wiped
// with the object.
class CP11LtcBlockCipher : public IP11BlockCipher {
public:
    using BlockFn = int (*)(const unsigned char* in, unsigned char* out, symmetric_key* key);

    CP11LtcBlockCipher() { std::memset(&m_key, 0, sizeof(m_key)); }
    ~CP11LtcBlockCipher() override { SecureWipe(&m_key, sizeof(m_key)); }

    // Returns LibTomCrypt's result.
    int Setup(P11BlockAlgorithm algorithm, const CK_BYTE* key, size_t len, int rc2Bits) {
        // Narrowing to int is harmless here because lengths are checked beforehand and are at most
        // 128 bytes.
        const int n = static_cast<int>(len);
        switch (algorithm) {
        case P11BlockAlgorithm::Rc2:
            m_encrypt = rc2_ecb_encrypt;
            m_decrypt = rc2_ecb_decrypt;
            // The effective key bits are passed apart from the key length. The trailing 0 asks
            // LibTomCrypt for the cipher's default number of rounds.
            return rc2_setup_ex(key, n, rc2Bits, 0, &m_key);
        case P11BlockAlgorithm::Des:
            m_encrypt = des_ecb_encrypt;
            m_decrypt = des_ecb_decrypt;
            return des_setup(key, n, 0, &m_key);
        case P11BlockAlgorithm::Des3:
            m_encrypt = des3_ecb_encrypt;
            m_decrypt = des3_ecb_decrypt;
            return des3_setup(key, n, 0, &m_key);
        case P11BlockAlgorithm::Aes:
        // AES and SSF33 have their own engine classes, so asking this class for them ends in
        // CRYPT_INVALID_CIPHER.
        case P11BlockAlgorithm::Ssf33: break;
        }
        return CRYPT_INVALID_CIPHER;
    }

    size_t BlockLen() const override { return 8; }
    CK_RV EncryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        // Block wraps this object's function pointers and key schedule so that the shared
        // templates can call them one block at a time.
        return RunEcb(Block{this}, true, in, out, count, 8);
    }
    CK_RV DecryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        return RunEcb(Block{this}, false, in, out, count, 8);
    }
    CK_RV EncryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        return RunCbcEncrypt(Block{this}, chain, in, out, count, 8);
    }
    CK_RV DecryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        return RunCbcDecrypt(Block{this}, chain, in, out, count, 8);
    }

private:
    struct Block {
        CP11LtcBlockCipher* self;
        CK_RV operator()(bool encrypt, const CK_BYTE* in, CK_BYTE* out) const {
            // The direction picks the function pointer on each call. Every LibTomCrypt error
            // becomes CKR_FUNCTION_FAILED.
            const int rc = (encrypt ? self->m_encrypt : self->m_decrypt)(in, out, &self->m_key);
            return rc == CRYPT_OK ? CKR_OK : CKR_FUNCTION_FAILED;
        }
    };

    symmetric_key m_key;
    // These stay null until Setup succeeds, so Block may only run on an object that was keyed
    // successfully.
    BlockFn m_encrypt = nullptr;
    BlockFn m_decrypt = nullptr;
};

// AES on the processor's AES instructions where it has them (algrithm/aes.h), whole runs of
// blocks per call.
class CP11AesBlockCipher : public IP11BlockCipher {
public:
    bool Setup(const CK_BYTE* key, size_t len) { return m_key.Set(key, len); }

    size_t BlockLen() const override { return 16; }
    CK_RV EncryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        // The aes::Key calls report no result, so every AES operation answers CKR_OK.
        m_key.EncryptEcb(in, out, count);
        return CKR_OK;
    }
    CK_RV DecryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        m_key.DecryptEcb(in, out, count);
        return CKR_OK;
    }
    CK_RV EncryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        m_key.EncryptCbc(chain, in, out, count);
        return CKR_OK;
    }
    CK_RV DecryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        m_key.DecryptCbc(chain, in, out, count);
        return CKR_OK;
    }

private:
    aes::Key m_key;
};

// SSF33 runs on the key: each block goes to the device with the key's 16-byte value.
class CP11DeviceBlockCipher : public IP11BlockCipher {
public:
    CP11DeviceBlockCipher(const SecureBytes& key, P11KeyMaterial::DeviceBlock block)
        : m_key(key), m_block(std::move(block)) {}

    size_t BlockLen() const override { return 16; }
    CK_RV EncryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        return RunEcb(Block{this}, true, in, out, count, 16);
    }
    CK_RV DecryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        return RunEcb(Block{this}, false, in, out, count, 16);
    }
    CK_RV EncryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        return RunCbcEncrypt(Block{this}, chain, in, out, count, 16);
    }
    CK_RV DecryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) override {
        return RunCbcDecrypt(Block{this}, chain, in, out, count, 16);
    }

private:
    struct Block {
        CP11DeviceBlockCipher* self;
        CK_RV operator()(bool encrypt, const CK_BYTE* in, CK_BYTE* out) const {
            CK_BYTE block[16];
            // The input is copied so the device callback gets its own buffer even when `in` is
            // `out`. The copy is wiped afterwards.
            std::memcpy(block, in, sizeof(block));
            const CK_RV rv = self->m_block(encrypt, self->m_key, block, out);
            SecureWipe(block, sizeof(block));
            return rv;
        }
    };

    SecureBytes m_key;
    P11KeyMaterial::DeviceBlock m_block;
};

// Lengths are in bytes. Triple DES takes 16 (two keys) or 24, and RC2 takes anything from 5 to
// 128.
bool KeyLengthFits(P11BlockAlgorithm algorithm, size_t len) {
    switch (algorithm) {
    case P11BlockAlgorithm::Rc2: return len >= 5 && len <= 128;
    case P11BlockAlgorithm::Des: return len == 8;
    case P11BlockAlgorithm::Des3: return len == 16 || len == 24;
    case P11BlockAlgorithm::Aes: return len == 16 || len == 24 || len == 32;
    case P11BlockAlgorithm::Ssf33: return len == 16;
    }
    return false;
}

}  // namespace

CK_RV P11CreateBlockCipher(P11BlockAlgorithm algorithm, const P11KeyMaterial& key, CK_ULONG rc2EffectiveBits,
                           std::unique_ptr<IP11BlockCipher>& out) {
    out.reset();
    if (!key.keyType || !key.value) return CKR_KEY_TYPE_INCONSISTENT;
    const SecureBytes& value = *key.value;
    // Only triple DES has its key type checked; the other algorithms are judged by value length
    // alone.
    if (algorithm == P11BlockAlgorithm::Des3 && *key.keyType != CKK_DES2 && *key.keyType != CKK_DES3) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (!KeyLengthFits(algorithm, value.size())) return CKR_KEY_SIZE_RANGE;

    if (algorithm == P11BlockAlgorithm::Ssf33) {
        // An SSF33 key without a device callback cannot be used, because nothing in software
        // computes this cipher.
        if (!key.deviceBlock) return CKR_KEY_TYPE_INCONSISTENT;
        out = std::make_unique<CP11DeviceBlockCipher>(value, key.deviceBlock);
        return CKR_OK;
    }
    if (algorithm == P11BlockAlgorithm::Aes) {
        auto cipher = std::make_unique<CP11AesBlockCipher>();
        // The length was checked above, so the key schedule has no reason left to refuse it.
        if (!cipher->Setup(value.data(), value.size())) return CKR_FUNCTION_FAILED;
        out = std::move(cipher);
        return CKR_OK;
    }
    // The effective bits matter only for RC2, so they are checked only on this path, after AES and
    // SSF33 have already returned.
    if (algorithm == P11BlockAlgorithm::Rc2 && (rc2EffectiveBits < 1 || rc2EffectiveBits > 1024)) {
        return CKR_MECHANISM_PARAM_INVALID;
    }

    auto cipher = std::make_unique<CP11LtcBlockCipher>();
    int rc;
    // For example, a 16-byte value K1‖K2 is rebuilt as 24 bytes K1‖K2‖K1, because des3_setup is
    // given three keys here.
    if (algorithm == P11BlockAlgorithm::Des3 && value.size() == 16) {
        // Two-key triple DES: K1 K2 K1.
        SecureBytes k1k2k1(value.data(), 16);
        k1k2k1.append(value.data(), 8);
        rc = cipher->Setup(algorithm, k1k2k1.data(), k1k2k1.size(), 0);
    } else {
        // For DES and triple DES the bits argument is ignored by Setup. For RC2 it is at most
        // 1024, so the cast to int keeps its value.
        rc = cipher->Setup(algorithm, value.data(), value.size(), static_cast<int>(rc2EffectiveBits));
    }
    // The lengths were checked above, so LibTomCrypt has no reason left to refuse the key.
    if (rc != CRYPT_OK) return rc == CRYPT_INVALID_KEYSIZE ? CKR_KEY_SIZE_RANGE : CKR_FUNCTION_FAILED;
    // `out` was reset on entry, so every refusal above leaves it empty and only a fully keyed
    // cipher reaches the caller.
    out = std::move(cipher);
    return CKR_OK;
}
