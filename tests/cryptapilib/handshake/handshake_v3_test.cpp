// Version 3: each side of the library against the peer of handshake_peer.h, then against each
// other.
#include <gtest/gtest.h>

#include "../crypt/sntp_responder.h"
#include "cryptapilib/handshake/ClientAuthCertFields.h"
#include "cryptapilib/handshake/Handshake.h"
#include "cryptapilib/handshake/HandshakeV3Messages.h"
#include "handshake_peer.h"
#include "include/cryptapi.h"

using namespace hstest;

namespace {

// Version-3 fixture. Its ServerAuth wrapper expects an empty session key on every call, successful
// or not. The Client struct keeps keys, state and hello together, so one client can go through
// ClientHello and then several ClientAuth attempts.
class HandshakeV3Test : public HandshakeTest {
protected:
    // The library's client after a ClientHello with or without random.
    struct Client {
        // Client is built as Client{TestKeys(...)}, so state and hello start default-constructed
        // until MakeClient fills them.
        TestKeys keys;
        CHandshakeClientState state;
        Bytes hello;
    };
    void MakeClient(Client& c, bool random) {
        // Only the two version-3 flags are used, chosen by whether the client sends a random.
        const uint32_t flags = random ? CRYPT_HELLO_V3_RANDOM : CRYPT_HELLO_V3;
        ASSERT_EQ(0, CHandshake::ClientHello(c.keys, flags, c.hello, c.state));
    }
    int ClientAuth(Client& c, const Bytes& serverHello, Bytes& clientAuth) {
        return CHandshake::ClientAuth(c.keys, c.state, serverHello.data(), serverHello.size(), clientAuth);
    }
    int ServerAuth(const Bytes& clientAuth, const Bytes& serverRandom, Bytes* clientCert = nullptr) {
        TestKeys keys(parties.server, parties.serverEnc);
        Bytes cert;
        SecureBytes sessionKey;
        const int rc =
            CHandshake::ServerAuth(keys, clientAuth.data(), clientAuth.size(), serverRandom, cert, sessionKey);
        // This is an EXPECT and not a return value, so it checks every ServerAuth in this file,
        // refusals included.
        EXPECT_TRUE(sessionKey.empty());
        if (clientCert) *clientCert = cert;
        return rc;
    }
    // A ClientAuth of the peer with its check value made again after a change.
    static void Recheck(Bytes& m) {
        // The check value is recomputed over the changed message and written back from offset 36.
        // A deliberate change elsewhere then passes the check and reaches the later length,
        // signature and trust checks.
        const Bytes check = Md5Check(m);
        std::copy(check.begin(), check.end(), m.begin() + 36);
    }

    // Twenty bytes of server random and a 16-byte session ID are fixed per test, so the peer's
    // messages and the library's checks agree on them.
    const Bytes serverRandom = Random(20);
    const Bytes sessionId = Random(16);
};

TEST_F(HandshakeV3Test, ServerAnswersThePeersClientHelloAndAcceptsItsClientAuth) {
    TestKeys server(parties.server, parties.serverEnc);
    const Bytes clientRandom = PeerClientRandom();
    const Bytes hello = PeerClientHello(3, parties.client, clientRandom, {});
    Bytes m, random;
    ASSERT_EQ(0, CHandshake::ServerHello(server, hello.data(), hello.size(), m, random));

    // The layout, field by field, as the peer reads it.
    const size_t b = ReadLe16(m, 26), c = ReadLe16(m, 28);
    ASSERT_EQ(32 + 36 + 20 + b + c, m.size());
    EXPECT_EQ(Str("AUTHSERVERHELLO2"), Bytes(m.begin(), m.begin() + 16));
    EXPECT_EQ(3u, ReadLe16(m, 16));
    // The field at 18 holds 36, the fixed server random plus session ID. The field at 24 holds the
    // echoed client random's length, which is 20 here.
    EXPECT_EQ(36u, ReadLe16(m, 18));
    EXPECT_EQ(6u, ReadLe32(m, 20));
    EXPECT_EQ(20u, ReadLe16(m, 24));
    EXPECT_EQ(36 + 20 + b + c, ReadLe16(m, 30));
    EXPECT_EQ(random, Bytes(m.begin() + 32, m.begin() + 52));
    const Bytes sid(m.begin() + 52, m.begin() + 68);
    EXPECT_EQ(sid.end(), std::find(sid.begin(), sid.end(), 0));
    // Neither the session ID nor the server random may contain a zero byte.
    EXPECT_EQ(random.end(), std::find(random.begin(), random.end(), 0));
    EXPECT_EQ(clientRandom, Bytes(m.begin() + 68, m.begin() + 88));
    const Bytes signature(m.begin() + 88, m.begin() + 88 + long(b));
    // The server's signature covers only the client's random, not the server's own fields.
    EXPECT_TRUE(VerifySha1(parties.server.cert, clientRandom, signature));
    EXPECT_EQ(parties.server.cert, Bytes(m.begin() + 88 + long(b), m.end()));

    // The peer's ClientAuth signs the server random the library just produced, so the library's
    // server accepts it and returns the client's certificate.
    const Bytes clientAuth = PeerClientAuth3(parties.client, random, sid, random);
    Bytes clientCert;
    EXPECT_EQ(0, ServerAuth(clientAuth, random, &clientCert));
    EXPECT_EQ(parties.client.cert, clientCert);
}

// With no client random, the random, signature and certificate lengths at 24, 26 and 28 are all 0.
// The field at 30 is 36, so the message is 32 + 36 = 68 bytes, and the server's keys make no
// signature.
TEST_F(HandshakeV3Test, ServerHelloWithoutClientRandomIsSixtyEightBytesAndSignsNothing) {
    TestKeys server(parties.server, parties.serverEnc);
    const Bytes hello = PeerClientHello(3, parties.client, {}, {});
    Bytes m, random;
    ASSERT_EQ(0, CHandshake::ServerHello(server, hello.data(), hello.size(), m, random));
    ASSERT_EQ(68u, m.size());
    EXPECT_EQ(Cat({Le16(0), Le16(0), Le16(0), Le16(36)}), Bytes(m.begin() + 24, m.begin() + 32));
    EXPECT_TRUE(server.signed_.empty());
}

TEST_F(HandshakeV3Test, ServerSignsOnlyAClientRandomOfTwentyBytes) {
    TestKeys server(parties.server, parties.serverEnc);
    // Client randoms of 19, 21 and 200 bytes are all refused as malformed. The signed_ check after
    // the loop shows none of them was signed.
    for (size_t n : {19, 21, 200}) {
        const Bytes hello = PeerClientHello(3, parties.client, Random(n), {});
        Bytes m, random;
        EXPECT_EQ(CRYPT_ERR_MALFORMED, CHandshake::ServerHello(server, hello.data(), hello.size(), m, random));
    }
    EXPECT_TRUE(server.signed_.empty());
}

TEST_F(HandshakeV3Test, ClientAnswersThePeersServerHello) {
    for (bool withRandom : {true, false}) {
        SCOPED_TRACE(withRandom);
        Client client{TestKeys(parties.client, parties.clientEnc)};
        MakeClient(client, withRandom);
        const Bytes serverHello =
            PeerServerHello3(withRandom ? &parties.server : nullptr, client.state.random, serverRandom, sessionId);
        Bytes clientAuth;
        ASSERT_EQ(0, ClientAuth(client, serverHello, clientAuth));
        // The peer checks the library's ClientAuth against the same server random and session ID.
        PeerCheckClientAuth3(clientAuth, parties.client, serverRandom, sessionId);
    }
}

TEST_F(HandshakeV3Test, ClientAuthPlacesTheValidityDates) {
    crypttest::CertSpec spec;
    spec.notBefore = "150301083000Z";
    spec.notAfter = "491231235959Z";
    // A party whose certificate has the given dates, issued by the fixture's CA.
    const Party dated = MakeParty("dated", parties.caKey.get(), spec);
    CClientAuth3 message;
    message.serverRandom = serverRandom;
    message.sessionId = sessionId;
    message.signature = SignSha1(dated, serverRandom);
    message.cert = dated.cert;
    Bytes m;
    ASSERT_EQ(0, message.Build(m));
    // Offsets 50 to 65 hold two 8-byte dates, each a little-endian year followed by month, day,
    // hour, minute, second and a zero byte. UTCTime "15" becomes 2015 = 0x07DF, giving DF 07; "49"
    // becomes 2049 = 0x0801, giving 01 08.
    EXPECT_EQ((Bytes{0xDF, 0x07, 3, 1, 8, 30, 0, 0, 0x01, 0x08, 12, 31, 23, 59, 59, 0}),
              Bytes(m.begin() + 50, m.begin() + 66));
}

TEST_F(HandshakeV3Test, CertificateWalkReadsGeneralizedTimeAndTheCenturyOfUtcTime) {
    crypttest::CertSpec spec;
    spec.notBefore = "990301083000Z";   // 1999 by the UTCTime century rule
    spec.notAfter = "20600102030405Z";  // GeneralizedTime
    const Party p = MakeParty("dates", parties.caKey.get(), spec);
    CClientAuthCertFields fields;
    // Walk parses the DER certificate into its fields. Years before 50 in UTCTime fall in 20xx and
    // years from 50 on fall in 19xx, so "99" gives 1999, while GeneralizedTime carries its
    // four-digit year as is.
    ASSERT_EQ(0, fields.Walk(p.cert.data(), p.cert.size()));
    EXPECT_EQ(1999, fields.notBefore.year);
    EXPECT_EQ(2060, fields.notAfter.year);
    EXPECT_EQ(5, fields.notAfter.second);
}

TEST_F(HandshakeV3Test, ServerChecksEveryByteAndTheSignatureDecides) {
    const Bytes good = PeerClientAuth3(parties.client, serverRandom, sessionId, serverRandom);
    ASSERT_EQ(0, ServerAuth(good, serverRandom));
    // Each byte of a valid ClientAuth is flipped in turn, except the check value at 36 to 39. The
    // check value is left stale, so every flip from byte 16 on must give CRYPT_ERR_MALFORMED,
    // including flips inside the signature and the certificate.
    for (size_t i = 0; i < good.size(); ++i) {
        if (i >= 36 && i < 40) continue;
        Bytes m = good;
        m[i] ^= 0x01;
        // A changed magic text sends the message the version-1 way, whose parser refuses it.
        if (i < 16)
            ASSERT_NE(0, ServerAuth(m, serverRandom)) << "byte " << i;
        else
            ASSERT_EQ(CRYPT_ERR_MALFORMED, ServerAuth(m, serverRandom)) << "byte " << i;
    }

    // A changed signature or certificate with the check value made again is refused all the same.
    Bytes badSignature = good;
    // The signature begins at 86 plus the lengths at 18, 20 and 22, which sum to 20 in this
    // message. Index 86 + 20 + 5 = 111 is therefore the signature's sixth byte.
    badSignature[86 + 20 + 5] ^= 0x01;
    Recheck(badSignature);
    EXPECT_EQ(kBadSignature, ServerAuth(badSignature, serverRandom));
    Bytes badCert = good;
    badCert[good.size() - 17 - 10] ^= 0x01;  // inside the certificate's signature value
    Recheck(badCert);
    // Once the check value is rebuilt, the changed certificate signature no longer verifies
    // against the CA, so the client's certificate is not trusted.
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, ServerAuth(badCert, serverRandom));
}

TEST_F(HandshakeV3Test, ServerRefusesReplayForeignAndExpiredClients) {
    // Signed for another server random: a replayed ClientAuth.
    const Bytes replayed = PeerClientAuth3(parties.client, serverRandom, sessionId, Random(20));
    // A version-3 ClientAuth signs the server random. A different random therefore shows up as a
    // signature failure, where version 1 answers with CRYPT_ERR_MALFORMED.
    EXPECT_EQ(kBadSignature, ServerAuth(replayed, serverRandom));
    const Bytes old = PeerClientAuth3(parties.client, serverRandom, sessionId, serverRandom);
    // A well-signed old message checked against a fresh server random fails the same way.
    EXPECT_EQ(kBadSignature, ServerAuth(old, Random(20)));
    // Well signed, but by certificates the CA did not issue or that are no longer valid.
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED,
              ServerAuth(PeerClientAuth3(parties.foreign, serverRandom, sessionId, serverRandom), serverRandom));
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED,
              ServerAuth(PeerClientAuth3(parties.expired, serverRandom, sessionId, serverRandom), serverRandom));
}

// Each side reads its peer's validity at the certificate status's time: a time server answering
// inside the expired peer's validity, or one that is not synchronised, does not make it valid.
TEST_F(HandshakeV3Test, TimeServerDoesNotBringAnExpiredPeerBack) {
    using crypttest::SntpResponder;
    SntpResponder in2005(SntpResponder::Behaviour::Answer, 1117584000);  // 2005-06-01
    SntpResponder unsynchronised(SntpResponder::Behaviour::Unsynchronised, 1117584000);
    // The library's time server is pointed at the loopback address; the port is switched to each
    // responder in the loop.
    CSettings::Set("crypt.time_server", "127.0.0.1");
    for (const SntpResponder* server : {&in2005, &unsynchronised}) {
        CSettings::Set("crypt.time_server_port", std::to_string(server->Port()));
        // Each round asks the server side to accept the expired party, then asks the client side
        // to accept a ServerHello signed by it. Both must refuse.
        EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED,
                  ServerAuth(PeerClientAuth3(parties.expired, serverRandom, sessionId, serverRandom), serverRandom));
        Client client{TestKeys(parties.client, parties.clientEnc)};
        MakeClient(client, true);
        Bytes clientAuth;
        EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED,
                  ClientAuth(client, PeerServerHello3(&parties.expired, client.state.random, serverRandom, sessionId),
                             clientAuth));
    }
    // Two requests per responder show that both sides consulted the time server once per round,
    // yet still refused the expired certificate.
    EXPECT_EQ(2, in2005.Requests());
    EXPECT_EQ(2, unsynchronised.Requests());
}

TEST_F(HandshakeV3Test, ClientAuthLengthsAreBoundedByTheMessage) {
    const Bytes good = PeerClientAuth3(parties.client, serverRandom, sessionId, serverRandom);
    struct Case {
        const char* name;
        size_t at;
        size_t value;
    };
    // 0xFFFF + 1 wraps to 0 in 16 bits: a summing in 16 bits would place the signature at 86.
    const Case cases[] = {{"lengths at 18 and 20 summing past 16 bits", 18, 0xFFFF},
                          {"signature longer than the message", 32, 0xFFFF},
                          {"certificate longer than the message", 34, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = good;
        const Bytes v = Le16(c.value);
        std::copy(v.begin(), v.end(), m.begin() + long(c.at));
        if (c.at == 18) {
            const Bytes one = Le16(1);
            std::copy(one.begin(), one.end(), m.begin() + 20);
            const Bytes zero = Le16(0);
            std::copy(zero.begin(), zero.end(), m.begin() + 22);  // 0xFFFF + 1 + 0
        }
        Recheck(m);
        EXPECT_EQ(CRYPT_ERR_MALFORMED, ServerAuth(m, serverRandom));
    }
    // A message of 85 bytes ends one byte before offset 86, where the variable fields start.
    Bytes shortMessage(good.begin(), good.begin() + 85);
    EXPECT_EQ(CRYPT_ERR_MALFORMED, ServerAuth(shortMessage, serverRandom));
}

TEST_F(HandshakeV3Test, ClientRefusesServerHellosThatDoNotAnswerIt) {
    Client client{TestKeys(parties.client, parties.clientEnc)};
    MakeClient(client, true);
    const Bytes& mine = client.state.random;
    const Bytes good = PeerServerHello3(&parties.server, mine, serverRandom, sessionId);
    Bytes out;
    // One successful ClientAuth comes first. The refusals below then count signatures relative to
    // it instead of expecting none at all.
    ASSERT_EQ(0, ClientAuth(client, good, out));

    struct Case {
        const char* name;
        Bytes serverHello;
        int rc;
    };
    Bytes echoChanged = good;
    // Offset 68 is the first byte of the echoed client random.
    echoChanged[68] ^= 0x01;
    Bytes signatureChanged = good;
    // Offset 88 + 3 is inside the server's signature.
    signatureChanged[88 + 3] ^= 0x01;
    Bytes certChanged = good;
    certChanged[good.size() - 10] ^= 0x01;
    Bytes versionOne = good;
    versionOne[16] = 1;
    // The fields at 24, 26 and 28 are the client random, signature and certificate lengths. 0xFFFF
    // + 1 + 0 wraps to 0 in 16 bits, which would make the 68-byte fixed part look complete.
    Bytes wrapped = good;  // a = 0xFFFF, b = 1: 0 when summed in 16 bits
    const Bytes a = Le16(0xFFFF), b = Le16(1), c = Le16(0);
    std::copy(a.begin(), a.end(), wrapped.begin() + 24);
    std::copy(b.begin(), b.end(), wrapped.begin() + 26);
    std::copy(c.begin(), c.end(), wrapped.begin() + 28);
    // The length cases include a cut to 60 bytes, shorter than the 68-byte fixed part. Ten 0x30
    // bytes give CRYPT_ERR_HELLO_VERSION here, because this client expects version 3.
    const Case cases[] = {
        {"echoed random changed", echoChanged, CRYPT_ERR_MALFORMED},
        {"signature changed", signatureChanged, kBadSignature},
        {"certificate changed", certChanged, CRYPT_ERR_PEER_NOT_TRUSTED},
        {"replayed: answers another ClientHello",
         PeerServerHello3(&parties.server, PeerClientRandom(), serverRandom, sessionId), CRYPT_ERR_MALFORMED},
        {"signature of another random",
         [&] {
             // The server's valid signature over another random is written over the real one. The
             // length is unchanged because the same key signs, so only the signature check can
             // refuse it.
             Bytes m = PeerServerHello3(&parties.server, mine, serverRandom, sessionId);
             const Bytes other = SignSha1(parties.server, PeerClientRandom());
             std::copy(other.begin(), other.end(), m.begin() + 88);
             return m;
         }(),
         kBadSignature},
        {"no random, no signature", PeerServerHello3(nullptr, {}, serverRandom, sessionId), CRYPT_ERR_MALFORMED},
        {"foreign certificate", PeerServerHello3(&parties.foreign, mine, serverRandom, sessionId),
         CRYPT_ERR_PEER_NOT_TRUSTED},
        {"expired certificate", PeerServerHello3(&parties.expired, mine, serverRandom, sessionId),
         CRYPT_ERR_PEER_NOT_TRUSTED},
        {"version field 1", versionOne, CRYPT_ERR_HELLO_VERSION},
        {"lengths that wrap in 16 bits", wrapped, CRYPT_ERR_MALFORMED},
        {"60 bytes", Bytes(good.begin(), good.begin() + 60), CRYPT_ERR_MALFORMED},
        {"a version-1 message", Bytes(10, 0x30), CRYPT_ERR_HELLO_VERSION},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The signature count is taken before each case, so any signing done for a refused
        // ServerHello shows up as a difference.
        const size_t signaturesBefore = client.keys.signed_.size();
        Bytes clientAuth;
        EXPECT_EQ(k.rc, ClientAuth(client, k.serverHello, clientAuth));
        EXPECT_TRUE(clientAuth.empty());
        EXPECT_EQ(signaturesBefore, client.keys.signed_.size()) << "the client signed for a refused ServerHello";
    }
}

// A client that sent no random refuses a ServerHello that echoes one: the presence of the echo
// must match the ClientHello.
TEST_F(HandshakeV3Test, ClientWithoutRandomRefusesAnEchoedRandom) {
    Client client{TestKeys(parties.client, parties.clientEnc)};
    MakeClient(client, false);
    const Bytes serverHello = PeerServerHello3(&parties.server, PeerClientRandom(), serverRandom, sessionId);
    Bytes clientAuth;
    EXPECT_EQ(CRYPT_ERR_MALFORMED, ClientAuth(client, serverHello, clientAuth));
}

// The library's client and server complete the exchange with each other for both version-3 flags.
TEST_F(HandshakeV3Test, LibraryClientAndServerCompleteTheExchange) {
    for (uint32_t flags : {CRYPT_HELLO_V3, CRYPT_HELLO_V3_RANDOM}) {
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
    }
}

}  // namespace
