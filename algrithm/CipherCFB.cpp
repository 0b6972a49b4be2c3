/*
 * Runs CFB as a byte stream. stream_mode supplies Init and the framing for one-shot, Update and
 * Final calls. This class supplies the per-byte work through EncryptStream and DecryptStream, and
 * both end in Run. Both directions use the one m_cfb state, so each Init loads the same register
 * and keystream.
 */
#include "algrithm/CipherCFB.h"

#include "algrithm/CipherOutput.h"
#include "util/ErrorCodes.h"

CCipherCFB::~CCipherCFB() { m_cfb.Reset(); }

stream_mode::Stream CCipherCFB::EncryptStream() {
    // The lambda captures this, so a Stream must not be used after the object is gone.
    return [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CFB_Encrypt_Multi(i, o); };
}

stream_mode::Stream CCipherCFB::DecryptStream() {
    return [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return CFB_Decrypt_Multi(i, o); };
}

ULONG CCipherCFB::CFB_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) {
    return stream_mode::Init(*this, m_cfb, iv, ivLen, feedBits, padding);
}

ULONG CCipherCFB::CFB_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) {
    return stream_mode::Init(*this, m_cfb, iv, ivLen, feedBits, padding);
}

ULONG CCipherCFB::CFB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    // Empty or null input here is SAR_INVALIDPARAMERR, checked before stream_mode sees it.
    if (inLen == 0 || !in || !outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::Encrypt(*this, m_cfb, in, inLen, out, outLen, EncryptStream());
}

ULONG CCipherCFB::CFB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (inLen == 0 || !in || !outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::Decrypt(*this, m_cfb, in, inLen, out, outLen, DecryptStream(), false);
}

ULONG CCipherCFB::CFB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (inLen == 0 || !in || !outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::EncryptUpdate(*this, m_cfb, in, inLen, out, outLen, EncryptStream());
}

ULONG CCipherCFB::CFB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (inLen == 0 || !in || !outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::DecryptUpdate(*this, m_cfb, in, inLen, out, outLen, DecryptStream());
}

ULONG CCipherCFB::CFB_EncryptFinal(BYTE* out, ULONG* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::EncryptFinal(*this, m_cfb, out, outLen, EncryptStream());
}

ULONG CCipherCFB::CFB_DecryptFinal(BYTE* out, ULONG* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::DecryptFinal(*this, m_cfb, out, outLen, DecryptStream());
}

ULONG CCipherCFB::CFB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) { return Run(in, out, false); }

ULONG CCipherCFB::CFB_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) { return Run(in, out, true); }

ULONG CCipherCFB::Run(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool decrypt) {
    size_t b;
    ULONG rc = UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    // Only two widths are run: 8 bits, or the block size in bits, for example 128 for b = 16.
    const bool byteWide = m_cfb.width == 8;
    if (!byteWide && m_cfb.width != static_cast<INT32>(8 * b)) return SAR_NOTSUPPORTYETERR;
    // A register that is not exactly one block long is treated as not initialised.
    if (m_cfb.feedback.size() != b) return SAR_NOTINITIALIZEERR;

    std::vector<BYTE> k;
    for (BYTE x : in) {
        BYTE ks;
        if (byteWide) {
            // One block operation per byte; only the first keystream byte is used.
            k.clear();
            // Each byte costs one block encryption of the current register.
            rc = EncryptECB(m_cfb.feedback, k);
            // On an error the bytes already done stay in out, and the register has moved past
            // them.
            if (rc != SAR_OK) break;
            if (k.empty()) {
                rc = SAR_FAIL;
                break;
            }
            ks = k[0];
        } else {
            // Keystream is taken from a whole block and kept in m_cfb across calls. It is refilled
            // when empty: with b = 16 that is after every 16 bytes, when the register holds
            // exactly the last 16 ciphertext bytes.
            if (m_cfb.keystream.empty()) {
                rc = EncryptECB(m_cfb.feedback, m_cfb.keystream);
                if (rc != SAR_OK) break;
                if (m_cfb.keystream.size() != b) {
                    rc = SAR_FAIL;
                    break;
                }
            }
            ks = m_cfb.keystream.front();
            m_cfb.keystream.erase(m_cfb.keystream.begin());
        }
        const BYTE y = static_cast<BYTE>(x ^ ks);
        // The register moves on by the ciphertext byte.
        m_cfb.feedback.erase(m_cfb.feedback.begin());
        // On decryption the ciphertext is x and on encryption it is y; either way the register
        // shifts one byte left and takes it.
        m_cfb.feedback.push_back(decrypt ? x : y);
        out.push_back(y);
    }
    cipher_output::WipeClear(k);
    return rc;
}
