/*
 * Chains blocks for CBC over the algorithm object's ECB calls and uses the block_mode helpers for
 * checks, hold-back and padding. Each public call passes one of the virtual Once, Multi or Final
 * methods as the block work, and here all of them end in the same Multi loop. Encryption and
 * decryption share one register, so an Init of either direction reloads it and interleaving the
 * two directions mixes their chains.
 */
#include "algrithm/CipherCBC.h"

#include <cstring>

#include "algrithm/CipherOutput.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using cipher_output::WipeClear;

// The register stays zeroed until an Init loads an IV.
CCipherCBC::CCipherCBC() { std::memset(m_register, 0, sizeof(m_register)); }

CCipherCBC::~CCipherCBC() {
    WipeClear(m_cbcEnc.hold);
    WipeClear(m_cbcDec.hold);
    // Held plaintext and the chaining value are wiped before the memory is freed.
    SecureWipe(m_register, sizeof(m_register));
}

ULONG CCipherCBC::LoadIv(block_mode::Direction& d, const BYTE* iv, INT32 ivLen, ULONG padding) {
    // Both checks come before the register is touched, so a refused IV leaves the current chain
    // and hold as they were.
    if (ivLen < 0 || static_cast<size_t>(ivLen) > kRegisterLen) return SAR_INDATALENERR;
    if (!iv && ivLen > 0) return SAR_INVALIDPARAMERR;
    // The register is shared: an Init in one direction restarts the chain of the other.
    std::memset(m_register, 0, sizeof(m_register));
    // An 8-byte IV with b = 16 leaves register bytes 8 to 15 zero. Bytes past b are loaded but
    // never read by the block loops.
    if (ivLen > 0) std::memcpy(m_register, iv, static_cast<size_t>(ivLen));
    d.padding = padding;
    WipeClear(d.hold);
    // KeySetup runs last and its code is the Init result; if it fails, the register and hold have
    // already been reset.
    return KeySetup();
}

ULONG CCipherCBC::CBC_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) {
    return LoadIv(m_cbcEnc, iv, ivLen, padding);
}

ULONG CCipherCBC::CBC_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) {
    return LoadIv(m_cbcDec, iv, ivLen, padding);
}

ULONG CCipherCBC::CBC_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::Encrypt(
        *this, m_cbcEnc, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CBC_Encrypt_Once(i, o); });
}

ULONG CCipherCBC::CBC_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::Decrypt(
        *this, m_cbcDec, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CBC_Decrypt_Once(i, o); });
}

ULONG CCipherCBC::CBC_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::EncryptUpdate(
        *this, m_cbcEnc, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CBC_Encrypt_Multi(i, o); });
}

ULONG CCipherCBC::CBC_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    return block_mode::DecryptUpdate(
        *this, m_cbcDec, in, inLen, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CBC_Decrypt_Multi(i, o); });
}

ULONG CCipherCBC::CBC_EncryptFinal(BYTE* out, ULONG* outLen) {
    return block_mode::EncryptFinal(
        *this, m_cbcEnc, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CBC_Encrypt_Final(i, o); });
}

ULONG CCipherCBC::CBC_DecryptFinal(BYTE* out, ULONG* outLen) {
    return block_mode::DecryptFinal(
        *this, m_cbcDec, out, outLen,
        [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CBC_Decrypt_Final(i, o); });
}

ULONG CCipherCBC::CBC_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    // Once and Final forward to Multi. They are virtual, so a subclass can handle a whole message
    // or its last part elsewhere while block_mode keeps the buffering.
    return CBC_Encrypt_Multi(in, out);
}

ULONG CCipherCBC::CBC_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Decrypt_Multi(in, out);
}

ULONG CCipherCBC::CBC_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Encrypt_Multi(in, out);
}

ULONG CCipherCBC::CBC_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Decrypt_Multi(in, out);
}

ULONG CCipherCBC::CBC_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    size_t b;
    ULONG rc = UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    return block_mode::ForEachBlock(b, in, out, [this, b](const std::vector<BYTE>& p, std::vector<BYTE>& o) {
        // The register takes P XOR chain in place, then the ciphertext block.
        for (size_t i = 0; i < b; ++i) m_register[i] ^= p[i];
        std::vector<BYTE> x(m_register, m_register + b);
        std::vector<BYTE> c;
        ULONG r = EncryptECB(x, c);
        WipeClear(x);
        if (r != SAR_OK) return r;
        // A result of any other length cannot become the next chaining value, so it is SAR_FAIL.
        if (c.size() != b) return static_cast<ULONG>(SAR_FAIL);
        std::memcpy(m_register, c.data(), b);
        o.insert(o.end(), c.begin(), c.end());
        return static_cast<ULONG>(SAR_OK);
    });
}

ULONG CCipherCBC::CBC_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    size_t b;
    ULONG rc = UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    return block_mode::ForEachBlock(b, in, out, [this, b](const std::vector<BYTE>& c, std::vector<BYTE>& o) {
        std::vector<BYTE> t;
        ULONG r = DecryptECB(c, t);
        if (r != SAR_OK) return r;
        if (t.size() != b) return static_cast<ULONG>(SAR_FAIL);
        // The plaintext is D(C) XOR the previous ciphertext, which the register still holds until
        // the next line.
        for (size_t i = 0; i < b; ++i) t[i] ^= m_register[i];
        // C is saved only after it was used, so the next block chains on this ciphertext.
        std::memcpy(m_register, c.data(), b);
        o.insert(o.end(), t.begin(), t.end());
        WipeClear(t);
        return static_cast<ULONG>(SAR_OK);
    });
}
