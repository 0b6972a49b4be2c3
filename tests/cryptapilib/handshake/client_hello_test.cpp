/*
 * Tests CHandshake::ClientHello, the CAsn1ClientHello parser, ServerHello's version check, the
 * nonzero random source and the output-buffer writers against the OpenSSL peer. Each hello test
 * compares the library's DER byte for byte with PeerClientHello given the same version, random and
 * session ID. It takes the random from the library's message, since that is the only part the peer
 * cannot predict. The parser cases feed hand-built malformed DER and expect a specific return code
 * for each.
 */
#include <gtest/gtest.h>

#include "cryptapilib/asn1_der.h"
#include "cryptapilib/handshake/Asn1ClientHello.h"
#include "cryptapilib/handshake/Handshake.h"
#include "cryptapilib/handshake/HandshakeOutput.h"
#include "cryptapilib/handshake/HandshakeRandom.h"
#include "handshake_peer.h"
#include "include/cryptapi.h"

using namespace hstest;

namespace {

class ClientHelloTest : public HandshakeTest {};

TEST_F(ClientHelloTest, FlagsChooseVersionRandomAndSessionIdByteForByte) {
    struct Case {
        uint32_t flags;
        uint8_t version;
        bool random;
    };
    // Bit 1 picks version 1 over 3 and bit 0 adds a random, so flags 3 give version 1 with a
    // random.
    const Case cases[] = {{0, 3, false}, {1, 3, true}, {2, 1, false}, {3, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        TestKeys keys(parties.client, parties.clientEnc);
        Bytes hello;
        CHandshakeClientState state;
        ASSERT_EQ(0, CHandshake::ClientHello(keys, c.flags, hello, state));

        // The random is the only part the peer cannot know: take it from the message.
        Bytes random;
        if (c.random) {
            // Enters the SEQUENCE, then skips the version INTEGER, issuer SEQUENCE and serial
            // INTEGER to reach the [0] that wraps the random's OCTET STRING.
            DerWalk top(hello);
            DerWalk fields(top.Expect(0x30).content);
            for (uint8_t tag : {0x02, 0x30, 0x02}) fields.Expect(tag);
            DerWalk ctx(fields.Expect(0xA0).content);
            random = ctx.Expect(0x04).content;
            ASSERT_EQ(20u, random.size());
            // The random is 16 nonzero bytes followed by 4 zero bytes. The find below checks that
            // no zero appears in the first 16.
            EXPECT_EQ(Bytes(4, 0), Bytes(random.begin() + 16, random.end()));
            EXPECT_EQ(random.begin() + 16, std::find(random.begin(), random.begin() + 16, 0));
        }
        // Version 1 carries a 16-byte zero session ID; version 3 has none, so the peer leaves out
        // the [1] field.
        const Bytes sessionId = c.version == 1 ? Bytes(16, 0) : Bytes();
        EXPECT_EQ(PeerClientHello(c.version, parties.client, random, sessionId), hello);
        EXPECT_EQ(c.version, state.version);
        EXPECT_EQ(random, state.random);
    }
}

TEST_F(ClientHelloTest, OtherFlagsAreRefusedAfterTheCertificateIsRead) {
    TestKeys keys(parties.client, parties.clientEnc);
    Bytes hello;
    CHandshakeClientState state;
    // Flags 4 lie outside 0 to 3, and the hello stays empty. Once the certificate read fails, its
    // code is returned instead, which shows the certificate is read before the flags are checked.
    EXPECT_EQ(CRYPT_ERR_HELLO_FLAGS, CHandshake::ClientHello(keys, 4, hello, state));
    EXPECT_TRUE(hello.empty());
    keys.readFailure = int(SAR_CERTNOTFOUNTERR);
    EXPECT_EQ(int(SAR_CERTNOTFOUNTERR), CHandshake::ClientHello(keys, 4, hello, state));
}

TEST_F(ClientHelloTest, TwoClientHellosCarryDifferentRandoms) {
    TestKeys keys(parties.client, parties.clientEnc);
    Bytes a, b;
    CHandshakeClientState sa, sb;
    ASSERT_EQ(0, CHandshake::ClientHello(keys, CRYPT_HELLO_V3_RANDOM, a, sa));
    ASSERT_EQ(0, CHandshake::ClientHello(keys, CRYPT_HELLO_V3_RANDOM, b, sb));
    EXPECT_NE(sa.random, sb.random);
    EXPECT_NE(a, b);
}

TEST(HandshakeRandomTest, RandomBytesAreNeverZero) {
    Bytes bytes;
    ASSERT_TRUE(CHandshakeRandom::NonZeroBytes(4096, bytes));
    ASSERT_EQ(4096u, bytes.size());
    EXPECT_EQ(bytes.end(), std::find(bytes.begin(), bytes.end(), 0));
}

TEST_F(ClientHelloTest, ParserReadsThePeersClientHello) {
    const Bytes random = PeerClientRandom();
    const Bytes sessionId(16, 0);
    const Bytes der = PeerClientHello(1, parties.client, random, sessionId);
    CAsn1ClientHello hello;
    ASSERT_EQ(0, hello.SetClientHello(der.data(), der.size()));
    EXPECT_EQ(1u, hello.GetVersion());
    Bytes issuer, serial;
    hello.GetIssuer(issuer);
    hello.GetSerialNumber(serial);
    EXPECT_EQ(parties.client.issuerDer, issuer);
    EXPECT_EQ(parties.client.serialDer, serial);
    EXPECT_EQ(random, hello.Random());
    EXPECT_EQ(sessionId, hello.SessionID());
    // These are the values of AlgList's two INTEGERs, 0x01 and 0x04 0x02.
    EXPECT_EQ((std::vector<uint32_t>{1, 1026}), hello.Algs());
}

TEST_F(ClientHelloTest, ParserCases) {
    // Holds version 3, the issuer and the serial, which every case below shares.
    const Bytes head = Cat({IntBytes({0x03}), parties.client.issuerDer, parties.client.serialDer});
    const Bytes algs = Ctx(2, AlgList());
    struct Case {
        const char* name;
        Bytes der;
        int rc;
    };
    // An extra context field after the algorithms is accepted. A missing algorithm list, a wrong
    // tag in its place or a 5-byte version give CRYPT_ERR_MALFORMED. A wrong tag on the issuer or
    // the random gives DER_ERR_TAG.
    const Case cases[] = {
        {"extra [5] after the algorithms", Tlv(0x30, Cat({head, algs, Ctx(5, Oct({1, 2}))})), 0},
        {"nothing after the serial number", Tlv(0x30, head), CRYPT_ERR_MALFORMED},
        {"a SEQUENCE after the serial number", Tlv(0x30, Cat({head, Seq({})})), CRYPT_ERR_MALFORMED},
        {"version of 5 bytes",
         Tlv(0x30, Cat({IntBytes({0, 0, 0, 0, 3}), parties.client.issuerDer, parties.client.serialDer, algs})),
         CRYPT_ERR_MALFORMED},
        {"issuer that is no SEQUENCE", Tlv(0x30, Cat({IntBytes({0x03}), Oct({1}), parties.client.serialDer, algs})),
         asn1der::DER_ERR_TAG},
        {"random that is no OCTET STRING", Tlv(0x30, Cat({head, Ctx(0, IntBytes({1})), algs})), asn1der::DER_ERR_TAG},
        // Outer length larger than the bytes given, and an inner element running past its parent.
        {"outer element runs past the message",
         [&] {
             Bytes b = Tlv(0x30, Cat({head, algs}));
             // Dropping the last byte leaves the outer length one byte longer than the data given.
             b.pop_back();
             return b;
         }(),
         CRYPT_ERR_MALFORMED},
        {"[0] runs past the ClientHello", Tlv(0x30, Cat({head, Bytes{0xA0, 0x10, 0x04, 0x0E}})), CRYPT_ERR_MALFORMED},
        {"one byte", Bytes{0x30}, CRYPT_ERR_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAsn1ClientHello hello;
        EXPECT_EQ(c.rc, hello.SetClientHello(c.der.data(), c.der.size()));
    }
}

TEST_F(ClientHelloTest, ServerRefusesVersionsOtherThanOneAndThree) {
    TestKeys keys(parties.server, parties.serverEnc);
    for (uint8_t version : {0, 2, 4}) {
        const Bytes der = PeerClientHello(version, parties.client, PeerClientRandom(), {});
        Bytes serverHello, serverRandom;
        EXPECT_EQ(CRYPT_ERR_HELLO_VERSION,
                  CHandshake::ServerHello(keys, der.data(), der.size(), serverHello, serverRandom));
    }
    // A refused version returns before any signature is made.
    EXPECT_TRUE(keys.signed_.empty());
}

TEST(HandshakeOutputTest, NullBufferGivesSizeShortBufferGivesEight) {
    const Bytes data = {1, 2, 3};
    ULONG len = 0;
    // A null buffer only reports the needed size through len.
    EXPECT_EQ(0, WriteHandshakeOutput(data.data(), data.size(), nullptr, &len));
    EXPECT_EQ(3u, len);
    BYTE buf[3] = {9, 9, 9};
    len = 2;
    // A short buffer returns CRYPT_ERR_BUFFER_TOO_SMALL, sets len to the size needed and leaves
    // buf untouched.
    EXPECT_EQ(CRYPT_ERR_BUFFER_TOO_SMALL, WriteHandshakeOutput(data.data(), data.size(), buf, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(9, buf[0]);
    len = 3;
    EXPECT_EQ(0, WriteHandshakeOutput(data.data(), data.size(), buf, &len));
    EXPECT_EQ(data, Bytes(buf, buf + 3));
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT, WriteHandshakeOutput(data.data(), data.size(), buf, nullptr));

    // Two outputs: a short second buffer makes the result 8, and both sizes are stored.
    BYTE first[3];
    // The first buffer fits, but the second needs 3 bytes and has 1; both lengths come back as 3.
    ULONG len1 = 3, len2 = 1;
    BYTE second[1];
    EXPECT_EQ(CRYPT_ERR_BUFFER_TOO_SMALL,
              WriteHandshakeOutputs(data.data(), 3, first, &len1, data.data(), 3, second, &len2));
    EXPECT_EQ(3u, len1);
    EXPECT_EQ(3u, len2);
}

}  // namespace
