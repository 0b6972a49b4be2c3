/*
 * Dispatches the four steps of the hello-and-authentication exchange to the version-1 or version-3
 * code. ClientHello builds its message here, from the signing certificate's issuer and serial
 * number, and records the offered version and random in the client state. ServerHello answers in
 * the version the parsed ClientHello carries. ClientAuth and ServerAuth tell the version of what
 * they receive by its leading magic alone.
 */
#include "cryptapilib/handshake/Handshake.h"

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/handshake/Asn1ClientHello.h"
#include "cryptapilib/handshake/HandshakeRandom.h"
#include "cryptapilib/handshake/HandshakeV1.h"
#include "cryptapilib/handshake/HandshakeV3.h"
#include "cryptapilib/handshake/HandshakeV3Messages.h"
#include "include/cryptapi.h"
#include "util/ErrorCodes.h"

int CHandshake::ClientHello(IHandshakeKeys& keys, uint32_t flags, std::vector<BYTE>& hello,
                            CHandshakeClientState& state) {
    std::vector<BYTE> certDer;
    // The signing certificate is read and parsed before the flags are looked at, so a container
    // without one fails with its own code even for bad flags.
    int rc = keys.ReadCertificate(true, certDer);
    if (rc != 0) return rc;
    CAsn1CertX509 cert;
    rc = cert.Set(certDer.data(), Asn1ClampLen(certDer.size()));
    if (rc != 0) return rc;

    CAsn1ClientHello message;
    std::vector<BYTE> issuer, serial, random;
    rc = cert.GetIssuer(issuer);
    if (rc == 0) rc = cert.GetSerialNumber(serial);
    if (rc != 0) return rc;
    message.SetIssuer(issuer);
    message.SetSerialNumber(serial);
    // The random is drawn whatever the flags; only the two _RANDOM cases put it into the message.
    if (!CHandshakeRandom::ClientRandom(random)) return static_cast<int>(SAR_GENRANDERR);
    message.AddAlg(CHandshakeV1::kCipherRsa);
    message.AddAlg(CHandshakeV1::kCipherSm4Cbc);

    switch (flags) {
    case CRYPT_HELLO_V3: message.SetVersion(3); break;
    case CRYPT_HELLO_V3_RANDOM:
        message.SetVersion(3);
        message.SetRandom(random);
        break;
    case CRYPT_HELLO_V1: message.SetVersion(1); break;
    case CRYPT_HELLO_V1_RANDOM:
        message.SetVersion(1);
        message.SetRandom(random);
        break;
    default: return CRYPT_ERR_HELLO_FLAGS;
    }
    if (message.GetVersion() == CHandshakeV1::kVersion)
        message.SetSessionID(std::vector<BYTE>(CHandshakeRandom::kSessionIdLength, 0));

    std::vector<BYTE> der;
    rc = message.GetClientHello(der);
    if (rc != 0) return rc;
    // Output and state are written only after the DER is built, so any failure leaves both as the
    // caller had them.
    hello.swap(der);
    state.version = message.GetVersion();
    state.random = message.Random();
    return CRYPT_OK;
}

int CHandshake::ServerHello(IHandshakeKeys& keys, const BYTE* hello, size_t len, std::vector<BYTE>& serverHello,
                            std::vector<BYTE>& serverRandom) {
    CAsn1ClientHello message;
    const int rc = message.SetClientHello(hello, len);
    if (rc != 0) return rc;
    switch (message.GetVersion()) {
    case CHandshakeV1::kVersion: return CHandshakeV1::ServerHello(keys, message, serverHello, serverRandom);
    case hsv3::kVersion: return CHandshakeV3::ServerHello(keys, message, serverHello, serverRandom);
    default: return CRYPT_ERR_HELLO_VERSION;
    }
}

int CHandshake::ClientAuth(IHandshakeKeys& keys, const CHandshakeClientState& state, const BYTE* serverHello,
                           size_t len, std::vector<BYTE>& clientAuth) {
    // Any message without the version-3 ServerHello magic is taken as version 1 and left to the
    // version-1 parser to reject.
    const uint32_t version =
        hsv3::HasMagic(serverHello, len, hsv3::kServerHelloMagic) ? hsv3::kVersion : CHandshakeV1::kVersion;
    // No fall-back: the answer must be in the version this client offered.
    if (version != state.version) return CRYPT_ERR_HELLO_VERSION;
    if (version == hsv3::kVersion) return CHandshakeV3::ClientAuth(keys, state.random, serverHello, len, clientAuth);
    return CHandshakeV1::ClientAuth(keys, state.random, serverHello, len, clientAuth);
}

int CHandshake::ServerAuth(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                           const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert,
                           SecureBytes& sessionKey) {
    // The version-3 path makes no session key, so the caller's key is cleared first and none from
    // an earlier call is left behind.
    if (hsv3::HasMagic(clientAuth, len, hsv3::kClientAuthMagic)) {
        sessionKey.clear();
        return CHandshakeV3::ServerAuth(keys, clientAuth, len, serverRandom, clientCert);
    }
    return CHandshakeV1::ServerAuth(keys, clientAuth, len, serverRandom, clientCert, sessionKey);
}
