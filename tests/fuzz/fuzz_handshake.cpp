// The parsers of the hello-and-authentication messages on arbitrary input: the ClientHello, the
// version-1 TBSignedServerHello, the version-3 ServerHello and ClientAuth, the walk over a
// certificate's fields, and the server's reading of a ClientAuth in both versions with keys that
// accept nothing. No crash, no over-read; what parses re-encodes and parses again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cryptapilib/handshake/Asn1ClientHello.h"
#include "cryptapilib/handshake/Asn1TBSignedServerHello.h"
#include "cryptapilib/handshake/ClientAuthCertFields.h"
#include "cryptapilib/handshake/Handshake.h"
#include "cryptapilib/handshake/HandshakeV3Messages.h"
#include "fuzz_round_trip.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Keys that unwrap every session key to a fixed one, decipher by copying and verify nothing.
class RefusingKeys : public IHandshakeKeys {
public:
    // Without a local certificate, any path that needs one stops here.
    int ReadCertificate(bool, std::vector<BYTE>&) override { return int(SAR_CERTNOTFOUNTERR); }
    int Sign(const BYTE*, size_t, std::vector<BYTE>&) override { return int(SAR_FAIL); }
    // No signature ever verifies, so no message can be accepted on a signature.
    int Verify(const BYTE*, size_t, const std::vector<BYTE>&, const std::vector<BYTE>&) override {
        return int(SAR_HASHNOTEQUALERR);
    }
    int DecryptSessionKey(const std::vector<BYTE>&, SecureBytes& key) override {
        // Whatever the wrapped key, the result is 16 bytes of 0x11.
        key.assign(std::vector<BYTE>(16, 0x11).data(), 16);
        return 0;
    }
    int DecryptSm4Cbc(const SecureBytes&, const std::vector<BYTE>&, bool, const std::vector<BYTE>& data,
                      SecureBytes& plain) override {
        plain.assign(data.data(), data.size());
        return 0;
    }
};

// A hello that reads and encodes must read back with the same version, random, session ID,
// algorithms and issuer.
void FuzzClientHello(const uint8_t* data, size_t size) {
    CAsn1ClientHello hello;
    if (hello.SetClientHello(data, size) != 0) return;
    std::vector<BYTE> der;
    if (hello.GetClientHello(der) != 0) return;
    CAsn1ClientHello again;
    Check(again.SetClientHello(der.data(), der.size()) == 0);
    Check(again.GetVersion() == hello.GetVersion() && again.Random() == hello.Random() &&
          again.SessionID() == hello.SessionID() && again.Algs() == hello.Algs());
    std::vector<BYTE> a, b;
    hello.GetIssuer(a);
    again.GetIssuer(b);
    Check(a == b);
}

void FuzzServerHello3(const uint8_t* data, size_t size) {
    CServerHello3 hello;
    if (hello.Parse(data, size) != 0) return;
    // Any accepted version-3 ServerHello has a 20-byte server random and a 16-byte session ID.
    Check(hello.serverRandom.size() == 20 && hello.sessionId.size() == 16);
    std::vector<BYTE> built;
    if (hello.Build(built) != 0) return;
    CServerHello3 again;
    Check(again.Parse(built.data(), built.size()) == 0);
    // Only the client random, signature and certificate are compared after the rebuild.
    Check(again.clientRandom == hello.clientRandom && again.signature == hello.signature && again.cert == hello.cert);
}

void FuzzClientAuth3(const uint8_t* data, size_t size) {
    CClientAuth3 auth;
    if (auth.Parse(data, size) != 0) return;
    CClientAuthCertFields fields;
    // The certificate walk's result is ignored. It only has to stay inside the certificate bytes
    // the parser accepted.
    fields.Walk(auth.cert.data(), auth.cert.size());
}

void CheckField(const CClientAuthCertFields::Field& f, size_t size) {
    // The length is tested against size - offset after offset <= size, so the sum offset + length
    // cannot wrap.
    Check(f.offset <= size && f.length <= size - f.offset);
}

void FuzzCertWalk(const uint8_t* data, size_t size) {
    CClientAuthCertFields fields;
    if (fields.Walk(data, size) != 0) return;
    for (const auto* f :
         {&fields.tbs, &fields.serialNumber, &fields.issuer, &fields.subject, &fields.modulus, &fields.signature})
        CheckField(*f, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 1 MiB are skipped.
    if (size > 1 << 20) return 0;
    // The static initializer runs once per process. It empties the time-server setting before any
    // message is read.
    static const bool noTimeServer = [] {
        CSettings::Set("crypt.time_server", "");
        return true;
    }();
    (void)noTimeServer;

    FuzzClientHello(data, size);
    {
        CAsn1TBSignedServerHello tbs;
        ParseAndRoundTrip(data, size, tbs);
    }
    FuzzServerHello3(data, size);
    FuzzClientAuth3(data, size);
    FuzzCertWalk(data, size);

    RefusingKeys keys;
    std::vector<BYTE> cert;
    SecureBytes sessionKey;
    const std::vector<BYTE> serverRandom(20, 0x5A);
    // The check requires ServerAuth to fail on every input when the keys' Verify never succeeds.
    Check(CHandshake::ServerAuth(keys, data, size, serverRandom, cert, sessionKey) != 0);
    CHandshakeClientState state;
    // The magic check picks version 3 for input carrying the ServerHello magic and 1 otherwise.
    // This way both client readers are reached.
    state.version = hsv3::HasMagic(data, size, hsv3::kServerHelloMagic) ? 3 : 1;
    std::vector<BYTE> clientAuth;
    // ClientAuth must also fail, because these keys cannot read a certificate or sign.
    Check(CHandshake::ClientAuth(keys, state, data, size, clientAuth) != 0);
    return 0;
}
