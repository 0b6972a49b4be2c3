/*
 * Implements the handshake's key operations for one Crypt context. Signing and verification go
 * back through the Crypt exports on the context's own handle, while certificate export, RSA
 * unwrapping and SM4 deciphering call the SKF layer with the container or device handle. Every
 * size_t length is checked against the 32-bit ULONG before it is narrowed, answering
 * SAR_INDATALENERR instead of truncating.
 */
#include "cryptapilib/crypt/CryptHandshakeKeys.h"

#include "cryptapilib/crypt/CryptSign.h"
#include "cryptapilib/crypt/CryptSkf.h"
#include "include/cryptapi.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

using cryptskf::Handle;

namespace {

// Room for a session key unwrapped by an RSA key of up to 1024 bits' worth of plain bytes.
constexpr ULONG kSessionKeyRoom = 128;
constexpr size_t kSm4KeyLength = 16;

// True when n survives the cast to ULONG; 0x100000000, for example, does not.
bool FitsULong(size_t n) { return n <= 0xFFFFFFFFu; }

}  // namespace

CCryptHandshakeKeys::CCryptHandshakeKeys(const CCryptCtx& ctx) : m_ctx(ctx) {}

void* CCryptHandshakeKeys::ContextHandle() const { return reinterpret_cast<void*>(m_ctx.GetSafeHandle()); }

int CCryptHandshakeKeys::ReadCertificate(bool signing, std::vector<BYTE>& cert) {
    return cryptskf::ExportCertificate(m_ctx.ContainerHandle(), signing, cert);
}

int CCryptHandshakeKeys::Sign(const BYTE* data, size_t len, std::vector<BYTE>& signature) {
    if (!FitsULong(len)) return static_cast<int>(SAR_INDATALENERR);
    const ULONG dataLen = static_cast<ULONG>(len);
    // The first call, with a null buffer, asks only for the length; the second writes into a
    // buffer of that size and may report a shorter final length.
    ULONG sigLen = 0;
    int rc = CCrypt_Sign::L_Crypt_Sign(ContextHandle(), data, dataLen, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, nullptr,
                                       &sigLen);
    if (rc != CRYPT_OK) return rc;
    std::vector<BYTE> buf(sigLen);
    rc = CCrypt_Sign::L_Crypt_Sign(ContextHandle(), data, dataLen, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, buf.data(),
                                   &sigLen);
    if (rc != CRYPT_OK) return rc;
    // A second length larger than the buffer is a failure, so the resize can only shrink it.
    if (sigLen > buf.size()) return static_cast<int>(SAR_FAIL);
    buf.resize(sigLen);
    signature.swap(buf);
    return CRYPT_OK;
}

int CCryptHandshakeKeys::Verify(const BYTE* data, size_t len, const std::vector<BYTE>& signature,
                                const std::vector<BYTE>& cert) {
    if (!FitsULong(len) || !FitsULong(signature.size()) || !FitsULong(cert.size()))
        return static_cast<int>(SAR_INDATALENERR);
    return CCrypt_VerifySign::L_Crypt_VerifySign(
        ContextHandle(), data, static_cast<ULONG>(len), CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_CERTIFICATE, signature.data(),
        static_cast<ULONG>(signature.size()), cert.data(), static_cast<ULONG>(cert.size()));
}

int CCryptHandshakeKeys::DecryptSessionKey(const std::vector<BYTE>& wrapped, SecureBytes& key) {
    if (!FitsULong(wrapped.size())) return static_cast<int>(SAR_INDATALENERR);
    // SKF_RSADecrypt gets a 128-byte buffer with len as its capacity and returns the unwrapped
    // length in len.
    SecureBytes plain(kSessionKeyRoom);
    ULONG len = kSessionKeyRoom;
    const ULONG rc = SKF_RSADecrypt(Handle(m_ctx.ContainerHandle()), wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                    plain.data(), &len);
    if (rc != SAR_OK) return static_cast<int>(rc);
    if (len > plain.size()) return static_cast<int>(SAR_FAIL);
    plain.resize(len);
    // key is replaced only on success; on any failure it keeps its previous contents.
    key = std::move(plain);
    return CRYPT_OK;
}

int CCryptHandshakeKeys::DecryptSm4Cbc(const SecureBytes& key, const std::vector<BYTE>& iv, bool padded,
                                       const std::vector<BYTE>& data, SecureBytes& plain) {
    // SKF_SetSymmKey reads the algorithm's whole key.
    if (key.size() != kSm4KeyLength) return static_cast<int>(SAR_INVALIDPARAMERR);
    cryptskf::CSkfKeyHandle session;
    const ULONG rc = SKF_SetSymmKey(Handle(m_ctx.DeviceHandle()), key.data(), CRYPT_ALG_SM4_CBC, session.Out());
    if (rc != SAR_OK) return static_cast<int>(rc);
    // Padding is asked for only with an IV: an empty IV means no padding, whatever padded says.
    return cryptskf::DecryptAll(session.Get(), iv.data(), iv.size(), padded && !iv.empty(), data.data(), data.size(),
                                plain);
}
