#pragma once
#include <cstddef>
#include <vector>

#include "cryptapilib/handshake/Asn1ClientHello.h"
#include "cryptapilib/handshake/HandshakeKeys.h"

// Version 1 of the hello-and-authentication exchange, with PKCS#7 messages:
//  - ServerHello: a SignedData (SHA-1 with RSA, content and signing certificate embedded) whose
//    content is the TBSignedServerHello DER;
//  - ClientAuth from the client: a SignedData of the same form over the 16-byte session ID
//    followed by the 20-byte server random;
//  - ClientAuth read by the server: that SignedData, or a SignedAndEnvelopedData whose session key
//    is wrapped for the server's encryption key and whose content and encrypted digest are
//    enciphered with it in SM4-CBC.
// Every certificate a side takes from its peer must be trusted (CHandshakePeerTrust) before its
// key counts.
class CHandshakeV1 {
public:
    CHandshakeV1() = delete;

    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kCipherRsa = 1;
    static constexpr uint32_t kCipherSm4Cbc = 1026;

    // Draws the server random and the session ID, signs the TBSignedServerHello (with the client
    // random when the ClientHello has one, and the server's encryption certificate) and stores the
    // ServerHello and the server random.
    static int ServerHello(IHandshakeKeys& keys, const CAsn1ClientHello& hello, std::vector<BYTE>& serverHello,
                           std::vector<BYTE>& serverRandom);

    // Checks the ServerHello (signature, the signer's trust, version 1, the echo of clientRandom,
    // which is empty when the ClientHello had none, a 16-byte session ID and a 20-byte server
    // random) and stores the ClientAuth that signs the session ID and the server random.
    static int ClientAuth(IHandshakeKeys& keys, const std::vector<BYTE>& clientRandom, const BYTE* serverHello,
                          size_t len, std::vector<BYTE>& clientAuth);

    // Checks a ClientAuth against the server random that ServerHello gave: the client's signature
    // over the session ID and that random, and the client's trust. Stores the client's
    // certificate and, for a SignedAndEnvelopedData, the session key (left empty otherwise).
    static int ServerAuth(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                          const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert,
                          SecureBytes& sessionKey);

private:
    static int ServerAuthSignedData(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                                    const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert);
    static int ServerAuthEnveloped(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                                   const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert,
                                   SecureBytes& sessionKey);
};
