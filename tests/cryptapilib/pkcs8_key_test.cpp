// PKCS#8 PrivateKeyInfo and PKCS#1 RSAPrivateKey against keys that OpenSSL writes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.h"
#include "der_test_util.h"

using namespace dertest;

namespace {

// Strips leading zero octets so an INTEGER's content compares with BN_bn2bin output. For example,
// a 129-octet modulus starting with 00 becomes 128 octets.
Bytes Magnitude(const CAsn1Integer& v) {
    Bytes b = v.Data();
    while (!b.empty() && b[0] == 0) b.erase(b.begin());
    return b;
}

// Returns the named component as minimal big-endian octets, or empty if libcrypto has no such
// parameter.
Bytes BnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(key, name, &bn) == 1) {
        out.resize(size_t(BN_num_bytes(bn)));
        BN_bn2bin(bn, out.data());
    }
    BN_free(bn);
    return out;
}

class Pkcs8Peer : public ::testing::Test {
protected:
    // A failed assertion in SetUp skips the test body.
    void SetUp() override { ASSERT_TRUE(OpenSslPeer::Get().Ok()); }
};

// Both forms of a 1024- and a 2048-bit key decode to the components libcrypto reports and
// re-encode byte for byte; a 1024-bit modulus keeps its 00 sign octet (129 octets).
TEST_F(Pkcs8Peer, OpensslKeysDecode) {
    auto& peer = OpenSslPeer::Get();
    ASSERT_TRUE(peer.Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out k1024.pem"));
    ASSERT_TRUE(peer.Run("rsa -in k1024.pem -outform DER -traditional -out k1024_1.der"));
    ASSERT_TRUE(peer.Run("pkcs8 -topk8 -nocrypt -in k1024.pem -outform DER -out k1024_8.der"));
    struct Case {
        const char* pkcs1;
        const char* pkcs8;
        size_t modulusOctets;
    };
    // Each modulus keeps a 00 sign octet because its top bit is set: 128 + 1 = 129 octets for 1024
    // bits and 256 + 1 = 257 for 2048.
    for (const Case& c : {Case{"k1024_1.der", "k1024_8.der", 129}, Case{"key1.der", "key8.der", 257}}) {
        SCOPED_TRACE(c.pkcs1);
        const Bytes d1 = peer.Read(c.pkcs1), d8 = peer.Read(c.pkcs8);
        const unsigned char* p = d8.data();
        // libcrypto's own parse of the PKCS#8 form supplies the reference components.
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(d8.size()));
        ASSERT_TRUE(key);

        CAsn1P8PrivateKeyInfo info;
        ASSERT_EQ(info.Set(d8.data(), int(d8.size())), 0);
        EXPECT_EQ(info.m_version.GetInteger(), 0);
        EXPECT_TRUE(info.m_privateKeyAlgorithm.algorithm ==
                    CAsn1ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"));
        EXPECT_EQ(info.m_privateKey.Data(), d1);  // the PKCS#8 key holds the PKCS#1 form
        EXPECT_EQ(Encode(info), d8);

        CAsn1RSAPrivateKey rsa;
        ASSERT_EQ(rsa.Set(d1.data(), int(d1.size())), 0);
        EXPECT_EQ(rsa.m_modulus.Data().size(), c.modulusOctets);
        // Pairs each of the eight key INTEGERs with the name libcrypto uses for that component.
        const std::pair<const CAsn1Integer*, const char*> parts[] = {
            {&rsa.m_modulus, OSSL_PKEY_PARAM_RSA_N},           {&rsa.m_publicExponent, OSSL_PKEY_PARAM_RSA_E},
            {&rsa.m_privateExponent, OSSL_PKEY_PARAM_RSA_D},   {&rsa.m_prime1, OSSL_PKEY_PARAM_RSA_FACTOR1},
            {&rsa.m_prime2, OSSL_PKEY_PARAM_RSA_FACTOR2},      {&rsa.m_exponent1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
            {&rsa.m_exponent2, OSSL_PKEY_PARAM_RSA_EXPONENT2}, {&rsa.m_coefficient, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
        };
        for (const auto& part : parts) EXPECT_EQ(Magnitude(*part.first), BnParam(key, part.second)) << part.second;
        EXPECT_EQ(Encode(rsa), d1);
        EVP_PKEY_free(key);
    }
}

// A three-prime key is refused: its first two primes do not make up the modulus.
TEST_F(Pkcs8Peer, MultiPrimeKeyIsRefused) {
    auto& peer = OpenSslPeer::Get();
    ASSERT_TRUE(
        peer.Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_primes:3 -out k3.pem"));
    // The traditional output of a three-prime key uses the multi-prime RSAPrivateKey form, which
    // carries the extra prime after the usual nine INTEGERs.
    ASSERT_TRUE(peer.Run("rsa -in k3.pem -outform DER -traditional -out k3.der"));
    const Bytes der = peer.Read("k3.der");
    CAsn1RSAPrivateKey rsa;
    EXPECT_EQ(rsa.Set(der.data(), int(der.size())), 5);
}

TEST(Pkcs8, StructureTable) {
    // The modulus 00 C1 keeps its sign octet because C1 has its top bit set, and re-encoding must
    // keep it too.
    const Bytes nine =
        Cat({Int({0}), Int({0x00, 0xC1}), Int({3}), Int({4}), Int({5}), Int({6}), Int({7}), Int({8}), Int({9})});
    const Bytes rsa = Tlv(0x30, nine);
    struct Case {
        const char* name;
        Bytes der;
        bool pkcs8;
        int rc;
        Bytes reencoded;
    };
    const Bytes alg = AlgRsa();
    // Eight INTEGERs are one short of an RSAPrivateKey and give 1. Attributes after the key parse,
    // but the re-encoding drops them.
    const std::vector<Case> cases = {
        {"RSAPrivateKey", rsa, false, 0, rsa},
        {"eight INTEGERs",
         Seq({Int({0}), Int({1}), Int({2}), Int({3}), Int({4}), Int({5}), Int({6}), Int({7})}),
         false,
         1,
         {}},
        {"PrivateKeyInfo", Seq({Int({0}), alg, Oct(rsa)}), true, 0, Seq({Int({0}), alg, Oct(rsa)})},
        {"attributes after the key are not read", Seq({Int({0}), alg, Oct(rsa), Ctx(0, {Seq({})})}), true, 0,
         Seq({Int({0}), alg, Oct(rsa)})},
        {"private key missing", Seq({Int({0}), alg}), true, 1, {}},
        {"key not an OCTET STRING", Seq({Int({0}), alg, rsa}), true, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both types are driven through the CAsn1Base interface, so one loop covers both.
        std::unique_ptr<CAsn1Base> obj;
        if (c.pkcs8)
            obj = std::make_unique<CAsn1P8PrivateKeyInfo>();
        else
            obj = std::make_unique<CAsn1RSAPrivateKey>();
        EXPECT_EQ(obj->Set(c.der.data(), int(c.der.size())), c.rc);
        if (c.rc == 0) EXPECT_EQ(Encode(*obj), c.reencoded);
    }
}

// Key octets are overwritten before their storage is given back.
class PeekInteger : public CAsn1Integer {
public:
    // Exposes the integer's buffer address and capacity so the test can inspect the octets after
    // Clear.
    const BYTE* Storage() const { return m_data.data(); }
    size_t Capacity() const { return m_data.capacity(); }
};

TEST(Pkcs8, SecretIntegersAreWipedOnClear) {
    PeekInteger v;
    const Bytes der = Int({0x11, 0x22, 0x33, 0x44});
    ASSERT_EQ(v.Set(der.data(), int(der.size())), 0);
    const BYTE* storage = v.Storage();
    // A capacity of at least 4 keeps the later four reads inside the same block.
    ASSERT_GE(v.Capacity(), 4u);
    v.Clear();
    EXPECT_TRUE(v.IsEmpty());
    // The pointer is unchanged, so Clear kept the block. Reading it afterwards is valid and shows
    // the former value zeroed.
    ASSERT_EQ(v.Storage(), storage);  // cleared in place: the same block, now zero
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(storage[i], 0) << i;
}

}  // namespace
