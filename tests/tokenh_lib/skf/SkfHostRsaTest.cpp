// RSA on a caller's key blob, on the host, with OpenSSL as the peer.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "include/skf.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<BYTE>;

// Deleter that lets std::unique_ptr release an EVP_PKEY through EVP_PKEY_free when the owning Key
// goes away.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// One RSA key held twice: as the OpenSSL object that serves as the peer, and as the SKF public and
// private blobs that the code under test reads.
struct Key {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
    // Modulus length in bytes, 1024 / 8 = 128, which matches the key size generated in TheKey;
    // every buffer and expected length in these tests uses it.
    size_t k = 128;
    RSAPUBLICKEYBLOB pub{};
    RSAPRIVATEKEYBLOB prv{};
};

// Writes one named RSA parameter big-endian into the blob field, left-padded with zeros to the
// full width so the number ends at the field's last byte. A failed ASSERT here returns from this
// helper only, not from the test.
void PutBn(EVP_PKEY* p, const char* name, BYTE* field, size_t width) {
    BIGNUM* bn = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(p, name, &bn)) << name;
    ASSERT_GE(BN_bn2binpad(bn, field, static_cast<int>(width)), 0) << name;
    BN_clear_free(bn);
}

// Builds the key on first use and shares it across all tests in the process; function-local static
// initialisation runs once even under threads, and the Key is never freed.
const Key& TheKey() {
    static Key* key = [] {
        auto* t = new Key();
        t->pkey.reset(EVP_RSA_gen(1024));
        EVP_PKEY* p = t->pkey.get();
        t->pub.AlgID = t->prv.AlgID = SGD_RSA;
        t->pub.BitLen = t->prv.BitLen = 1024;
        // The modulus is right-aligned in a field that can be wider than k, so its last k bytes
        // hold the number; the input-check test reads those bytes back.
        PutBn(p, OSSL_PKEY_PARAM_RSA_N, t->pub.Modulus, sizeof(t->pub.Modulus));
        PutBn(p, OSSL_PKEY_PARAM_RSA_E, t->pub.PublicExponent, sizeof(t->pub.PublicExponent));
        // The private blob repeats the modulus and public exponent, copied from the public blob
        // already filled rather than read from OpenSSL a second time.
        std::memcpy(t->prv.Modulus, t->pub.Modulus, sizeof(t->prv.Modulus));
        std::memcpy(t->prv.PublicExponent, t->pub.PublicExponent, sizeof(t->prv.PublicExponent));
        // The remaining private fields take the exponent, both primes and the CRT values of the
        // same key, so a blob built this way passes a consistency check on the private key.
        PutBn(p, OSSL_PKEY_PARAM_RSA_D, t->prv.PrivateExponent, sizeof(t->prv.PrivateExponent));
        PutBn(p, OSSL_PKEY_PARAM_RSA_FACTOR1, t->prv.Prime1, sizeof(t->prv.Prime1));
        PutBn(p, OSSL_PKEY_PARAM_RSA_FACTOR2, t->prv.Prime2, sizeof(t->prv.Prime2));
        PutBn(p, OSSL_PKEY_PARAM_RSA_EXPONENT1, t->prv.Prime1Exponent, sizeof(t->prv.Prime1Exponent));
        PutBn(p, OSSL_PKEY_PARAM_RSA_EXPONENT2, t->prv.Prime2Exponent, sizeof(t->prv.Prime2Exponent));
        PutBn(p, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, t->prv.Coefficient, sizeof(t->prv.Coefficient));
        return t;
    }();
    return *key;
}

// OpenSSL's raw private operation: the peer that makes signatures of any block.
Bytes OpenSslPrivateRaw(const Bytes& block) {
    // With RSA_NO_PADDING the block must be exactly k bytes and numerically below the modulus; the
    // result is the plain private power. It uses EXPECT rather than ASSERT because the function
    // returns a value.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(TheKey().pkey.get(), nullptr);
    Bytes out(TheKey().k);
    size_t len = out.size();
    int ok = EVP_PKEY_sign_init(ctx);
    if (ok == 1) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    if (ok == 1) ok = EVP_PKEY_sign(ctx, out.data(), &len, block.data(), block.size());
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(1, ok);
    return out;
}

// OpenSSL's public operation with PKCS#1 v1.5 type-1 padding removed: what a signature holds.
Bytes OpenSslRecover(const Bytes& signature) {
    // Undoes the signature and strips its type-1 padding. On failure the result is resized to
    // empty, so comparing it with kData fails instead of reading a stale buffer.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(TheKey().pkey.get(), nullptr);
    Bytes out(TheKey().k);
    size_t len = out.size();
    int ok = EVP_PKEY_verify_recover_init(ctx);
    if (ok == 1) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    if (ok == 1) ok = EVP_PKEY_verify_recover(ctx, out.data(), &len, signature.data(), signature.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok == 1 ? len : 0);
    return out;
}

// Builds 00 01 FF..FF 00 followed by data, filling all k bytes; data needs at least 3 bytes to
// spare. With k = 128 and 35 bytes of data: the separator sits at index 92, the data fills
// 93..127, and there are 90 FF bytes.
Bytes Type1Block(const Bytes& data, size_t k) {
    Bytes b(k, 0xFF);
    b[0] = 0x00;
    b[1] = 0x01;
    b[k - data.size() - 1] = 0x00;
    std::memcpy(b.data() + k - data.size(), data.data(), data.size());
    return b;
}

// A 35-byte message, short enough to fit a type-1 block of 128 bytes with room for the padding.
const Bytes kData = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14, 1,  2, 3,
                     4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16,   17,   18,   19, 20};

TEST(SkfHostRsa, RawOperationsRoundTripAndAgreeWithOpenSsl) {
    const Key& key = TheKey();
    Bytes m(key.k);
    // The first byte is forced to 0x01. A 1024-bit modulus has a top byte of at least 0x80, so m
    // is always below it and both operations can accept it.
    RAND_bytes(m.data(), static_cast<int>(m.size()));
    m[0] = 0x01;
    Bytes c(key.k);
    ULONG len = static_cast<ULONG>(c.size());
    // A null device handle is passed because these Ext operations run on the host and take the key
    // from the caller's blob.
    ASSERT_EQ(0u, CMgrDevice::ExtRSAPubKeyOperation(nullptr, &key.pub, m.data(), static_cast<ULONG>(m.size()), c.data(),
                                                    &len));
    EXPECT_EQ(key.k, len);
    Bytes back(key.k);
    len = static_cast<ULONG>(back.size());
    // The same variable serves as the input length (k) and the output length, which the call
    // overwrites.
    ASSERT_EQ(0u, CMgrDevice::ExtRSAPriKeyOperation(nullptr, &key.prv, c.data(), len, back.data(), &len));
    EXPECT_EQ(m, back);
    // The private operation here must match OpenSSL's raw private operation on the same block byte
    // for byte, not only invert the public one.
    EXPECT_EQ(OpenSslPrivateRaw(m), [&] {
        Bytes s(key.k);
        ULONG n = static_cast<ULONG>(s.size());
        EXPECT_EQ(0u, CMgrDevice::ExtRSAPriKeyOperation(nullptr, &key.prv, m.data(), n, s.data(), &n));
        return s;
    }());

    // A short input is a number with leading zero bytes: the result still has the modulus length.
    const BYTE two = 2;
    // The previous call overwrote len with the result length, so it is reset to the buffer size
    // before the one-byte input.
    len = static_cast<ULONG>(c.size());
    ASSERT_EQ(0u, CMgrDevice::ExtRSAPubKeyOperation(nullptr, &key.pub, &two, 1, c.data(), &len));
    EXPECT_EQ(key.k, len);
}

// Inputs the arithmetic refuses answer SKF codes, never the arithmetic's own numbers: an input
// equal to the modulus (RFC 8017, RSAEP and RSAVP1) or above it is wrong data, and a signature so
// is no signature; a private blob whose parts are of no one key fails its check. The output is left as it was.
TEST(SkfHostRsa, InputsTheArithmeticRefusesAnswerSkfCodes) {
    const Key& key = TheKey();
    // The modulus itself as a k-byte string: the smallest input both operations must refuse.
    const Bytes n(key.pub.Modulus + sizeof(key.pub.Modulus) - key.k, key.pub.Modulus + sizeof(key.pub.Modulus));
    // Bytes that are all 0xFF exceed any 1024-bit modulus.
    const Bytes above(key.k, 0xFF);
    // A valid type-1 block below the modulus, so the only fault in those cases is the altered key.
    const Bytes small = Type1Block(kData, key.k);
    // Flips one bit in the last byte of the first CRT exponent, so the blob's parts no longer come
    // from one key.
    const auto otherExponent = [](RSAPRIVATEKEYBLOB& b) { b.Prime1Exponent[sizeof(b.Prime1Exponent) - 1] ^= 2; };
    const auto asIs = [](RSAPRIVATEKEYBLOB&) {};
    enum Op { Public, Private, Verify, Sign };
    struct Case {
        const char* what;
        Op op;
        const Bytes* in;
        std::function<void(RSAPRIVATEKEYBLOB&)> change;
        uint32_t expected;
    };
    const Case cases[] = {
        {"public, the modulus", Public, &n, asIs, SAR_INDATAERR},
        {"public, above the modulus", Public, &above, asIs, SAR_INDATAERR},
        {"private, the modulus", Private, &n, asIs, SAR_INDATAERR},
        {"private, above the modulus", Private, &above, asIs, SAR_INDATAERR},
        {"verify, the modulus as signature", Verify, &n, asIs, SAR_FAIL},
        {"private, an exponent of no key", Private, &small, otherExponent, SAR_FAIL},
        {"sign, an exponent of no key", Sign, &small, otherExponent, SAR_FAIL},
    };
    // Every case starts from a fresh copy of the private blob, so a change made for one case does
    // not carry into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RSAPRIVATEKEYBLOB prv = key.prv;
        c.change(prv);
        // The output is prefilled with 0x5A, so the check after the call catches any write, even a
        // partial one.
        Bytes out(key.k, 0x5A);
        ULONG len = static_cast<ULONG>(out.size());
        const ULONG inLen = static_cast<ULONG>(c.in->size());
        uint32_t rc = 0;
        switch (c.op) {
        case Public:
            rc = CMgrDevice::ExtRSAPubKeyOperation(nullptr, &key.pub, c.in->data(), inLen, out.data(), &len);
            break;
        case Private:
            rc = CMgrDevice::ExtRSAPriKeyOperation(nullptr, &prv, c.in->data(), inLen, out.data(), &len);
            break;
        case Verify:
            // Verify writes nothing, so for this case the unchanged-output check holds trivially.
            rc = CMgrDevice::ExtRSAVerify(nullptr, &key.pub, kData.data(), kData.size(), c.in->data(), inLen);
            break;
        case Sign: rc = CMgrDevice::ExtRSASign(nullptr, &prv, kData.data(), kData.size(), out.data(), &len); break;
        }
        EXPECT_EQ(c.expected, rc) << std::hex << rc;
        EXPECT_EQ(Bytes(key.k, 0x5A), out);
    }
}

TEST(SkfHostRsa, SizeQueryAndShortBuffer) {
    const Key& key = TheKey();
    Bytes m(key.k, 0x01);
    ULONG len = 0;
    // A null output pointer asks only for the size: the call returns 0 and sets len to k.
    EXPECT_EQ(0u, CMgrDevice::ExtRSAPubKeyOperation(nullptr, &key.pub, m.data(), key.k, nullptr, &len));
    EXPECT_EQ(key.k, len);
    Bytes out(key.k);
    // A buffer one byte short is refused, and len reports the k bytes that are needed.
    len = static_cast<ULONG>(key.k - 1);
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL,
              CMgrDevice::ExtRSAPriKeyOperation(nullptr, &key.prv, m.data(), key.k, out.data(), &len));
    EXPECT_EQ(key.k, len);
    // A null blob and a null length pointer are both parameter errors.
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              CMgrDevice::ExtRSAPubKeyOperation(nullptr, nullptr, m.data(), key.k, out.data(), &len));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              CMgrDevice::ExtRSAPubKeyOperation(nullptr, &key.pub, m.data(), key.k, out.data(), nullptr));
}

// A blob whose bit length its fields cannot hold, or an input longer than the modulus, is
// refused before any arithmetic.
TEST(SkfHostRsa, BlobBitLengthAndInputLengthAreChecked) {
    const Key& key = TheKey();
    // k + 1 input bytes let the first case pass 129, and a 512-byte output is large enough that no
    // case is refused for buffer size.
    Bytes in(key.k + 1, 0x01);
    Bytes out(512);
    struct Case {
        const char* what;
        ULONG bits;
        size_t inLength;
        bool widerModulus;
    } cases[] = {
        {"input longer than the modulus", 1024, 129, false},
        {"no input", 1024, 0, false},
        {"bit length beyond the field", 2048 + 8, 128, false},
        {"bit length beyond the field, far", 0xFFFFFFF8, 128, false},
        {"bit length not a whole byte", 1020, 128, false},
        {"bit length zero", 0, 1, false},
        {"modulus wider than the bit length", 1024, 128, true},
    };
    for (const Case& c : cases) {
        RSAPUBLICKEYBLOB pub = key.pub;
        RSAPRIVATEKEYBLOB prv = key.prv;
        pub.BitLen = prv.BitLen = c.bits;
        // Puts a nonzero byte at the start of the field, ahead of the last k bytes that a 1024-bit
        // length covers.
        if (c.widerModulus) pub.Modulus[0] = 1;
        ULONG len = static_cast<ULONG>(out.size());
        EXPECT_EQ(SAR_INVALIDPARAMERR, CMgrDevice::ExtRSAPubKeyOperation(
                                           nullptr, &pub, in.data(), static_cast<ULONG>(c.inLength), out.data(), &len))
            << c.what;
        len = static_cast<ULONG>(out.size());
        // Only the public modulus is widened, so the private blob is still valid and that case is
        // not checked against it.
        if (!c.widerModulus) {
            EXPECT_EQ(SAR_INVALIDPARAMERR,
                      CMgrDevice::ExtRSAPriKeyOperation(nullptr, &prv, in.data(), static_cast<ULONG>(c.inLength),
                                                        out.data(), &len))
                << c.what;
        }
        len = static_cast<ULONG>(out.size());
        // Signing takes kData rather than the input, so only the cases with a changed bit length
        // apply to it.
        if (c.bits != 1024) {
            EXPECT_EQ(SAR_INVALIDPARAMERR,
                      CMgrDevice::ExtRSASign(nullptr, &prv, kData.data(), kData.size(), out.data(), &len))
                << c.what;
        }
    }
}

TEST(SkfHostRsa, SignatureMadeHereVerifiesWithOpenSsl) {
    const Key& key = TheKey();
    Bytes sig(key.k);
    ULONG len = 0;
    // With a null signature buffer, the call only reports the signature size.
    ASSERT_EQ(0u, CMgrDevice::ExtRSASign(nullptr, &key.prv, kData.data(), kData.size(), nullptr, &len));
    EXPECT_EQ(key.k, len);
    ASSERT_EQ(0u, CMgrDevice::ExtRSASign(nullptr, &key.prv, kData.data(), kData.size(), sig.data(), &len));
    // OpenSSL recovers exactly kData, so the signature pads the data as given, with no hashing of
    // its own.
    EXPECT_EQ(kData, OpenSslRecover(sig));
    EXPECT_EQ(0u, CMgrDevice::ExtRSAVerify(nullptr, &key.pub, kData.data(), kData.size(), sig.data(), len));

    // k - 2 bytes leave no room for the 00 01 header and the 00 separator, so signing is refused.
    const Bytes tooLong(key.k - 2, 0x33);
    len = static_cast<ULONG>(sig.size());
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              CMgrDevice::ExtRSASign(nullptr, &key.prv, tooLong.data(), tooLong.size(), sig.data(), &len));
}

// The check rebuilds the whole type-1 block from the data: a block that merely ends in the data
// after some zero byte does not pass.
TEST(SkfHostRsa, VerificationComparesTheWholeBlock) {
    const Key& key = TheKey();
    const size_t k = key.k;
    // OpenSSL signs any block raw, so even a malformed block becomes a well-formed RSA value, and
    // only ExtRSAVerify's own check can reject it.
    auto verify = [&](const Bytes& block, const Bytes& data) {
        Bytes sig = OpenSslPrivateRaw(block);
        return CMgrDevice::ExtRSAVerify(nullptr, &key.pub, data.data(), static_cast<ULONG>(data.size()), sig.data(),
                                        static_cast<ULONG>(sig.size()));
    };
    EXPECT_EQ(0u, verify(Type1Block(kData, k), kData));

    // The block holds kData plus one extra byte, so its data begins with kData without being equal
    // to it.
    Bytes longer = kData;
    longer.push_back(0x99);
    EXPECT_EQ(SAR_FAIL, verify(Type1Block(longer, k), kData)) << "message one byte longer than the data";

    Bytes type2 = Type1Block(kData, k);
    type2[1] = 0x02;
    EXPECT_EQ(SAR_FAIL, verify(type2, kData)) << "block type 2";

    Bytes badHeader = Type1Block(kData, k);
    badHeader[0] = 0x01;  // still below the modulus, whose top byte is at least 0x80
    EXPECT_EQ(SAR_FAIL, verify(badHeader, kData)) << "first byte not zero";

    // With k = 128, index 64 lies inside the FF padding (2..91) and index 127 is the last data
    // byte.
    for (size_t at : {k / 2, k - 1}) {  // a middle byte (padding) and the last (data)
        Bytes changed = Type1Block(kData, k);
        changed[at] ^= 0x01;
        EXPECT_EQ(SAR_FAIL, verify(changed, kData)) << "block byte " << at;
    }

    Bytes badPadding = Type1Block(kData, k);
    // Index 20 lies inside the FF padding.
    badPadding[20] = 0x7F;
    EXPECT_EQ(SAR_FAIL, verify(badPadding, kData)) << "a padding byte other than FF";

    // One FF and then zeros up to the data, so the block still ends in kData after a zero byte yet
    // differs from Type1Block(kData).
    Bytes shortPadding(k, 0x00);
    shortPadding[1] = 0x01;
    shortPadding[2] = 0xFF;
    std::memcpy(shortPadding.data() + k - kData.size(), kData.data(), kData.size());
    EXPECT_EQ(SAR_FAIL, verify(shortPadding, kData)) << "zeros in place of the padding";

    // Empty data is not a parameter error here; it fails because the block it would build differs
    // from this one.
    EXPECT_EQ(SAR_FAIL, verify(Type1Block(kData, k), Bytes{})) << "empty data";
    Bytes sig = OpenSslPrivateRaw(Type1Block(kData, k));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CMgrDevice::ExtRSAVerify(nullptr, nullptr, kData.data(), kData.size(), sig.data(),
                                                            static_cast<ULONG>(sig.size())));
    // A signature one byte longer than the modulus is refused as a parameter error.
    sig.push_back(0);
    EXPECT_EQ(SAR_INVALIDPARAMERR, CMgrDevice::ExtRSAVerify(nullptr, &key.pub, kData.data(), kData.size(), sig.data(),
                                                            static_cast<ULONG>(sig.size())))
        << "signature longer than the modulus";
}

}  // namespace
