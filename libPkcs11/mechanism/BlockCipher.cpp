#include "libPkcs11/mechanism/BlockCipher.h"

#include <cstring>
#include <tomcrypt.h>

namespace {

// RC2, DES, triple DES and AES from LibTomCrypt. The key schedule is wiped with the object.
class CP11SoftBlockCipher : public IP11BlockCipher {
public:
    explicit CP11SoftBlockCipher(P11BlockAlgorithm algorithm) : m_algorithm(algorithm) {
        std::memset(&m_key, 0, sizeof(m_key));
    }
    ~CP11SoftBlockCipher() override { SecureWipe(&m_key, sizeof(m_key)); }

    // Returns LibTomCrypt's result.
    int Setup(const CK_BYTE* key, size_t len, int rc2Bits) {
        const int n = static_cast<int>(len);
        switch (m_algorithm) {
            case P11BlockAlgorithm::Rc2: return rc2_setup_ex(key, n, rc2Bits, 0, &m_key);
            case P11BlockAlgorithm::Des: return des_setup(key, n, 0, &m_key);
            case P11BlockAlgorithm::Des3: return des3_setup(key, n, 0, &m_key);
            case P11BlockAlgorithm::Aes: return rijndael_setup(key, n, 0, &m_key);
            case P11BlockAlgorithm::Ssf33: break;
        }
        return CRYPT_INVALID_CIPHER;
    }

    size_t BlockLen() const override { return m_algorithm == P11BlockAlgorithm::Aes ? 16 : 8; }

    CK_RV EncryptBlock(const CK_BYTE* in, CK_BYTE* out) override {
        int rc = CRYPT_INVALID_CIPHER;
        switch (m_algorithm) {
            case P11BlockAlgorithm::Rc2: rc = rc2_ecb_encrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Des: rc = des_ecb_encrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Des3: rc = des3_ecb_encrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Aes: rc = rijndael_ecb_encrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Ssf33: break;
        }
        return rc == CRYPT_OK ? CKR_OK : CKR_FUNCTION_FAILED;
    }

    CK_RV DecryptBlock(const CK_BYTE* in, CK_BYTE* out) override {
        int rc = CRYPT_INVALID_CIPHER;
        switch (m_algorithm) {
            case P11BlockAlgorithm::Rc2: rc = rc2_ecb_decrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Des: rc = des_ecb_decrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Des3: rc = des3_ecb_decrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Aes: rc = rijndael_ecb_decrypt(in, out, &m_key); break;
            case P11BlockAlgorithm::Ssf33: break;
        }
        return rc == CRYPT_OK ? CKR_OK : CKR_FUNCTION_FAILED;
    }

private:
    P11BlockAlgorithm m_algorithm;
    symmetric_key m_key;
};

// SSF33 runs on the key: each block goes to the device with the key's 16-byte value.
class CP11DeviceBlockCipher : public IP11BlockCipher {
public:
    CP11DeviceBlockCipher(const SecureBytes& key, P11KeyMaterial::DeviceBlock block)
        : m_key(key), m_block(std::move(block)) {}

    size_t BlockLen() const override { return 16; }
    CK_RV EncryptBlock(const CK_BYTE* in, CK_BYTE* out) override { return Run(true, in, out); }
    CK_RV DecryptBlock(const CK_BYTE* in, CK_BYTE* out) override { return Run(false, in, out); }

private:
    CK_RV Run(bool encrypt, const CK_BYTE* in, CK_BYTE* out) {
        CK_BYTE block[16];
        std::memcpy(block, in, sizeof(block));
        return m_block(encrypt, m_key, block, out);
    }

    SecureBytes m_key;
    P11KeyMaterial::DeviceBlock m_block;
};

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
    if (algorithm == P11BlockAlgorithm::Des3 && *key.keyType != CKK_DES2 && *key.keyType != CKK_DES3) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (!KeyLengthFits(algorithm, value.size())) return CKR_KEY_SIZE_RANGE;

    if (algorithm == P11BlockAlgorithm::Ssf33) {
        if (!key.deviceBlock) return CKR_KEY_TYPE_INCONSISTENT;
        out = std::make_unique<CP11DeviceBlockCipher>(value, key.deviceBlock);
        return CKR_OK;
    }
    if (algorithm == P11BlockAlgorithm::Rc2 && (rc2EffectiveBits < 1 || rc2EffectiveBits > 1024)) {
        return CKR_MECHANISM_PARAM_INVALID;
    }

    auto cipher = std::make_unique<CP11SoftBlockCipher>(algorithm);
    int rc;
    if (algorithm == P11BlockAlgorithm::Des3 && value.size() == 16) {
        // Two-key triple DES: K1 K2 K1.
        SecureBytes k1k2k1(value.data(), 16);
        k1k2k1.append(value.data(), 8);
        rc = cipher->Setup(k1k2k1.data(), k1k2k1.size(), 0);
    } else {
        rc = cipher->Setup(value.data(), value.size(), static_cast<int>(rc2EffectiveBits));
    }
    // The lengths were checked above, so LibTomCrypt has no reason left to refuse the key.
    if (rc != CRYPT_OK) return rc == CRYPT_INVALID_KEYSIZE ? CKR_KEY_SIZE_RANGE : CKR_FUNCTION_FAILED;
    out = std::move(cipher);
    return CKR_OK;
}
