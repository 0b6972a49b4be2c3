/*
 * Runs ECB over the installed algorithm object: each block is encrypted or decrypted on its own,
 * and block_mode does the checks, hold-back and padding. Each direction has its own padding flag
 * and hold, and there is no chaining state.
 */
#include "algrithm/CipherECB.h"

#include "algrithm/CipherOutput.h"
#include "util/ErrorCodes.h"

using cipher_output::WipeClear;

CCipherECB::~CCipherECB() {
    // Held bytes can be plaintext, so they are wiped before the vectors are freed.
    WipeClear(m_ecbEnc.hold);
    WipeClear(m_ecbDec.hold);
}

ULONG CCipherECB::ECB_EncryptInit(ULONG padding) {
    m_ecbEnc.padding = padding;
    WipeClear(m_ecbEnc.hold);
    // Init discards any hold from an unfinished message and then calls KeySetup, whose code is the
    // Init result.
    return KeySetup();
}

ULONG CCipherECB::ECB_DecryptInit(ULONG padding) {
    m_ecbDec.padding = padding;
    WipeClear(m_ecbDec.hold);
    return KeySetup();
}

ULONG CCipherECB::ECB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::Encrypt(
        *this, m_ecbEnc, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return ECB_Encrypt_Once(i, o); });
}

ULONG CCipherECB::ECB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::Decrypt(
        *this, m_ecbDec, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return ECB_Decrypt_Once(i, o); });
}

ULONG CCipherECB::ECB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::EncryptUpdate(
        *this, m_ecbEnc, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return ECB_Encrypt_Multi(i, o); });
}

ULONG CCipherECB::ECB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::DecryptUpdate(
        *this, m_ecbDec, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return ECB_Decrypt_Multi(i, o); });
}

ULONG CCipherECB::ECB_EncryptFinal(BYTE* out, ULONG* outLen) {
    return block_mode::EncryptFinal(
        *this, m_ecbEnc, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return ECB_Encrypt_Final(i, o); });
}

ULONG CCipherECB::ECB_DecryptFinal(BYTE* out, ULONG* outLen) {
    return block_mode::DecryptFinal(
        *this, m_ecbDec, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return ECB_Decrypt_Final(i, o); });
}

ULONG CCipherECB::ECB_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    // Once and Final go through the same block walk as Update. They are virtual, so a subclass can
    // handle a whole message or its last part elsewhere while block_mode keeps the padding and
    // buffering.
    return ECB_Encrypt_Multi(in, out);
}

ULONG CCipherECB::ECB_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return ECB_Decrypt_Multi(in, out);
}

ULONG CCipherECB::ECB_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return ECB_Encrypt_Multi(in, out);
}

ULONG CCipherECB::ECB_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return ECB_Decrypt_Multi(in, out);
}

ULONG CCipherECB::ECB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    size_t b;
    ULONG rc = UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // Each block goes to EncryptECB along with the output collected so far, so results arrive in
    // block order; the first failure stops the walk.
    return block_mode::ForEachBlock(
        b, in, out, [this](const std::vector<BYTE>& blk, std::vector<BYTE>& o) { return EncryptECB(blk, o); });
}

ULONG CCipherECB::ECB_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    size_t b;
    ULONG rc = UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // Padding is not handled here: block_mode strips it after this returns.
    return block_mode::ForEachBlock(
        b, in, out, [this](const std::vector<BYTE>& blk, std::vector<BYTE>& o) { return DecryptECB(blk, o); });
}
