#pragma once
#include <cstddef>
#include <vector>

#include "cryptapilib/handshake/Asn1ClientHello.h"
#include "cryptapilib/handshake/HandshakeKeys.h"

// Version 3 of the hello-and-authentication exchange, with the binary messages of
// HandshakeV3Messages.h: the server signs the client's random, the client signs the server's,
// each sends its signing certificate, and each side trusts the other's certificate only when the
// library's CA issued it (CHandshakePeerTrust).
class CHandshakeV3 {
public:
    CHandshakeV3() = delete;

    // Draws the server random and the session ID; when the ClientHello carries a client random
    // (which must be 20 bytes), signs it and adds the server's signing certificate. Stores the
    // ServerHello and the server random.
    static int ServerHello(IHandshakeKeys& keys, const CAsn1ClientHello& hello, std::vector<BYTE>& serverHello,
                           std::vector<BYTE>& serverRandom);

    // Checks the ServerHello against the client's own random (empty when its ClientHello had
    // none; then the ServerHello must carry none and nothing is signed by the server): version 3,
    // the random echoed, the server's certificate trusted and its signature of that random. Stores
    // the ClientAuth that signs the server random.
    static int ClientAuth(IHandshakeKeys& keys, const std::vector<BYTE>& clientRandom, const BYTE* serverHello,
                          size_t len, std::vector<BYTE>& clientAuth);

    // Checks a ClientAuth: its check value, the client's certificate trusted and its signature of
    // the server random that ServerHello gave. Stores the client's certificate.
    static int ServerAuth(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                          const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert);
};
