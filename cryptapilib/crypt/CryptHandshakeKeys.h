#pragma once
#include <vector>

#include "cryptapilib/crypt/CryptCtx.h"
#include "cryptapilib/handshake/HandshakeKeys.h"

// The keys of one side of the hello-and-authentication exchange: the container of a Crypt
// context, reached through the Crypt signing operations and the SKF exports.
class CCryptHandshakeKeys : public IHandshakeKeys {
public:
    // The context must outlive this object (the caller holds a reference).
    explicit CCryptHandshakeKeys(const CCryptCtx& ctx);

    // SKF_ExportCertificate, length first.
    int ReadCertificate(bool signing, std::vector<BYTE>& cert) override;
    // CCrypt_Sign with SHA-1 with RSA (6) and the signing key (2), length first.
    int Sign(const BYTE* data, size_t len, std::vector<BYTE>& signature) override;
    // CCrypt_VerifySign with SHA-1 with RSA (6) and the key of the certificate (32).
    int Verify(const BYTE* data, size_t len, const std::vector<BYTE>& signature,
               const std::vector<BYTE>& cert) override;
    // SKF_RSADecrypt with the container's key.
    int DecryptSessionKey(const std::vector<BYTE>& wrapped, SecureBytes& key) override;
    // The key as an SM4-CBC session key of the context's device (SKF_SetSymmKey), deciphered with
    // the IV and PKCS#5 padding, or without IV and padding (all-zero parameters); the session
    // key is closed in every case.
    int DecryptSm4Cbc(const SecureBytes& key, const std::vector<BYTE>& iv, bool padded, const std::vector<BYTE>& data,
                      SecureBytes& plain) override;

private:
    void* ContextHandle() const;

    const CCryptCtx& m_ctx;
};
