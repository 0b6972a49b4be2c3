/*
 * The OFB methods check their pointer arguments, then hand the stream_mode helpers the shared
 * state m_ofb and a stream that runs OFB_Encrypt_Multi, so both directions run the same stream.
 * OFB_Encrypt_Multi XORs each input byte with the front of the keystream buffer and calls Refill
 * whenever that buffer is empty. Refill enciphers the feedback register through EncryptECB, taking
 * either a whole block or w bits per operation.
 */
#include "algrithm/CipherOFB.h"

#include <numeric>

#include "algrithm/CipherOutput.h"
#include "util/ErrorCodes.h"

CCipherOFB::~CCipherOFB() { m_ofb.Reset(); }

stream_mode::Stream CCipherOFB::TheStream() {
    // The lambda captures this, so the returned stream is valid only while this object lives.
    return [this](const std::vector<BYTE>& i, std::vector<BYTE>& o) { return OFB_Encrypt_Multi(i, o); };
}

ULONG CCipherOFB::OFB_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) {
    return stream_mode::Init(*this, m_ofb, iv, ivLen, feedBits, padding);
}

ULONG CCipherOFB::OFB_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) {
    return stream_mode::Init(*this, m_ofb, iv, ivLen, feedBits, padding);
}

ULONG CCipherOFB::OFB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    if (!in || inLen == 0) return SAR_INDATAERR;
    return stream_mode::Encrypt(*this, m_ofb, in, inLen, out, outLen, TheStream());
}

ULONG CCipherOFB::OFB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    if (!in || inLen == 0) return SAR_INDATAERR;
    return stream_mode::Decrypt(*this, m_ofb, in, inLen, out, outLen, TheStream(), true);
}

ULONG CCipherOFB::OFB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    // Update calls report null or empty input as a parameter error, where the one-shot calls
    // return SAR_INDATAERR.
    if (inLen == 0 || !in || !outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::EncryptUpdate(*this, m_ofb, in, inLen, out, outLen, TheStream());
}

ULONG CCipherOFB::OFB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (inLen == 0 || !in || !outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::DecryptUpdate(*this, m_ofb, in, inLen, out, outLen, TheStream());
}

ULONG CCipherOFB::OFB_EncryptFinal(BYTE* out, ULONG* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::EncryptFinal(*this, m_ofb, out, outLen, TheStream());
}

ULONG CCipherOFB::OFB_DecryptFinal(BYTE* out, ULONG* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    return stream_mode::DecryptFinal(*this, m_ofb, out, outLen, TheStream());
}

// Makes the next unit of keystream when the buffer is empty.
ULONG CCipherOFB::Refill(size_t b) {
    const INT32 w = m_ofb.width;
    std::vector<BYTE> k;
    ULONG rc = SAR_OK;
    // For example, b = 16 and w = 128 take this path.
    if (w == static_cast<INT32>(8 * b)) {
        // Full block: the encipherment is both the next register and the keystream.
        rc = EncryptECB(m_ofb.feedback, k);
        // A block of the wrong length never becomes the register or the keystream.
        if (rc == SAR_OK && k.size() != b) rc = SAR_FAIL;
        if (rc == SAR_OK) {
            m_ofb.keystream = k;
            // The keystream keeps a copy of k, and the register takes k itself while its old
            // content is wiped.
            cipher_output::WipeAssign(m_ofb.feedback, std::move(k));
        }
    } else {
        // w bits per block operation, L = lcm(8, w) bits per unit; w = 8 gives one byte each time.
        const size_t wBits = static_cast<size_t>(w);
        // For example, w = 12 gives lcm(8, 12) = 24 bits: three keystream bytes from two block
        // operations. w = 1 gives one byte from eight operations.
        const size_t unitBits = std::lcm<size_t>(8, wBits);
        // The rounds add unitBits / wBits times wBits bits, which equals this buffer's unitBits /
        // 8 bytes.
        m_ofb.keystream.assign(unitBits / 8, 0);
        for (size_t round = 0; round < unitBits / wBits && rc == SAR_OK; ++round) {
            k.clear();
            rc = EncryptECB(m_ofb.feedback, k);
            if (rc == SAR_OK && k.size() != b) rc = SAR_FAIL;
            if (rc != SAR_OK) break;
            stream_mode::ShiftInBits(m_ofb.feedback, k, wBits);
            stream_mode::ShiftInBits(m_ofb.keystream, k, wBits);
        }
        // Any partial unit is wiped, so a later call refills from the start instead of using it.
        if (rc != SAR_OK) cipher_output::WipeClear(m_ofb.keystream);
    }
    cipher_output::WipeClear(k);
    return rc;
}

ULONG CCipherOFB::OFB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    // Empty input succeeds before any check on the width or the register.
    if (in.empty()) return SAR_OK;
    size_t b;
    ULONG rc = UsableBlockLen(b);
    if (rc != SAR_OK) return rc;
    const INT32 w = m_ofb.width;
    // The width is checked here, when data is processed: w = 0 or any width longer than a block is
    // refused.
    if (w < 1 || w > static_cast<INT32>(8 * b)) return SAR_NOTSUPPORTYETERR;
    if (m_ofb.feedback.size() != b) return SAR_NOTINITIALIZEERR;
    for (BYTE x : in) {
        if (m_ofb.keystream.empty()) {
            rc = Refill(b);
            if (rc != SAR_OK) return rc;
        }
        out.push_back(static_cast<BYTE>(x ^ m_ofb.keystream.front()));
        // The leftover keystream carries over to the next call, so Update calls may split the data
        // at any byte.
        m_ofb.keystream.erase(m_ofb.keystream.begin());
    }
    return SAR_OK;
}
