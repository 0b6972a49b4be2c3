// The hello-and-authentication exchange through the Crypt exports, as programs that load
// libtoken-lib.so meet it: contexts on a container of an emulated Mass2 key and on a .PFX token,
// both versions end to end between two contexts and each side against the OpenSSL peer of the
// tests (handshake_peer_messages.h), and the messages a side must refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cryptapilib/handshake/handshake_peer_messages.h"
#include "cryptapilib/program/CryptProgramSupport.h"

using namespace cryptprogram;
using namespace hstest;

namespace {

// The settings of the run: the test CA is the trusted one, and no time server is asked (the
// certificates' validity is judged by the local clock).
class LocalClockOnly : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string settings = StatePath("handshake.settings");
        std::ofstream(settings) << "crypt.ca_cert=" << crypttest::TestCaPath() << "\ncrypt.time_server=\n";
        ::setenv("TOKEN_EMU_SETTINGS", settings.c_str(), 1);
    }
};
const auto* const kLocalClock = ::testing::AddGlobalTestEnvironment(new LocalClockOnly);

// The client random of a ClientHello (empty when it carries none).
Bytes RandomOf(const Bytes& hello) {
    DerWalk top(hello);
    DerWalk body(top.Expect(0x30).content);
    Der d;
    while (body.Next(d))
        if (d.tag == 0xA0) return DerWalk(d.content).Expect(0x04).content;
    return {};
}

class CryptHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        card = MakeMass2Token("sg3");
        pfx = MakePfxToken("server.pfx");
        ASSERT_FALSE(card.path.empty() || pfx.path.empty());
        cardCtx.reset(new Context(card.path));
        pfxCtx.reset(new Context(pfx.path));
        ASSERT_EQ(0, cardCtx->rc());
        ASSERT_EQ(0, pfxCtx->rc());
        ASSERT_EQ(0, CRYPT(Crypt_Login)(cardCtx->get(), card.pin.c_str()));
        ASSERT_EQ(0, CRYPT(Crypt_Login)(pfxCtx->get(), pfx.pin.c_str()));
        ASSERT_FALSE(parties.client.cert.empty() || parties.foreign.cert.empty());
    }

    static int ClientHello(void* h, uint32_t flags, Bytes& hello) {
        return Sized([&](unsigned char* o, uint32_t* n) { return CRYPT(Crypt_ClientHello)(h, flags, o, n); }, hello);
    }
    static int ServerHello(void* h, const Bytes& hello, Bytes& serverHello, Bytes& random) {
        uint32_t n = 0, r = 0;
        int rc = CRYPT(Crypt_ServerHello)(h, hello.data(), uint32_t(hello.size()), nullptr, &n, nullptr, &r);
        if (rc != 0) return rc;
        serverHello.assign(n, 0);
        random.assign(r, 0);
        rc = CRYPT(Crypt_ServerHello)(h, hello.data(), uint32_t(hello.size()), serverHello.data(), &n, random.data(),
                                      &r);
        serverHello.resize(n);
        return rc;
    }
    static int ClientAuth(void* h, const Bytes& serverHello, Bytes& clientAuth) {
        return Sized(
            [&](unsigned char* o, uint32_t* n) {
                return CRYPT(Crypt_ClientAuth)(h, serverHello.data(), uint32_t(serverHello.size()), o, n);
            },
            clientAuth);
    }
    // The client's certificate, and the session key when the exchange carried one.
    static int ServerAuth(void* h, const Bytes& clientAuth, const Bytes& random, Bytes& cert, Bytes* key = nullptr) {
        cert.assign(4096, 0);
        Bytes room(64, 0xEE);
        uint32_t n = uint32_t(cert.size()), k = uint32_t(room.size());
        const int rc = CRYPT(Crypt_ServerAuth)(h, clientAuth.data(), uint32_t(clientAuth.size()), random.data(),
                                               uint32_t(random.size()), cert.data(), &n, room.data(), &k);
        cert.resize(rc == 0 ? n : 0);
        if (key) *key = Bytes(room.begin(), room.begin() + (k == room.size() ? 0 : k));
        return rc;
    }

    const Parties& parties = Parties::Get();
    Token card, pfx;
    std::unique_ptr<Context> cardCtx, pfxCtx;
};

// Both versions between two contexts: the card's as the client, the .PFX token's as the server.
TEST_F(CryptHandshake, BothVersionsEndToEnd) {
    for (uint32_t flags : {CRYPT_HELLO_V3, CRYPT_HELLO_V3_RANDOM, CRYPT_HELLO_V1, CRYPT_HELLO_V1_RANDOM}) {
        SCOPED_TRACE(flags);
        Bytes hello, serverHello, random, clientAuth, cert, key;
        ASSERT_EQ(0, ClientHello(cardCtx->get(), flags, hello));
        ASSERT_EQ(0, ServerHello(pfxCtx->get(), hello, serverHello, random));
        ASSERT_EQ(20u, random.size());
        ASSERT_EQ(0, ClientAuth(cardCtx->get(), serverHello, clientAuth));
        ASSERT_EQ(0, ServerAuth(pfxCtx->get(), clientAuth, random, cert, &key));
        EXPECT_EQ(card.sign.cert, cert);
        EXPECT_TRUE(key.empty());  // the library's client sends no session key
        // The answer is used up: the same ServerHello is not answered twice.
        EXPECT_NE(0, ClientAuth(cardCtx->get(), serverHello, clientAuth));
    }
    // Flags outside the table.
    Bytes hello;
    EXPECT_EQ(CRYPT_ERR_HELLO_FLAGS, ClientHello(cardCtx->get(), 4, hello));
}

// Version 3 against the peer: the library's server answers the peer's client, the library's
// client answers the peer's server.
TEST_F(CryptHandshake, Version3AgainstThePeer) {
    // The card's context as the server.
    const Bytes clientRandom = PeerClientRandom();
    Bytes serverHello, random, cert;
    ASSERT_EQ(0,
              ServerHello(cardCtx->get(), PeerClientHello(3, parties.client, clientRandom, {}), serverHello, random));
    const size_t b = ReadLe16(serverHello, 26), c = ReadLe16(serverHello, 28);
    ASSERT_EQ(88 + b + c, serverHello.size());
    EXPECT_EQ(Str("AUTHSERVERHELLO2"), Bytes(serverHello.begin(), serverHello.begin() + 16));
    EXPECT_EQ(random, Bytes(serverHello.begin() + 32, serverHello.begin() + 52));
    EXPECT_EQ(clientRandom, Bytes(serverHello.begin() + 68, serverHello.begin() + 88));
    EXPECT_TRUE(
        VerifySha1(card.sign.cert, clientRandom, Bytes(serverHello.begin() + 88, serverHello.begin() + 88 + long(b))));
    EXPECT_EQ(card.sign.cert, Bytes(serverHello.end() - long(c), serverHello.end()));
    const Bytes sid(serverHello.begin() + 52, serverHello.begin() + 68);
    ASSERT_EQ(0, ServerAuth(cardCtx->get(), PeerClientAuth3(parties.client, random, sid, random), random, cert));
    EXPECT_EQ(parties.client.cert, cert);

    // The .PFX token's context as the client.
    Bytes hello, clientAuth;
    ASSERT_EQ(0, ClientHello(pfxCtx->get(), CRYPT_HELLO_V3_RANDOM, hello));
    const Bytes serverRandom = Random(20), sessionId = Random(16);
    ASSERT_EQ(0, ClientAuth(pfxCtx->get(), PeerServerHello3(&parties.server, RandomOf(hello), serverRandom, sessionId),
                            clientAuth));
    PeerCheckClientAuth3(clientAuth, Party{nullptr, pfx.sign.cert, {}, {}, {}}, serverRandom, sessionId);
}

// Version 1 against the peer: the library's server opens the peer's SignedAndEnvelopedData with
// the card's encryption key, the library's client answers the peer's SignedData.
TEST_F(CryptHandshake, Version1AgainstThePeer) {
    const Bytes clientRandom = PeerClientRandom();
    Bytes serverHello, random, cert, key;
    ASSERT_EQ(0, ServerHello(cardCtx->get(), PeerClientHello(1, parties.client, clientRandom, Bytes(16, 0)),
                             serverHello, random));
    const OpenedSignedData o = PeerOpenSignedData(serverHello);
    EXPECT_EQ(card.sign.cert, o.cert);
    EXPECT_TRUE(VerifySha1(card.sign.cert, o.content, o.signature));
    DerWalk top(o.content);
    DerWalk tbs(top.Expect(0x30).content);
    tbs.Expect(0x02);
    EXPECT_EQ(random, tbs.Expect(0x04).content);
    EXPECT_EQ(clientRandom, DerWalk(tbs.Expect(0xA0).content).Expect(0x04).content);
    const Bytes sid = DerWalk(tbs.Expect(0xA1).content).Expect(0x04).content;
    EXPECT_EQ(card.enc.cert, DerWalk(tbs.Expect(0xA2).content).Expect(0x04).content);
    EXPECT_EQ(PeerTbsServerHello(random, clientRandom, sid, card.enc.cert), o.content);

    const Bytes sessionKey = Random(16), iv = Random(16);
    const Bytes clientAuth = PeerSignedAndEnveloped(parties.client, card.enc.cert, Cat({sid, random}), sessionKey, iv);
    ASSERT_EQ(0, ServerAuth(cardCtx->get(), clientAuth, random, cert, &key));
    EXPECT_EQ(parties.client.cert, cert);
    EXPECT_EQ(sessionKey, key);
    // Without an IV the content is deciphered without padding, so whole blocks only: the
    // 36-byte answer padded with zeros to 48 opens and its signature verifies, but it is not the
    // session ID and the server random, and is refused.
    Bytes blocks = Cat({sid, random});
    blocks.resize(48, 0);
    const Bytes whole = PeerSignedAndEnveloped(parties.client, card.enc.cert, blocks, sessionKey, {});
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(int(CRYPT_ERR_MALFORMED), ServerAuth(cardCtx->get(), whole, random, cert, &key));

    // The .PFX token's context as the client.
    Bytes hello, answer;
    ASSERT_EQ(0, ClientHello(pfxCtx->get(), CRYPT_HELLO_V1_RANDOM, hello));
    const Bytes serverRandom = Random(20), sessionId = Random(16);
    const Bytes peerHello = PeerSignedData(
        parties.server, PeerTbsServerHello(serverRandom, RandomOf(hello), sessionId, parties.serverEnc.cert));
    ASSERT_EQ(0, ClientAuth(pfxCtx->get(), peerHello, answer));
    const OpenedSignedData a = PeerOpenSignedData(answer);
    EXPECT_EQ(Cat({sessionId, serverRandom}), a.content);
    EXPECT_EQ(pfx.sign.cert, a.cert);
    EXPECT_TRUE(VerifySha1(pfx.sign.cert, a.content, a.signature));
}

// What a side refuses: a changed byte in any signed field, a certificate the CA did not issue, a
// random that belongs to another exchange.
TEST_F(CryptHandshake, ClientRefusesChangedForeignAndReplayedServerHellos) {
    void* client = pfxCtx->get();
    const Bytes serverRandom = Random(20), sessionId = Random(16);
    Bytes hello, answer;
    auto answers = [&](uint32_t flags, const auto& make) {
        EXPECT_EQ(0, ClientHello(client, flags, hello));
        return ClientAuth(client, make(RandomOf(hello)), answer);
    };

    // Version 3: the echoed random, the signature, the certificate.
    const auto v3 = [&](const Bytes& r) { return PeerServerHello3(&parties.server, r, serverRandom, sessionId); };
    ASSERT_EQ(0, answers(CRYPT_HELLO_V3_RANDOM, v3));
    const size_t signedFrom = 68, b = 128;
    for (size_t at :
         {signedFrom, signedFrom + 19, signedFrom + 20, signedFrom + 20 + b - 1, signedFrom + 20 + b + 40}) {
        SCOPED_TRACE(at);
        EXPECT_NE(0, answers(CRYPT_HELLO_V3_RANDOM, [&](const Bytes& r) {
                      Bytes m = v3(r);
                      m.at(at) ^= 0x01;
                      return m;
                  }));
    }
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, answers(CRYPT_HELLO_V3_RANDOM, [&](const Bytes& r) {
                  return PeerServerHello3(&parties.foreign, r, serverRandom, sessionId);
              }));
    // A ServerHello for the client's previous ClientHello.
    ASSERT_EQ(0, ClientHello(client, CRYPT_HELLO_V3_RANDOM, hello));
    const Bytes old = v3(RandomOf(hello));
    ASSERT_EQ(0, ClientHello(client, CRYPT_HELLO_V3_RANDOM, hello));
    EXPECT_NE(0, ClientAuth(client, old, answer));

    // Version 1: the signed content, the foreign signer, the previous random.
    const auto v1 = [&](const Party& server, const Bytes& r) {
        return PeerSignedData(server, PeerTbsServerHello(serverRandom, r, sessionId, parties.serverEnc.cert));
    };
    ASSERT_EQ(0, answers(CRYPT_HELLO_V1_RANDOM, [&](const Bytes& r) { return v1(parties.server, r); }));
    EXPECT_NE(0, answers(CRYPT_HELLO_V1_RANDOM, [&](const Bytes& r) {
                  Bytes m = v1(parties.server, r);
                  const auto at = std::search(m.begin(), m.end(), serverRandom.begin(), serverRandom.end());
                  *at ^= 0x01;
                  return m;
              }));
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED,
              answers(CRYPT_HELLO_V1_RANDOM, [&](const Bytes& r) { return v1(parties.foreign, r); }));
    ASSERT_EQ(0, ClientHello(client, CRYPT_HELLO_V1_RANDOM, hello));
    const Bytes oldV1 = v1(parties.server, RandomOf(hello));
    ASSERT_EQ(0, ClientHello(client, CRYPT_HELLO_V1_RANDOM, hello));
    EXPECT_NE(0, ClientAuth(client, oldV1, answer));
    // An answer in a version the client did not offer.
    ASSERT_EQ(0, ClientHello(client, CRYPT_HELLO_V1_RANDOM, hello));
    EXPECT_EQ(CRYPT_ERR_HELLO_VERSION, ClientAuth(client, v3(RandomOf(hello)), answer));
}

TEST_F(CryptHandshake, ServerRefusesChangedForeignAndReplayedClientAuths) {
    void* server = cardCtx->get();
    Bytes serverHello, random, cert;
    ASSERT_EQ(0, ServerHello(server, PeerClientHello(3, parties.client, PeerClientRandom(), {}), serverHello, random));
    const Bytes sid(serverHello.begin() + 52, serverHello.begin() + 68);
    const Bytes good = PeerClientAuth3(parties.client, random, sid, random);
    ASSERT_EQ(0, ServerAuth(server, good, random, cert));

    // Any byte outside the check value, with the check value left as it was.
    for (size_t at : {size_t(16), size_t(50), size_t(86), size_t(86 + 20), good.size() - 1}) {
        SCOPED_TRACE(at);
        Bytes m = good;
        m[at] ^= 0x01;
        EXPECT_EQ(CRYPT_ERR_MALFORMED, ServerAuth(server, m, random, cert));
    }
    // The signature changed and the check value made again: the signature decides.
    Bytes resigned = good;
    resigned[86 + 20 + 5] ^= 0x01;
    const Bytes check = Md5Check(resigned);
    std::copy(check.begin(), check.end(), resigned.begin() + 36);
    EXPECT_NE(0, ServerAuth(server, resigned, random, cert));
    // A client the CA did not issue; a ClientAuth that signed another server random.
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED,
              ServerAuth(server, PeerClientAuth3(parties.foreign, random, sid, random), random, cert));
    EXPECT_NE(0, ServerAuth(server, PeerClientAuth3(parties.client, random, sid, Random(20)), random, cert));
    Bytes otherHello, otherRandom;
    ASSERT_EQ(0,
              ServerHello(server, PeerClientHello(3, parties.client, PeerClientRandom(), {}), otherHello, otherRandom));
    EXPECT_NE(0, ServerAuth(server, good, otherRandom, cert));

    // Version 1: a changed byte of the signed answer, a foreign signer.
    ASSERT_EQ(0, ServerHello(server, PeerClientHello(1, parties.client, PeerClientRandom(), Bytes(16, 0)), serverHello,
                             random));
    const OpenedSignedData o = PeerOpenSignedData(serverHello);
    DerWalk top(o.content);
    DerWalk tbs(top.Expect(0x30).content);
    tbs.Expect(0x02);
    tbs.Expect(0x04);
    tbs.Expect(0xA0);
    const Bytes sid1 = DerWalk(tbs.Expect(0xA1).content).Expect(0x04).content;
    const Bytes key = Random(16), iv = Random(16);
    Bytes content = Cat({sid1, random});
    ASSERT_EQ(
        0, ServerAuth(server, PeerSignedAndEnveloped(parties.client, card.enc.cert, content, key, iv), random, cert));
    content.back() ^= 0x01;
    EXPECT_NE(
        0, ServerAuth(server, PeerSignedAndEnveloped(parties.client, card.enc.cert, content, key, iv), random, cert));
    content.back() ^= 0x01;
    EXPECT_EQ(
        CRYPT_ERR_PEER_NOT_TRUSTED,
        ServerAuth(server, PeerSignedAndEnveloped(parties.foreign, card.enc.cert, content, key, iv), random, cert));
}

TEST_F(CryptHandshake, ExportsLogTheirCalls) {
    Bytes hello;
    ASSERT_EQ(0, ClientHello(cardCtx->get(), CRYPT_HELLO_V3, hello));
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, ClientHello(nullptr, CRYPT_HELLO_V3, hello));
    std::vector<std::string> exits;
    for (const auto& l : programtest::LogLines())
        if (l.message.rfind("Crypt_ClientHello", 0) == 0) exits.push_back(l.message.substr(l.message.find(' ') + 1));
    ASSERT_EQ(6u, exits.size());
    EXPECT_EQ("exit, nRet = 0", exits[1]);
    EXPECT_EQ("exit, nRet = 0", exits[3]);
    EXPECT_EQ("exit, nRet = 3", exits[5]);
}

}  // namespace
