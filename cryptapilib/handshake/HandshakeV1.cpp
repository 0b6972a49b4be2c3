/*
 * Runs the version-1 steps. ServerHello draws a server random and session ID, puts them with the
 * client's random and the encryption certificate into a TBSignedServerHello, and signs that as a
 * SignedData. ClientAuth opens it, checks the server certificate's trust and that its own random
 * came back, then signs the session ID followed by the server random. ServerAuth accepts the
 * answer either as a SignedData or as a SignedAndEnvelopedData whose digest and content are
 * SM4-enciphered under a session key wrapped for the server's encryption key. In both forms the
 * signer must be trusted and the signed bytes must end in this server's random.
 */
#include "cryptapilib/handshake/HandshakeV1.h"

#include <algorithm>
#include <cstring>

#include "cryptapilib/handshake/Asn1TBSignedServerHello.h"
#include "cryptapilib/handshake/HandshakePeerTrust.h"
#include "cryptapilib/handshake/HandshakeRandom.h"
#include "cryptapilib/handshake/HandshakeSignedData.h"
#include "cryptapilib/pkcs7/Asn1P7SignedAndEnvelopedData.h"
#include "include/cryptapi.h"
#include "util/ErrorCodes.h"
#include "util/SecureRandom.h"

using namespace asn1der;

namespace {

// Whether the bytes a client signed are a session ID followed by this server's random.
bool SignsServerRandom(const std::vector<BYTE>& content, const std::vector<BYTE>& serverRandom) {
    // Only the session ID's length is checked, not its value: 16 bytes of any kind, then the
    // 20-byte random, 36 bytes in all; an empty server random never matches.
    const size_t idLength = CHandshakeRandom::kSessionIdLength;
    return !serverRandom.empty() && content.size() == idLength + serverRandom.size() &&
           std::equal(serverRandom.begin(), serverRandom.end(), content.begin() + idLength);
}

// Whether a PKCS#7 message's outer content type is signedData.
bool IsSignedData(const BYTE* data, size_t len) {
    // Only the outer ContentInfo's OID is read, and it is compared byte for byte with
    // asn1oid::kPkcs7SignedData over strlen of that constant; the rest is left to the parser of
    // the form it picks.
    DerCursor message(data, len);
    DerCursor info;
    Element oid;
    if (message.enter(TAG_SEQUENCE, info) != DER_OK || info.next(TAG_OID, oid) != DER_OK) return false;
    const size_t n = std::strlen(asn1oid::kPkcs7SignedData);
    return oid.contentLen == n && std::memcmp(oid.content, asn1oid::kPkcs7SignedData, n) == 0;
}

}  // namespace

int CHandshakeV1::ServerHello(IHandshakeKeys& keys, const CAsn1ClientHello& hello, std::vector<BYTE>& serverHello,
                              std::vector<BYTE>& serverRandom) {
    std::vector<BYTE> random, sessionId;
    // Both values are drawn before the certificate is read, so a random-source failure returns
    // before the container is touched.
    if (!CHandshakeRandom::ServerRandom(random) || !CHandshakeRandom::SessionID(sessionId))
        return static_cast<int>(SAR_GENRANDERR);
    std::vector<BYTE> certKeyX;
    // false selects the encryption certificate; the matching key is the one DecryptSessionKey
    // later uses on the enveloped answer.
    int rc = keys.ReadCertificate(false, certKeyX);
    if (rc != 0) return rc;

    CAsn1TBSignedServerHello tbs;
    tbs.SetVersion(kVersion);
    tbs.SetRandom(random);
    // The client's random is echoed back, empty when the ClientHello had none, so the client can
    // check that its own value was signed.
    tbs.SetRandomClient(hello.Random());
    tbs.SetSessionID(sessionId);
    tbs.SetCertKeyX(certKeyX);
    tbs.AddCipher(kCipherRsa);
    tbs.AddCipher(kCipherSm4Cbc);
    std::vector<BYTE> content;
    rc = tbs.Get(content);
    if (rc != DER_OK) return rc;

    std::vector<BYTE> message;
    rc = CHandshakeSignedData::Sign(keys, content, message);
    if (rc != 0) return rc;
    serverHello.swap(message);
    // The server random is handed back only on success; the caller must keep it for ServerAuth.
    serverRandom.swap(random);
    return CRYPT_OK;
}

int CHandshakeV1::ClientAuth(IHandshakeKeys& keys, const std::vector<BYTE>& clientRandom, const BYTE* serverHello,
                             size_t len, std::vector<BYTE>& clientAuth) {
    std::vector<BYTE> content, serverCert;
    int rc = CHandshakeSignedData::Open(keys, serverHello, len, content, serverCert);
    if (rc != 0) return rc;
    // Trust is checked on the certificate whose key verified the signature, before the signed
    // content is parsed.
    rc = CHandshakePeerTrust::Check(serverCert);
    if (rc != 0) return rc;

    CAsn1TBSignedServerHello tbs;
    rc = tbs.Set(content.data(), Asn1ClampLen(content.size()));
    if (rc != 0) return rc;
    if (tbs.GetVersion() != kVersion) return CRYPT_ERR_HELLO_VERSION;
    // The server must have signed this client's own random (none when the ClientHello had none),
    // and the client signs only a session ID and a server random of their own sizes.
    if (tbs.RandomClient() != clientRandom || tbs.SessionID().size() != CHandshakeRandom::kSessionIdLength ||
        tbs.Random().size() != CHandshakeRandom::kServerRandomLength)
        return CRYPT_ERR_MALFORMED;

    // The session ID is taken first and the server random second, the layout SignsServerRandom
    // checks on the server: 16 then 20 bytes.
    std::vector<BYTE> signedBytes;
    tbs.GetSessionID(signedBytes);
    tbs.GetRandom(signedBytes);
    std::vector<BYTE> message;
    rc = CHandshakeSignedData::Sign(keys, signedBytes, message);
    if (rc != 0) return rc;
    clientAuth.swap(message);
    return CRYPT_OK;
}

int CHandshakeV1::ServerAuth(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                             const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert,
                             SecureBytes& sessionKey) {
    // A null message fails with the decoder's null code, and an empty server random (no
    // ServerHello made) with the null-argument code, before any parsing.
    if (clientAuth == nullptr) return DER_ERR_NULL;
    if (serverRandom.empty()) return CRYPT_ERR_NULL_ARGUMENT;
    // Only a SignedData yields no session key; anything else is tried as a SignedAndEnvelopedData
    // and rejected by that parser if it is neither.
    if (IsSignedData(clientAuth, len)) {
        sessionKey.clear();
        return ServerAuthSignedData(keys, clientAuth, len, serverRandom, clientCert);
    }
    return ServerAuthEnveloped(keys, clientAuth, len, serverRandom, clientCert, sessionKey);
}

int CHandshakeV1::ServerAuthSignedData(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                                       const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert) {
    std::vector<BYTE> content, cert;
    int rc = CHandshakeSignedData::Open(keys, clientAuth, len, content, cert);
    if (rc != 0) return rc;
    rc = CHandshakePeerTrust::Check(cert);
    if (rc != 0) return rc;
    // The random check comes after the signature and trust checks, so an answer signed by a
    // trusted client for another server random still fails as malformed.
    if (!SignsServerRandom(content, serverRandom)) return CRYPT_ERR_MALFORMED;
    clientCert.swap(cert);
    return CRYPT_OK;
}

int CHandshakeV1::ServerAuthEnveloped(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                                      const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert,
                                      SecureBytes& sessionKey) {
    // The largest IV the SKF block cipher parameters hold.
    constexpr size_t kMaxIv = 32;
    // A key drawn in place of one that does not unwrap has the 16-byte SM4 key length.
    constexpr size_t kSm4KeyLength = 16;

    CAsn1P7SignedAndEnvelopedData message;
    int rc = message.Set(clientAuth, Asn1ClampLen(len));
    if (rc != DER_OK) return rc;
    const CAsn1SignedAndEnvelopedData& body = message.m_signedAndEnvelopedData;
    if (body.m_recipientInfos.empty() || body.m_signerInfos.empty() || body.m_certificates.empty())
        return CRYPT_ERR_MALFORMED;
    const CAsn1SignerInfo& signer = *body.m_signerInfos.front();
    const std::vector<BYTE>& iv = body.m_encryptedContentInfo.m_contentEncryptionAlgorithm.parameters.Data();
    // An IV longer than the block cipher parameters can hold is refused before any key is used.
    if (iv.size() > kMaxIv) return CRYPT_ERR_MALFORMED;
    std::vector<BYTE> cert;
    rc = body.m_certificates.front()->Get(cert);
    if (rc != DER_OK) return rc;

    // A key that does not unwrap is not reported apart from a message that does not decipher: the
    // steps go on with a random key, so that the answer tells nothing about the server's key.
    SecureBytes key;
    if (keys.DecryptSessionKey(body.m_recipientInfos.front()->m_encryptedKey.Data(), key) != 0) {
        key.resize(kSm4KeyLength);
        if (!SecureRandomFill(key.data(), key.size())) return static_cast<int>(SAR_GENRANDERR);
    }
    // Without an IV the block cipher parameters are all zero: no padding.
    const bool padded = !iv.empty();
    SecureBytes digest, content;
    // The encrypted digest and the content are deciphered under the same key and IV; a failure of
    // either gives the same malformed code.
    if (keys.DecryptSm4Cbc(key, iv, padded, signer.m_encryptedDigest.Data(), digest) != 0 ||
        keys.DecryptSm4Cbc(key, iv, padded, body.m_encryptedContentInfo.m_encryptedContent, content) != 0)
        return CRYPT_ERR_MALFORMED;

    // The deciphered bytes are copied out of SecureBytes because CheckSigner takes std::vector.
    const std::vector<BYTE> signature(digest.data(), digest.data() + digest.size());
    const std::vector<BYTE> signedBytes(content.data(), content.data() + content.size());
    // The signer is checked before trust, the same order the SignedData path follows through Open.
    rc = CHandshakeSignedData::CheckSigner(keys, signer, signature, signedBytes, cert);
    if (rc != 0) return rc;
    rc = CHandshakePeerTrust::Check(cert);
    if (rc != 0) return rc;
    if (!SignsServerRandom(signedBytes, serverRandom)) return CRYPT_ERR_MALFORMED;
    clientCert.swap(cert);
    // The key is stored only after signature, trust and random all pass; on any failure sessionKey
    // keeps what the caller had.
    sessionKey = std::move(key);
    return CRYPT_OK;
}
