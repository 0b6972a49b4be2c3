#pragma once
#include <cstdint>

#include "util/base_types.h"

// The four steps of the hello-and-authentication exchange on a Crypt context: the context's
// container is the side's key, the messages are those of CHandshake. Outputs follow the
// exchange's rule (null buffer: size only; short: 8 with the size; two outputs each by the rule).

class CCrypt_ClientHello {
public:
    CCrypt_ClientHello() = delete;
    // Makes the ClientHello and keeps, in the context, the version and random it offers for the
    // ClientAuth that answers the server.
    static int L_Crypt_ClientHello(void* hProv, uint32_t flags, BYTE* hello, ULONG* helloLen);
};

class CCrypt_ServerHello {
public:
    CCrypt_ServerHello() = delete;
    static int L_Crypt_ServerHello(void* hProv, const BYTE* clientHello, ULONG clientHelloLen, BYTE* serverHello,
                                   ULONG* serverHelloLen, BYTE* serverRandom, ULONG* serverRandomLen);
};

class CCrypt_ClientAuth {
public:
    CCrypt_ClientAuth() = delete;
    // Answers the ServerHello to the context's last ClientHello. The ClientHello's state is used
    // up by the answer (or by a refusal); a call that only asks for the size keeps it.
    static int L_Crypt_ClientAuth(void* hProv, const BYTE* serverHello, ULONG serverHelloLen, BYTE* clientAuth,
                                  ULONG* clientAuthLen);
};

class CCrypt_ServerAuth {
public:
    CCrypt_ServerAuth() = delete;
    // The client's certificate to the client information; the session key only when the
    // exchange carried one (a version-1 SignedAndEnvelopedData), else that output is left alone.
    static int L_Crypt_ServerAuth(void* hProv, const BYTE* clientAuth, ULONG clientAuthLen, const BYTE* serverRandom,
                                  ULONG serverRandomLen, BYTE* clientInfo, ULONG* clientInfoLen, BYTE* sessionKey,
                                  ULONG* sessionKeyLen);
};
