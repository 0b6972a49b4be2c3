#pragma once
#include <memory>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/BlockCipher.h"
#include "libPkcs11/mechanism/CipherMechanism.h"
#include "libPkcs11/mechanism/KeyMaterial.h"

// The block mechanisms: RC2, DES, triple DES, AES and the on-key SSF33 cipher in ECB, CBC and
// CBC with PKCS padding, whole runs of blocks per call to the cipher. Multi-part calls keep a partial block (and, when
// decrypting with padding, the last whole block) for the next call; the chaining value carries
// over from call to call.
class CP11BlockCipherOperation : public IP11CipherMechanism {
public:
    enum class Mode { Ecb, Cbc, CbcPad };

    // True for the mechanism types this class serves.
    static bool Serves(CK_MECHANISM_TYPE type);

    // Checks the mechanism's parameter and keys the cipher. The parameter: none for ECB
    // (CKM_RC2_ECB: a CK_RC2_PARAMS), an IV of exactly the block length for CBC (CKM_RC2_CBC and
    // CKM_RC2_CBC_PAD: a CK_RC2_CBC_PARAMS); anything else CKR_MECHANISM_PARAM_INVALID. Key
    // refusals as P11CreateBlockCipher; CKR_MECHANISM_INVALID for a type this class does not serve.
    static CK_RV Create(const CK_MECHANISM& mechanism, const P11KeyMaterial& key,
                        std::unique_ptr<CP11BlockCipherOperation>& out);

    ~CP11BlockCipherOperation() override;

    // One-shot: ECB and CBC need whole blocks (CKR_DATA_LEN_RANGE encrypting,
    // CKR_ENCRYPTED_DATA_LEN_RANGE decrypting); with padding, encryption adds 1 to a block's
    // length of padding and decryption needs at least one whole block and removes a padding that
    // must be 1 to the block length bytes all equal to that length (CKR_ENCRYPTED_DATA_INVALID).
    CK_RV Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override;
    CK_RV EncryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override;
    // Without padding a partial block left over gives CKR_DATA_LEN_RANGE; with padding the last
    // block is padded and written.
    CK_RV EncryptFinal(CK_BYTE* out, CK_ULONG* outLen) override;
    CK_RV Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override;
    CK_RV DecryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override;
    // A partial block left over, or (with padding) no whole block kept, gives
    // CKR_ENCRYPTED_DATA_LEN_RANGE.
    CK_RV DecryptFinal(CK_BYTE* out, CK_ULONG* outLen) override;

    Mode GetMode() const { return m_mode; }
    size_t BlockLen() const { return m_block; }

private:
    CP11BlockCipherOperation(Mode mode, std::unique_ptr<IP11BlockCipher> cipher, const CK_BYTE* iv);

    // Runs `count` whole blocks through the mode, chaining through `chain` (CBC).
    CK_RV EncryptBlocks(const CK_BYTE* in, size_t count, CK_BYTE* out, CK_BYTE* chain);
    CK_RV DecryptBlocks(const CK_BYTE* in, size_t count, CK_BYTE* out, CK_BYTE* chain);
    // The multi-part step shared by both directions: `produce` bytes of the pending bytes
    // followed by the input go through the mode, the rest becomes pending.
    CK_RV Update(bool encrypt, const CK_BYTE* in, size_t inLen, size_t produce, CK_BYTE* out);
    // Checks and removes the padding of the plaintext `plain` of `len` bytes: the length of the
    // message, or 0 with `ok` false.
    size_t Unpad(const CK_BYTE* plain, size_t len, bool& ok) const;

    Mode m_mode;
    std::unique_ptr<IP11BlockCipher> m_cipher;
    size_t m_block;
    CK_BYTE m_chain[16];
    CK_BYTE m_pending[16];
    size_t m_pendingLen = 0;
};
