#pragma once
#include "algrithm/BlockModeBuffer.h"
#include "algrithm/CipherBase.h"

// CBC over the installed algorithm object, with the same buffering, padding and vector-operation
// seam as CCipherECB. One 32-byte register serves both directions: it holds the IV as given to
// Init, zero-extended, and its first block-length bytes are the chaining value.
class CCipherCBC : public virtual CCipherBaseCBC {
public:
    static constexpr size_t kRegisterLen = 32;

    CCipherCBC();
    ~CCipherCBC() override;

    // An IV shorter than the block is zero-extended and bytes past the block are not used. An IV
    // length above 32 or below 0 (SAR_INDATALENERR) or a null IV with a length
    // (SAR_INVALIDPARAMERR) is refused before anything changes.
    ULONG CBC_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) override;
    ULONG CBC_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CBC_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CBC_EncryptFinal(BYTE* out, ULONG* outLen) override;
    ULONG CBC_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) override;
    ULONG CBC_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CBC_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CBC_DecryptFinal(BYTE* out, ULONG* outLen) override;

    virtual ULONG CBC_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG CBC_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG CBC_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG CBC_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG CBC_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG CBC_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out);

protected:
    // The chaining register, for subclasses that chain on a device.
    BYTE* CbcRegister() { return m_register; }

private:
    ULONG LoadIv(block_mode::Direction& d, const BYTE* iv, INT32 ivLen, ULONG padding);

    block_mode::Direction m_cbcEnc;
    block_mode::Direction m_cbcDec;
    BYTE m_register[kRegisterLen];
};
