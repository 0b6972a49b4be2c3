/*
 * Holds the session key's algorithm object for all modes and forwards the block calls to it. While
 * no object is installed it answers SAR_NOTINITIALIZEERR, or 0 for the block length. It also adds
 * and checks PKCS#5 padding.
 */
#include "algrithm/CipherBase.h"

#include <cstring>

#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

CCipherBase::CCipherBase() = default;

CCipherBase::~CCipherBase() = default;

ULONG CCipherBase::GetBlockLen() const { return m_pKeySymm ? m_pKeySymm->GetBlockLen() : 0; }

ULONG CCipherBase::EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return m_pKeySymm ? m_pKeySymm->EncryptECB(in, out) : SAR_NOTINITIALIZEERR;
}

ULONG CCipherBase::DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return m_pKeySymm ? m_pKeySymm->DecryptECB(in, out) : SAR_NOTINITIALIZEERR;
}

ULONG CCipherBase::KeySetup() { return m_pKeySymm ? m_pKeySymm->KeySetup() : SAR_NOTINITIALIZEERR; }

bool CCipherBase::SetKeySymm(std::unique_ptr<ObjectKeySymmBase> key) {
    // Refusing a second object keeps the one shared by all modes; the offered object is destroyed
    // along with the parameter.
    if (m_pKeySymm || !key) return false;
    m_pKeySymm = std::move(key);
    return true;
}

ULONG CCipherBase::UsableBlockLen(size_t& b) const {
    b = GetBlockLen();
    // The upper bound keeps every block inside the 32-byte CBC register.
    return (b == 0 || b > kMaxBlockLen) ? SAR_NOTINITIALIZEERR : SAR_OK;
}

void CCipherBase::Pkcs5Padding(std::vector<BYTE>& data) const {
    size_t b = GetBlockLen();
    if (b == 0 || b > 255) return;  // no algorithm: nothing sensible to pad to
    // n is never 0: with b = 16, 16 bytes get a whole block of 16s and 13 bytes get three 3s.
    size_t n = b - data.size() % b;
    data.insert(data.end(), n, static_cast<BYTE>(n));
}

ULONG CCipherBase::Pkcs5UnPadding(std::vector<BYTE>& data) const {
    size_t b = GetBlockLen();
    if (b == 0 || b > 255 || data.empty() || data.size() % b != 0) return SAR_DECRYPTPADERR;
    const size_t n = data.back();
    // Look at the whole last block whatever n says, so the time taken does not tell where the
    // padding check failed.
    unsigned bad = (n == 0) | (n > b);
    // i counts back from the end; bytes with i > n are read but do not count.
    for (size_t i = 1; i <= b; ++i) {
        const unsigned inPad = i <= n;
        bad |= inPad & static_cast<unsigned>(data[data.size() - i] != n);
    }
    if (bad) return SAR_DECRYPTPADERR;
    data.resize(data.size() - n);
    return SAR_OK;
}
