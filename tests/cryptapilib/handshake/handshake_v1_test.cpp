// Version 1. The library's client answers with a SignedData; a server may also send a
// SignedAndEnvelopedData, which nothing in the library writes. Each side is checked against the
// peer of handshake_peer.h: the server's ServerHello and the client's ClientAuth are taken apart,
// rebuilt byte for byte from the layout and their signatures verified with OpenSSL; the client
// reads ServerHellos the peer signs, the server reads SignedAndEnvelopedData and SignedData the
// peer makes. The library's two sides then complete the exchange with each other.
#include <gtest/gtest.h>

#include "cryptapilib/handshake/Handshake.h"
#include "handshake_peer.h"
#include "include/cryptapi.h"

using namespace hstest;

namespace {

class HandshakeV1Test : public HandshakeTest {
protected:
    int ServerAuth(const Bytes& clientAuth, const Bytes& random, Bytes* cert = nullptr, SecureBytes* key = nullptr) {
        TestKeys server(parties.server, parties.serverEnc);
        Bytes clientCert;
        SecureBytes sessionKey;
        const int rc =
            CHandshake::ServerAuth(server, clientAuth.data(), clientAuth.size(), random, clientCert, sessionKey);
        if (cert) *cert = clientCert;
        if (key) *key = sessionKey;
        return rc;
    }
    // The content a client signs for this test's server random.
    Bytes Answer() const { return Cat({sessionId, serverRandom}); }
    // A ServerHello of the peer's server for the given client random.
    Bytes PeerServerHello(const Bytes& clientRandom) const {
        return PeerSignedData(parties.server,
                              PeerTbsServerHello(serverRandom, clientRandom, sessionId, parties.serverEnc.cert));
    }

    const Bytes serverRandom = Random(20);
    const Bytes sessionId = Random(16);
};

// Runs the library's ServerHello on a version-1 ClientHello from the peer, once with a client
// random and once without. It then takes the reply apart with the peer's reader and walks the
// signed content one DER element at a time.
TEST_F(HandshakeV1Test, ServerHelloIsTheLayoutsSignedDataByteForByte) {
    for (bool withRandom : {true, false}) {
        SCOPED_TRACE(withRandom);
        TestKeys server(parties.server, parties.serverEnc);
        const Bytes clientRandom = withRandom ? PeerClientRandom() : Bytes();
        const Bytes hello = PeerClientHello(1, parties.client, clientRandom, Bytes(16, 0));
        Bytes m, random;
        // On success, random holds the server random that was just generated. The checks below use
        // it to find that value inside the signed content and to rebuild the content from it.
        ASSERT_EQ(0, CHandshake::ServerHello(server, hello.data(), hello.size(), m, random));

        const OpenedSignedData o = PeerOpenSignedData(m);
        EXPECT_EQ(parties.server.cert, o.cert);
        // The SignedData carries the server's signing certificate and is verified with it. The
        // encryption certificate is different: it only appears inside the signed content.
        EXPECT_TRUE(VerifySha1(parties.server.cert, o.content, o.signature));
        // The walk expects this shape: an outer SEQUENCE (0x30) holding an INTEGER (0x02), then an
        // OCTET STRING (0x04) with the server random, then [0] (0xA0) only when a client random
        // was sent, then [1] (0xA1) wrapping the session ID as an OCTET STRING.
        DerWalk top(o.content);
        DerWalk tbs(top.Expect(0x30).content);
        tbs.Expect(0x02);
        EXPECT_EQ(random, tbs.Expect(0x04).content);
        if (withRandom) tbs.Expect(0xA0);
        DerWalk sid(tbs.Expect(0xA1).content);
        const Bytes sessionIdOfServer = sid.Expect(0x04).content;
        ASSERT_EQ(16u, sessionIdOfServer.size());
        // All 16 bytes of the session ID must be nonzero: std::find for 0 must reach the end.
        EXPECT_EQ(sessionIdOfServer.end(), std::find(sessionIdOfServer.begin(), sessionIdOfServer.end(), 0));
        // Both the TBS content and the whole SignedData are rebuilt by the peer from the parsed
        // pieces and the parsed signature. A difference in element order, lengths or encoding
        // therefore fails here even when the signature verifies.
        EXPECT_EQ(PeerTbsServerHello(random, clientRandom, sessionIdOfServer, parties.serverEnc.cert), o.content);
        EXPECT_EQ(PeerSignedData(parties.server, o.content, o.signature), m);
    }
}

// Run for both version-1 flags. Whatever random the client put in state is handed to the peer's
// server to echo, so each ServerHello answers this exact ClientHello.
TEST_F(HandshakeV1Test, ClientAnswersThePeersServerHelloWithTheLayoutsSignedData) {
    for (uint32_t flags : {CRYPT_HELLO_V1, CRYPT_HELLO_V1_RANDOM}) {
        SCOPED_TRACE(flags);
        TestKeys client(parties.client, parties.clientEnc);
        CHandshakeClientState state;
        Bytes hello, clientAuth;
        ASSERT_EQ(0, CHandshake::ClientHello(client, flags, hello, state));
        const Bytes serverHello = PeerServerHello(state.random);
        ASSERT_EQ(0, CHandshake::ClientAuth(client, state, serverHello.data(), serverHello.size(), clientAuth));

        const OpenedSignedData o = PeerOpenSignedData(clientAuth);
        // The client signs the session ID followed by the server random. That ties its answer to
        // this server's hello and to nothing else.
        EXPECT_EQ(Answer(), o.content);
        EXPECT_TRUE(VerifySha1(parties.client.cert, o.content, o.signature));
        // The peer rebuilds the SignedData with the same signature, and the result must equal the
        // client's output byte for byte.
        EXPECT_EQ(PeerSignedData(parties.client, Answer(), o.signature), clientAuth);
    }
}

TEST_F(HandshakeV1Test, ClientRefusesServerHellosThatDoNotAnswerIt) {
    TestKeys client(parties.client, parties.clientEnc);
    CHandshakeClientState state;
    Bytes hello;
    ASSERT_EQ(0, CHandshake::ClientHello(client, CRYPT_HELLO_V1_RANDOM, hello, state));
    const Bytes& mine = state.random;
    // This TBS is built once and reused by the certificate cases, so the only thing that changes
    // between them is the signer or the certificate.
    const Bytes tbs = PeerTbsServerHello(serverRandom, mine, sessionId, parties.serverEnc.cert);

    Bytes contentChanged = PeerServerHello(mine);
    // Locates the server random inside the encoded ServerHello and flips the low bit of its first
    // byte. The signature is left as it was, so the message still parses and the client must
    // report kBadSignature rather than a parse error.
    const size_t at =
        size_t(std::search(contentChanged.begin(), contentChanged.end(), serverRandom.begin(), serverRandom.end()) -
               contentChanged.begin());
    contentChanged[at] ^= 0x01;
    const Bytes noCert;
    struct Case {
        const char* name;
        Bytes serverHello;
        int rc;
    };
    // A valid signature is not enough. An echo of another client's random, or no echo at all,
    // gives CRYPT_ERR_MALFORMED. A 17-byte session ID or a 200-byte server random also gives
    // CRYPT_ERR_MALFORMED. A TBS version of 2, or a whole version-3 message, gives
    // CRYPT_ERR_HELLO_VERSION.
    const Case cases[] = {
        {"content changed after signing", contentChanged, kBadSignature},
        {"no certificate", PeerSignedData(parties.server, tbs, {}, &noCert), CRYPT_ERR_MALFORMED},
        {"signer is not the certificate's", PeerSignedData(parties.server, tbs, {}, &parties.client.cert),
         CRYPT_ERR_SIGNER_MISMATCH},
        {"foreign certificate", PeerSignedData(parties.foreign, tbs), CRYPT_ERR_PEER_NOT_TRUSTED},
        {"replayed: answers another ClientHello", PeerServerHello(PeerClientRandom()), CRYPT_ERR_MALFORMED},
        {"no client random echoed", PeerServerHello({}), CRYPT_ERR_MALFORMED},
        {"session ID of 17 bytes",
         PeerSignedData(parties.server, PeerTbsServerHello(serverRandom, mine, Random(17), parties.serverEnc.cert)),
         CRYPT_ERR_MALFORMED},
        {"server random of 200 bytes",
         PeerSignedData(parties.server, PeerTbsServerHello(Random(200), mine, sessionId, parties.serverEnc.cert)),
         CRYPT_ERR_MALFORMED},
        {"TBSignedServerHello of version 2",
         PeerSignedData(parties.server, PeerTbsServerHello(serverRandom, mine, sessionId, parties.serverEnc.cert, 2)),
         CRYPT_ERR_HELLO_VERSION},
        {"a version-3 ServerHello", PeerServerHello3(&parties.server, mine, serverRandom, sessionId),
         CRYPT_ERR_HELLO_VERSION},
    };
    // Every case runs against the same client state. A refusal that changed the state would change
    // the return codes of the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes clientAuth;
        EXPECT_EQ(c.rc, CHandshake::ClientAuth(client, state, c.serverHello.data(), c.serverHello.size(), clientAuth));
        // Every refusal must also leave the output empty, so no partial ClientAuth is ever
        // returned.
        EXPECT_TRUE(clientAuth.empty());
    }
    // Ten bytes go the version-1 way and fail in the PKCS#7 parser.
    const Bytes ten(10, 0x30);
    Bytes clientAuth;
    // Ten 0x30 bytes do not start like a version-3 message. The rc is checked only for being a
    // failure other than CRYPT_ERR_HELLO_VERSION; the parser's exact code is not pinned.
    const int rc = CHandshake::ClientAuth(client, state, ten.data(), ten.size(), clientAuth);
    EXPECT_NE(0, rc);
    EXPECT_NE(CRYPT_ERR_HELLO_VERSION, rc);
    // signed_ records the signatures made with the client's keys. It is still empty after every
    // refusal above, which shows the client checks a ServerHello before it signs anything.
    EXPECT_TRUE(client.signed_.empty()) << "the client signed for a refused ServerHello";
}

// The peer encrypts Answer() under a 16-byte key and IV of its own choosing and wraps the key for
// the server's encryption certificate. The session key the server returns must equal that content
// key.
TEST_F(HandshakeV1Test, ServerOpensThePeersSignedAndEnvelopedData) {
    const Bytes key = Random(16), iv = Random(16);
    const Bytes m = PeerSignedAndEnveloped(parties.client, parties.serverEnc.cert, Answer(), key, iv);
    Bytes cert;
    SecureBytes sessionKey;
    ASSERT_EQ(0, ServerAuth(m, serverRandom, &cert, &sessionKey));
    EXPECT_EQ(parties.client.cert, cert);
    // SecureBytes is copied into Bytes so the two can be compared with EXPECT_EQ.
    EXPECT_EQ(key, Bytes(sessionKey.data(), sessionKey.data() + sessionKey.size()));
}

TEST_F(HandshakeV1Test, ServerRefusesSignedAndEnvelopedDataThatDoesNotAnswerIt) {
    const Bytes key = Random(16), iv = Random(16);
    const Bytes good = PeerSignedAndEnveloped(parties.client, parties.serverEnc.cert, Answer(), key, iv);
    // The first ciphertext byte of the content: its first block deciphers to other bytes.
    const Bytes encrypted = Sm4Cbc(key, iv, true, Answer(), true);
    Bytes contentChanged = good;
    // Encrypting the same content under the same key and IV reproduces the ciphertext inside good,
    // so std::search can find it. If it were absent, at would equal good.size(), and the ASSERT_LT
    // stops the test before the write.
    const size_t at = size_t(std::search(good.begin(), good.end(), encrypted.begin(), encrypted.end()) - good.begin());
    ASSERT_LT(at, good.size());
    // In CBC, flipping one ciphertext bit garbles the whole first deciphered block. The signed
    // content then no longer matches and the server reports kBadSignature.
    contentChanged[at] ^= 0x01;
    // 128 random bytes stand in for the wrapped key.
    const Bytes badWrap = Random(128);
    struct Case {
        const char* name;
        Bytes clientAuth;
        int rc;
    };
    // A replay is a well-formed message that signs a different server random; it is refused as
    // CRYPT_ERR_MALFORMED, not as a bad signature. Wrong unwrapping fails the same way, whether
    // the key was wrapped for the client's encryption certificate or replaced by random bytes, and
    // so does a 33-byte IV.
    const Case cases[] = {
        {"content changed", contentChanged, kBadSignature},
        {"replayed: signs another server random",
         PeerSignedAndEnveloped(parties.client, parties.serverEnc.cert, Cat({sessionId, Random(20)}), key, iv),
         CRYPT_ERR_MALFORMED},
        {"foreign signer", PeerSignedAndEnveloped(parties.foreign, parties.serverEnc.cert, Answer(), key, iv),
         CRYPT_ERR_PEER_NOT_TRUSTED},
        // A key that does not unwrap answers as a message that does not decipher.
        {"key that does not unwrap",
         PeerSignedAndEnveloped(parties.client, parties.serverEnc.cert, Answer(), key, iv, &badWrap),
         CRYPT_ERR_MALFORMED},
        {"key wrapped for another server",
         PeerSignedAndEnveloped(parties.client, parties.clientEnc.cert, Answer(), key, iv), CRYPT_ERR_MALFORMED},
        {"IV of 33 bytes", PeerSignedAndEnveloped(parties.client, parties.serverEnc.cert, Answer(), key, Random(33)),
         CRYPT_ERR_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes cert;
        SecureBytes sessionKey;
        // ServerAuth copies both outputs whatever rc it returns. Checking them for emptiness
        // therefore shows that a refusal leaves neither a certificate nor a session key.
        EXPECT_EQ(c.rc, ServerAuth(c.clientAuth, serverRandom, &cert, &sessionKey));
        EXPECT_TRUE(cert.empty());
        EXPECT_TRUE(sessionKey.empty());
    }
}

// A plain SignedData carries no key, so the server returns the client's certificate with an empty
// session key. The same message checked against another 20-byte random is refused, and so are
// signers that are foreign or expired.
TEST_F(HandshakeV1Test, ServerAcceptsTheClientsSignedDataForItsOwnRandomOnly) {
    const Bytes m = PeerSignedData(parties.client, Answer());
    Bytes cert;
    SecureBytes key;
    ASSERT_EQ(0, ServerAuth(m, serverRandom, &cert, &key));
    EXPECT_EQ(parties.client.cert, cert);
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(CRYPT_ERR_MALFORMED, ServerAuth(m, Random(20)));
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, ServerAuth(PeerSignedData(parties.foreign, Answer()), serverRandom));
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, ServerAuth(PeerSignedData(parties.expired, Answer()), serverRandom));
}

// The library's client and server run all four steps against each other for both version-1 flags.
// For the flag without random, the state and the hello pass through unchanged.
TEST_F(HandshakeV1Test, LibraryClientAndServerCompleteTheExchange) {
    for (uint32_t flags : {CRYPT_HELLO_V1, CRYPT_HELLO_V1_RANDOM}) {
        SCOPED_TRACE(flags);
        TestKeys clientKeys(parties.client, parties.clientEnc), serverKeys(parties.server, parties.serverEnc);
        CHandshakeClientState state;
        Bytes hello, serverHello, random, clientAuth, clientCert;
        ASSERT_EQ(0, CHandshake::ClientHello(clientKeys, flags, hello, state));
        ASSERT_EQ(0, CHandshake::ServerHello(serverKeys, hello.data(), hello.size(), serverHello, random));
        ASSERT_EQ(0, CHandshake::ClientAuth(clientKeys, state, serverHello.data(), serverHello.size(), clientAuth));
        SecureBytes sessionKey;
        ASSERT_EQ(0, CHandshake::ServerAuth(serverKeys, clientAuth.data(), clientAuth.size(), random, clientCert,
                                            sessionKey));
        EXPECT_EQ(parties.client.cert, clientCert);
        // The same answer against a later exchange's random is a replay.
        EXPECT_EQ(CRYPT_ERR_MALFORMED, ServerAuth(clientAuth, Random(20)));
    }
}

}  // namespace
