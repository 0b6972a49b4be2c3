/*
 * Binds the four handshake steps to a Crypt context: each export resolves the handle to a counted
 * reference, wraps the context's container in CCryptHandshakeKeys, lets CHandshake build or check
 * the message, and writes the results with the handshake output helpers. The client side keeps
 * state between its two steps in the context: ClientHello stores it, and ClientAuth takes it out
 * and puts it back when only the size was asked or the buffer was short, so that the repeated call
 * with a buffer still finds it.
 */
#include "cryptapilib/crypt/CryptHandshake.h"

#include <vector>

#include "cryptapilib/crypt/CryptCtx.h"
#include "cryptapilib/crypt/CryptHandshakeKeys.h"
#include "cryptapilib/handshake/Handshake.h"
#include "cryptapilib/handshake/HandshakeOutput.h"
#include "include/cryptapi.h"

int CCrypt_ClientHello::L_Crypt_ClientHello(void* hProv, uint32_t flags, BYTE* hello, ULONG* helloLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    CCryptHandshakeKeys keys(*ctx.get());
    std::vector<BYTE> message;
    CHandshakeClientState state;
    // The state is built locally and stored only after the message is handed out, so a size query
    // leaves any earlier state in place.
    rc = CHandshake::ClientHello(keys, flags, message, state);
    if (rc != CRYPT_OK) return rc;
    rc = WriteHandshakeOutput(message.data(), message.size(), hello, helloLen);
    // Only a ClientHello handed out can be answered.
    if (rc == CRYPT_OK && hello != nullptr) ctx->SetHandshakeState(state);
    return rc;
}

int CCrypt_ServerHello::L_Crypt_ServerHello(void* hProv, const BYTE* clientHello, ULONG clientHelloLen,
                                            BYTE* serverHello, ULONG* serverHelloLen, BYTE* serverRandom,
                                            ULONG* serverRandomLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    CCryptHandshakeKeys keys(*ctx.get());
    std::vector<BYTE> message, random;
    // A null ClientHello is passed on with length 0, whatever length the caller gave.
    rc = CHandshake::ServerHello(keys, clientHello, clientHello ? clientHelloLen : 0, message, random);
    if (rc != CRYPT_OK) return rc;
    return WriteHandshakeOutputs(message.data(), message.size(), serverHello, serverHelloLen, random.data(),
                                 random.size(), serverRandom, serverRandomLen);
}

int CCrypt_ClientAuth::L_Crypt_ClientAuth(void* hProv, const BYTE* serverHello, ULONG serverHelloLen, BYTE* clientAuth,
                                          ULONG* clientAuthLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    CCryptHandshakeKeys keys(*ctx.get());
    const CHandshakeClientState state = ctx->TakeHandshakeState();
    std::vector<BYTE> message;
    rc = CHandshake::ClientAuth(keys, state, serverHello, serverHello ? serverHelloLen : 0, message);
    if (rc != CRYPT_OK) return rc;
    rc = WriteHandshakeOutput(message.data(), message.size(), clientAuth, clientAuthLen);
    // Every error from CHandshake, and any write failure other than a short buffer, leaves the
    // state taken, so the next ClientAuth needs a new ClientHello.
    if (clientAuth == nullptr || rc == CRYPT_ERR_BUFFER_TOO_SMALL) ctx->RestoreHandshakeState(state);
    return rc;
}

int CCrypt_ServerAuth::L_Crypt_ServerAuth(void* hProv, const BYTE* clientAuth, ULONG clientAuthLen,
                                          const BYTE* serverRandom, ULONG serverRandomLen, BYTE* clientInfo,
                                          ULONG* clientInfoLen, BYTE* sessionKey, ULONG* sessionKeyLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    CCryptHandshakeKeys keys(*ctx.get());
    // A null random gives an empty vector instead of reading serverRandomLen bytes.
    const std::vector<BYTE> random(serverRandom, serverRandom + (serverRandom ? serverRandomLen : 0));
    std::vector<BYTE> clientCert;
    SecureBytes key;
    rc = CHandshake::ServerAuth(keys, clientAuth, clientAuth ? clientAuthLen : 0, random, clientCert, key);
    if (rc != CRYPT_OK) return rc;
    // An empty key means the exchange carried none; then only the client information is written
    // and the session key output is left untouched.
    if (key.empty()) return WriteHandshakeOutput(clientCert.data(), clientCert.size(), clientInfo, clientInfoLen);
    return WriteHandshakeOutputs(clientCert.data(), clientCert.size(), clientInfo, clientInfoLen, key.data(),
                                 key.size(), sessionKey, sessionKeyLen);
}
