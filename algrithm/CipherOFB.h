#pragma once
#include "algrithm/CipherBase.h"
#include "algrithm/StreamModeBuffer.h"

// OFB as a byte stream over the block encryption of the installed algorithm object, with any
// feedback width from 1 bit to one whole block: the keystream is made in units of lcm(8, w)
// bits, w bits per block operation. Both directions use the same stream. A finished message
// (one-shot or Final) returns the object to the reset state; the next message starts with Init.
class CCipherOFB : public CCipherBaseOFB {
public:
    CCipherOFB() = default;
    ~CCipherOFB() override;

    // The IV must be one block long (SAR_INDATALENERR, nothing loaded) and not null
    // (SAR_INVALIDPARAMERR). The width is checked when data is processed (SAR_NOTSUPPORTYETERR).
    ULONG OFB_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) override;
    ULONG OFB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG OFB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG OFB_EncryptFinal(BYTE* out, ULONG* outLen) override;
    ULONG OFB_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) override;
    ULONG OFB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG OFB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) override;
    ULONG OFB_DecryptFinal(BYTE* out, ULONG* outLen) override;

    // The stream itself (both directions), continuing from the current register and keystream;
    // appends to `out`.
    ULONG OFB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out);

private:
    ULONG Refill(size_t b);
    stream_mode::Stream TheStream();

    stream_mode::State m_ofb;
};
