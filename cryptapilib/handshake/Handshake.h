#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptapilib/handshake/HandshakeKeys.h"

// What a client keeps from its ClientHello until it checks the ServerHello: the version it
// offered and its random (empty when the ClientHello carried none). The ServerHello must answer
// in that version and, in both versions, carry that random back signed by the server.
struct CHandshakeClientState {
    uint32_t version = 0;  // 0: no ClientHello made
    std::vector<BYTE> random;

    void Clear() {
        version = 0;
        random.clear();
    }
};

// The four steps of the hello-and-authentication exchange and their dispatch by version. The
// steps build and check messages; the keys of the side that runs a step come through
// IHandshakeKeys. The caller keeps the client state between ClientHello and ClientAuth and the
// server random between ServerHello and ServerAuth.
class CHandshake {
public:
    CHandshake() = delete;

    // Flags: 0 version 3 without random, 1 version 3 with random, 2 version 1 without random,
    // 3 version 1 with random (versions 1 carry a session ID of 16 zero bytes). Reads the
    // signing certificate first (its code, or the parser's); other flags then give 88.
    static int ClientHello(IHandshakeKeys& keys, uint32_t flags, std::vector<BYTE>& hello,
                           CHandshakeClientState& state);

    // Answers a ClientHello in its version (1 or 3; another version gives 12; a ClientHello that
    // does not parse gives the parser's code).
    static int ServerHello(IHandshakeKeys& keys, const BYTE* hello, size_t len, std::vector<BYTE>& serverHello,
                           std::vector<BYTE>& serverRandom);

    // Answers a ServerHello: version 3 when it begins with "AUTHSERVERHELLO2", else version 1; a
    // version other than the one the state offered gives 12.
    static int ClientAuth(IHandshakeKeys& keys, const CHandshakeClientState& state, const BYTE* serverHello, size_t len,
                          std::vector<BYTE>& clientAuth);

    // Checks a ClientAuth: version 3 when it begins with "AUTHCLIENTAUTH_2", else version 1.
    // The session key is set only by a version-1 SignedAndEnvelopedData.
    static int ServerAuth(IHandshakeKeys& keys, const BYTE* clientAuth, size_t len,
                          const std::vector<BYTE>& serverRandom, std::vector<BYTE>& clientCert,
                          SecureBytes& sessionKey);
};
