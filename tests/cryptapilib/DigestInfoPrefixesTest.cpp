// The DigestInfo table against OpenSSL's own encoding of a DigestInfo (X509_SIG), every row.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "cryptapilib/DigestInfoPrefixes.h"
#include "hex_util.h"

namespace {

using digestinfo::Digest;
using Bytes = std::vector<BYTE>;

// DigestInfo { { nid, NULL }, hash } as OpenSSL writes it.
Bytes OpenSslDigestInfo(int nid, const Bytes& hash) {
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(X509_SIG_new(), X509_SIG_free);
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    // alg and digest point into sig, so sig owns them and frees them along with itself.
    X509_SIG_getm(sig.get(), &alg, &digest);
    // The algorithm parameters are set to an explicit ASN.1 NULL.
    EXPECT_EQ(X509_ALGOR_set0(alg, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr), 1);
    EXPECT_EQ(ASN1_OCTET_STRING_set(digest, hash.data(), static_cast<int>(hash.size())), 1);
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer, released below with OPENSSL_free; a failed
    // encoding returns an empty vector.
    const int n = i2d_X509_SIG(sig.get(), &der);
    if (n <= 0) return {};
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

TEST(DigestInfoPrefixes, EveryRowEncodesAsOpenSslAndTakesOnlyItsLength) {
    const struct {
        Digest digest;
        int nid;
        size_t length;
    } rows[] = {
        {Digest::Md2, NID_md2, 16},
        {Digest::Md5, NID_md5, 16},
        {Digest::Sha1, NID_sha1, 20},
        {Digest::Sha256, NID_sha256, 32},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(OBJ_nid2sn(r.nid));
        Bytes hash(r.length);
        // The hash bytes run 0xA0, 0xA1, and so on; for SHA-256 they end at 0xBF.
        for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<BYTE>(0xA0 + i);
        Bytes out;
        ASSERT_TRUE(digestinfo::Encode(r.digest, hash.data(), hash.size(), out));
        EXPECT_EQ(ToHex(OpenSslDigestInfo(r.nid, hash)), ToHex(out));

        // One byte short, one byte over, or no hash: refused, and what the caller holds stays.
        const Bytes kept = {0x55};
        Bytes longer = hash;
        longer.push_back(0);
        // Three refusals: one byte short, one byte over with a zero appended, and a null pointer
        // with the right length.
        for (const auto& [data, length] : {std::pair<const BYTE*, size_t>{hash.data(), hash.size() - 1},
                                           {longer.data(), longer.size()},
                                           {nullptr, hash.size()}}) {
            // out is reset to a one-byte marker before each call, so the next check shows a
            // refused Encode left it untouched.
            out = kept;
            EXPECT_FALSE(digestinfo::Encode(r.digest, data, length, out)) << length;
            EXPECT_EQ(kept, out);
        }
    }
}

}  // namespace
