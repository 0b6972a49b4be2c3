#pragma once
#include "algrithm/BlockModeBuffer.h"
#include "algrithm/CipherBase.h"

// ECB over the installed algorithm object: Init, one-shot, Update and Final in both directions
// with optional PKCS#5 padding. The block work goes through the six vector operations, which a
// session key whose cipher runs on a device replaces; buffering, padding and the output-buffer
// protocol stay here.
class CCipherECB : public CCipherBaseECB {
public:
    CCipherECB() = default;
    ~CCipherECB() override;

    ULONG ECB_EncryptInit(ULONG padding) override;
    ULONG ECB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG ECB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG ECB_EncryptFinal(BYTE* out, ULONG* outLen) override;
    ULONG ECB_DecryptInit(ULONG padding) override;
    ULONG ECB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG ECB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG ECB_DecryptFinal(BYTE* out, ULONG* outLen) override;

    // Block work on byte vectors; each appends to `out` and never clears it.
    virtual ULONG ECB_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG ECB_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG ECB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG ECB_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG ECB_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG ECB_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out);

private:
    block_mode::Direction m_ecbEnc;  // encrypt padding flag and hold-back
    block_mode::Direction m_ecbDec;  // decrypt padding flag and hold-back
};
