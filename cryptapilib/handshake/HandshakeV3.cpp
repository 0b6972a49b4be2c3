/*
 * Runs the three steps of version 3 of the exchange over the binary messages of
 * HandshakeV3Messages: the server's hello, the client's answer and the server's check of that
 * answer. ServerHello returns the server random, and the caller must keep it and hand it back to
 * ServerAuth, because the ClientAuth message's own copy of that random is never read. Signing,
 * verifying and reading certificates all go through IHandshakeKeys. A peer's certificate passes
 * CHandshakePeerTrust before its signature is verified. Outputs are written only when every step
 * succeeds.
 */
#include "cryptapilib/handshake/HandshakeV3.h"

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/handshake/HandshakePeerTrust.h"
#include "cryptapilib/handshake/HandshakeRandom.h"
#include "cryptapilib/handshake/HandshakeV3Messages.h"
#include "include/cryptapi.h"
#include "util/ErrorCodes.h"

int CHandshakeV3::ServerHello(IHandshakeKeys& keys, const CAsn1ClientHello& hello, std::vector<BYTE>& serverHello,
                              std::vector<BYTE>& serverRandom) {
    CServerHello3 message;
    if (!CHandshakeRandom::ServerRandom(message.serverRandom) || !CHandshakeRandom::SessionID(message.sessionId))
        return static_cast<int>(SAR_GENRANDERR);
    // An empty client random means the ClientHello carried none; the ServerHello then carries no
    // random, signature or certificate, and their length fields stay zero.
    message.clientRandom = hello.Random();
    if (!message.clientRandom.empty()) {
        // The server's key signs a client random and nothing longer.
        if (message.clientRandom.size() != CHandshakeRandom::kClientRandomLength) return CRYPT_ERR_MALFORMED;
        int rc = keys.Sign(message.clientRandom.data(), message.clientRandom.size(), message.signature);
        if (rc != 0) return rc;
        rc = keys.ReadCertificate(true, message.cert);
        if (rc != 0) return rc;
    }
    std::vector<BYTE> out;
    const int rc = message.Build(out);
    if (rc != 0) return rc;
    // serverHello is replaced, not appended to, even though Build appends; neither output changes
    // unless Build succeeds.
    serverHello.swap(out);
    serverRandom = message.serverRandom;
    return CRYPT_OK;
}

int CHandshakeV3::ClientAuth(IHandshakeKeys& keys, const std::vector<BYTE>& clientRandom, const BYTE* serverHello,
                             size_t len, std::vector<BYTE>& clientAuth) {
    CServerHello3 hello;
    int rc = hello.Parse(serverHello, len);
    if (rc != 0) return rc;
    if (hello.version != hsv3::kVersion) return CRYPT_ERR_HELLO_VERSION;
    // Comparing whole vectors covers both cases: both empty, or the same bytes. A server that adds
    // a random the client never sent is refused as well.
    if (hello.clientRandom != clientRandom) return CRYPT_ERR_MALFORMED;
    if (!clientRandom.empty()) {
        rc = CHandshakePeerTrust::Check(hello.cert);
        if (rc != 0) return rc;
        // The signature must be over this client's own random.
        rc = keys.Verify(clientRandom.data(), clientRandom.size(), hello.signature, hello.cert);
        if (rc != 0) return rc;
    }

    CClientAuth3 answer;
    rc = keys.ReadCertificate(true, answer.cert);
    if (rc != 0) return rc;
    // The client's own certificate is parsed here, so one that does not decode fails before
    // anything is signed; Build walks it again to locate its fields.
    CAsn1CertX509 own;
    rc = own.Set(answer.cert.data(), Asn1ClampLen(answer.cert.size()));
    if (rc != 0) return rc;
    rc = keys.Sign(hello.serverRandom.data(), hello.serverRandom.size(), answer.signature);
    if (rc != 0) return rc;
    // The server random and session ID are copied as read from the ServerHello; Build checks that
    // they are 20 and 16 bytes.
    answer.serverRandom = hello.serverRandom;
    answer.sessionId = hello.sessionId;
    std::vector<BYTE> out;
    rc = answer.Build(out);
    if (rc != 0) return rc;
    clientAuth.swap(out);
    return CRYPT_OK;
}

int CHandshakeV3::ServerAuth(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                             const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert) {
    // An empty serverRandom is refused before the message is parsed.
    if (serverRandom.empty()) return CRYPT_ERR_NULL_ARGUMENT;
    CClientAuth3 message;
    int rc = message.Parse(clientAuth, len);
    if (rc != 0) return rc;
    // The check value only detects damage; the signature decides.
    rc = CHandshakePeerTrust::Check(message.cert);
    if (rc != 0) return rc;
    // Verification uses the caller's server random, not a copy from the message, so a ClientAuth
    // made for another ServerHello fails here.
    rc = keys.Verify(serverRandom.data(), serverRandom.size(), message.signature, message.cert);
    if (rc != 0) return rc;
    clientCert.swap(message.cert);
    return CRYPT_OK;
}
