#pragma once
#include "algrithm/CipherBase.h"
#include "algrithm/StreamModeBuffer.h"

// CFB as a byte stream over the block encryption of the installed algorithm object, with a
// feedback width of 8 bits (one block operation per byte) or of one whole block. Keystream left
// at the end of a call serves the next, so multi-part gives the same bytes as one-shot. A
// finished message (one-shot or Final) returns the object to the reset state; the next message
// starts with Init.
class CCipherCFB : public CCipherBaseCFB {
public:
    CCipherCFB() = default;
    ~CCipherCFB() override;

    // The IV must be one block long (SAR_INDATALENERR, nothing loaded) and not null
    // (SAR_INVALIDPARAMERR). The width is checked when data is processed (SAR_NOTSUPPORTYETERR).
    ULONG CFB_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) override;
    ULONG CFB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CFB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CFB_EncryptFinal(BYTE* out, ULONG* outLen) override;
    ULONG CFB_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) override;
    ULONG CFB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CFB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG CFB_DecryptFinal(BYTE* out, ULONG* outLen) override;

    // The stream itself, continuing from the current register and keystream; appends to `out`.
    ULONG CFB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    ULONG CFB_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out);

private:
    ULONG Run(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool decrypt);
    stream_mode::Stream EncryptStream();
    stream_mode::Stream DecryptStream();

    stream_mode::State m_cfb;
};
