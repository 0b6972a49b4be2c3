#pragma once
#include <cstddef>
#include <memory>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/KeyMaterial.h"

// One block cipher keyed for one operation, with its ECB and CBC modes over whole blocks: RC2,
// DES, triple DES and AES in software, or the SSF33 cipher of the key's device.
class IP11BlockCipher {
public:
    virtual ~IP11BlockCipher() = default;
    virtual size_t BlockLen() const = 0;
    // `count` blocks from `in` to `out` (they may be the same buffer, but must not overlap
    // otherwise); CBC chains through `chain`, which is left holding the last ciphertext block.
    // 0, or the device's code (the blocks before the failing one are written).
    virtual CK_RV EncryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) = 0;
    virtual CK_RV DecryptEcb(const CK_BYTE* in, CK_BYTE* out, size_t count) = 0;
    virtual CK_RV EncryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) = 0;
    virtual CK_RV DecryptCbc(CK_BYTE* chain, const CK_BYTE* in, CK_BYTE* out, size_t count) = 0;
};

enum class P11BlockAlgorithm { Rc2, Des, Des3, Aes, Ssf33 };

// Keys the cipher of a block mechanism. `rc2EffectiveBits` is used by RC2 only. Refusals:
// CKR_KEY_TYPE_INCONSISTENT when the key has no CKA_KEY_TYPE or CKA_VALUE, when a triple-DES key
// is neither CKK_DES2 nor CKK_DES3, or when an SSF33 key has no device; CKR_KEY_SIZE_RANGE for a
// value of a length the cipher does not take (RC2 5 to 128 bytes, DES 8, triple DES 16 (K1 K2,
// used as K1 K2 K1) or 24, AES 16, 24 or 32, SSF33 16); CKR_MECHANISM_PARAM_INVALID for RC2
// effective bits outside 1 to 1024.
CK_RV P11CreateBlockCipher(P11BlockAlgorithm algorithm, const P11KeyMaterial& key, CK_ULONG rc2EffectiveBits,
                           std::unique_ptr<IP11BlockCipher>& out);
