#pragma once
// The peer of the exchange (handshake_peer_messages.h) and what the unit tests of the message
// layer add to it: one side's keys as OpenSSL keys behind the library's key interface, and the
// tests' fixture.
#include "cryptapilib/handshake/HandshakeKeys.h"
#include "handshake_peer_messages.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

namespace hstest {

// The code the test keys give for a signature that does not verify.
constexpr int kBadSignature = int(SAR_HASHNOTEQUALERR);
constexpr int kBadKey = int(SAR_RSADECERR);

// One side's container as the message layer sees it, with OpenSSL keys: a signing party and an
// encryption party. Counts the signatures made and the data signed.
class TestKeys : public IHandshakeKeys {
public:
    TestKeys(const Party& sign, const Party& enc) : m_sign(sign), m_enc(enc) {}

    int ReadCertificate(bool signing, std::vector<BYTE>& cert) override {
        if (readFailure) return readFailure;
        cert = signing ? m_sign.cert : m_enc.cert;
        return 0;
    }
    int Sign(const BYTE* data, size_t len, std::vector<BYTE>& signature) override {
        signed_.emplace_back(data, data + len);
        signature = SignSha1(m_sign, Bytes(data, data + len));
        return signature.empty() ? int(SAR_FAIL) : 0;
    }
    int Verify(const BYTE* data, size_t len, const std::vector<BYTE>& signature,
               const std::vector<BYTE>& cert) override {
        return VerifySha1(cert, Bytes(data, data + len), signature) ? 0 : kBadSignature;
    }
    int DecryptSessionKey(const std::vector<BYTE>& wrapped, SecureBytes& key) override {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_enc.key.get(), nullptr);
        Bytes out(512);
        size_t len = out.size();
        // Implicit rejection off: a bad block must fail, as a key's decryption does.
        bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
        if (ok) EVP_PKEY_CTX_ctrl_str(ctx, "rsa_pkcs1_implicit_rejection", "0");  // known from OpenSSL 3.2 on
        ok = ok && EVP_PKEY_decrypt(ctx, out.data(), &len, wrapped.data(), wrapped.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!ok) return kBadKey;
        key.assign(out.data(), len);
        return 0;
    }
    int DecryptSm4Cbc(const SecureBytes& key, const std::vector<BYTE>& iv, bool padded, const std::vector<BYTE>& data,
                      SecureBytes& plain) override {
        const Bytes out = Sm4Cbc(Bytes(key.data(), key.data() + key.size()), iv, padded, data, false);
        if (out.empty() && !data.empty()) return int(SAR_DECRYPTPADERR);
        plain.assign(out.data(), out.size());
        return 0;
    }

    int readFailure = 0;
    std::vector<Bytes> signed_;

private:
    const Party& m_sign;
    const Party& m_enc;
};

// Tests of the exchange: the time of the certificate checks is the local clock (no time server
// is asked); the parties' certificates are issued under the test CA, which the library trusts.
class HandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        CSettings::Set("crypt.time_server", "");
        CSettings::Set("crypt.ca_cert", crypttest::TestCaPath());
        const Parties& p = Parties::Get();
        ASSERT_FALSE(p.client.cert.empty() || p.server.cert.empty() || p.serverEnc.cert.empty() ||
                     p.foreign.cert.empty() || p.expired.cert.empty());
    }
    void TearDown() override { CSettings::Reset(); }

    const Parties& parties = Parties::Get();
};

}  // namespace hstest
