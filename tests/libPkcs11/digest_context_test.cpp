// Digest mechanisms: known answers from the standards, in one part and in pieces, the length
// protocol, the operation's states and C_DigestKey.
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Pkcs11TestSupport.h"
#include "algrithm/hex.h"
#include "libPkcs11/mechanism/DigestContext.h"

using p11test::Mechanism;
using testhex::ToHex;

namespace {

// A known answer: the message is text repeated repeat times, and digest is its expected value in
// hexadecimal.
struct DigestVector {
    CK_MECHANISM_TYPE mechanism;
    const char* text;
    size_t repeat;  // the text repeated this many times is the message
    const char* digest;
};

// RFC 1319 (MD2), RFC 1321 (MD5), FIPS 180-1 (SHA-1), FIPS 180-2 (SHA-256).
const DigestVector kVectors[] = {
    {CKM_MD2, "", 1, "8350e5a3e24c153df2275c9f80692773"},
    {CKM_MD2, "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {CKM_MD2, "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
    {CKM_MD2, "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
    {CKM_MD2, "abcdefghijklmnopqrstuvwxyz", 1, "4e8ddff3650292ab5a4108c3aa47940b"},
    {CKM_MD2, "1234567890", 8, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {CKM_MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {CKM_MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {CKM_MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {CKM_MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {CKM_SHA_1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CKM_SHA_1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {CKM_SHA_1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {CKM_SHA256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {CKM_SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {CKM_SHA256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

std::vector<uint8_t> Message(const DigestVector& v) {
    std::string m;
    // The million-fold "a" builds a one-megabyte message here.
    for (size_t i = 0; i < v.repeat; ++i) m += v.text;
    return p11test::Bytes(m);
}

// A digest in one call. The kMaxLength buffer fits every digest, and a successful single-part
// digest must leave the context inactive.
std::string OneShot(CK_MECHANISM_TYPE type, const std::vector<uint8_t>& msg) {
    CP11DigestContext ctx;
    CK_MECHANISM mech = Mechanism(type);
    EXPECT_EQ(ctx.Init(&mech), CKR_OK);
    uint8_t out[p11digest::kMaxLength];
    CK_ULONG len = sizeof(out);
    EXPECT_EQ(ctx.Digest(msg.data(), static_cast<CK_ULONG>(msg.size()), out, &len), CKR_OK);
    EXPECT_FALSE(ctx.Active());
    return ToHex(out, len);
}

// The piece sizes must add up to the message length; at walks the message so each Update reads the
// next piece.
std::string InPieces(CK_MECHANISM_TYPE type, const std::vector<uint8_t>& msg, const std::vector<size_t>& pieces) {
    CP11DigestContext ctx;
    CK_MECHANISM mech = Mechanism(type);
    EXPECT_EQ(ctx.Init(&mech), CKR_OK);
    size_t at = 0;
    for (size_t p : pieces) {
        EXPECT_EQ(ctx.Update(msg.data() + at, static_cast<CK_ULONG>(p)), CKR_OK);
        at += p;
    }
    uint8_t out[p11digest::kMaxLength];
    CK_ULONG len = sizeof(out);
    EXPECT_EQ(ctx.Final(out, &len), CKR_OK);
    EXPECT_FALSE(ctx.Active());
    return ToHex(out, len);
}

// Shadows p11test::SecretKey with the key type fixed to CKK_GENERIC_SECRET.
P11KeyMaterial SecretKey(const std::vector<uint8_t>& value) { return p11test::SecretKey(CKK_GENERIC_SECRET, value); }

}  // namespace

TEST(DigestContext, KnownAnswersInOnePartAndInPieces) {
    // Every digest of the table has a known answer here, of its length.
    for (const P11DigestAlgorithm& a : p11digest::kAlgorithms) {
        SCOPED_TRACE(a.digest);
        size_t answers = 0;
        for (const DigestVector& v : kVectors) {
            if (v.mechanism != a.digest) continue;
            ++answers;
            EXPECT_EQ(std::string(v.digest).size(), 2 * a.length);
        }
        EXPECT_GT(answers, 0u) << "a digest without a known answer";
        EXPECT_EQ(CP11DigestContext::DigestLength(a.digest), a.length);
    }
    std::mt19937 rng(7);
    for (const DigestVector& v : kVectors) {
        const std::vector<uint8_t> msg = Message(v);
        EXPECT_EQ(OneShot(v.mechanism, msg), v.digest) << v.mechanism << " " << v.text;
        // Million-byte messages are cut into pieces of up to 70000 bytes and short ones into
        // pieces of up to 70, which still cross 64-byte blocks.
        const size_t maxPiece = msg.size() > 1000 ? 70000 : 70;
        EXPECT_EQ(InPieces(v.mechanism, msg, testhex::RandomPieces(rng, msg.size(), maxPiece)), v.digest)
            << v.mechanism << " " << v.text;
    }
}

TEST(DigestContext, PiecesAcrossBlockBoundariesMatchOpenSsl) {
    struct Peer {
        CK_MECHANISM_TYPE mechanism;
        const EVP_MD* (*md)();
    };
    const Peer peers[] = {{CKM_MD5, EVP_md5}, {CKM_SHA_1, EVP_sha1}, {CKM_SHA256, EVP_sha256}};
    std::mt19937 rng(11);
    for (const Peer& peer : peers) {
        // Lengths 0, 7, ..., 196 step over the 64-byte block boundaries of all three digests at
        // different offsets.
        for (size_t n = 0; n <= 200; n += 7) {
            std::vector<uint8_t> msg = testhex::RandomBytes(rng, n);
            uint8_t expected[EVP_MAX_MD_SIZE];
            unsigned int expectedLen = 0;
            // OpenSSL's one-shot digest is the reference answer.
            ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), expected, &expectedLen, peer.md(), nullptr), 1);
            const std::string want = ToHex(expected, expectedLen);
            EXPECT_EQ(InPieces(peer.mechanism, msg, testhex::RandomPieces(rng, n, 66)), want) << n;
            // Pieces of 1 and 63 fill exactly one block before the rest; e.g. n = 70 gives 1, 63,
            // 6.
            if (n >= 64) EXPECT_EQ(InPieces(peer.mechanism, msg, {1, 63, n - 64}), want) << n;
        }
    }
}

TEST(DigestContext, LengthQueryAndShortBufferKeepTheOperation) {
    const std::vector<uint8_t> abc = p11test::Bytes("abc");
    CP11DigestContext ctx;
    CK_MECHANISM mech = Mechanism(CKM_SHA_1);
    ASSERT_EQ(ctx.Init(&mech), CKR_OK);
    CK_ULONG len = 0;
    // A null output only asks for the length: CKR_OK, 20 bytes for SHA-1, and the operation stays
    // active so the real call can follow.
    EXPECT_EQ(ctx.Digest(abc.data(), 3, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 20u);
    EXPECT_TRUE(ctx.Active());
    uint8_t out[20];
    len = 19;
    // A buffer one byte short answers CKR_BUFFER_TOO_SMALL with the needed length and also keeps
    // the operation.
    EXPECT_EQ(ctx.Digest(abc.data(), 3, out, &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 20u);
    EXPECT_TRUE(ctx.Active());
    len = 20;
    ASSERT_EQ(ctx.Digest(abc.data(), 3, out, &len), CKR_OK);
    EXPECT_EQ(ToHex(out, len), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_FALSE(ctx.Active());
    // Once a digest is returned the operation is over, so Final has nothing to finish.
    EXPECT_EQ(ctx.Final(out, &len), CKR_OPERATION_NOT_INITIALIZED);

    // The same through a multi-part final.
    ASSERT_EQ(ctx.Init(&mech), CKR_OK);
    ASSERT_EQ(ctx.Update(abc.data(), 3), CKR_OK);
    len = 0;
    // Final keeps the same protocol: the length query and the short buffer leave the hashed data
    // in place for the next call.
    EXPECT_EQ(ctx.Final(nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 20u);
    len = 10;
    EXPECT_EQ(ctx.Final(out, &len), CKR_BUFFER_TOO_SMALL);
    len = 20;
    ASSERT_EQ(ctx.Final(out, &len), CKR_OK);
    EXPECT_EQ(ToHex(out, len), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_FALSE(ctx.Active());
}

// Refusals come in this order: a null mechanism, then parameters given to a digest, then a
// mechanism the context lacks (SHA-224). None of them starts an operation.
TEST(DigestContext, InitRefusals) {
    CP11DigestContext ctx;
    uint8_t param[4] = {};
    CK_MECHANISM withParam = Mechanism(CKM_SHA256, param, sizeof(param));
    CK_MECHANISM sha224 = Mechanism(CKM_SHA224);
    CK_MECHANISM md5 = Mechanism(CKM_MD5);
    EXPECT_EQ(ctx.Init(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(ctx.Init(&withParam), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(ctx.Init(&sha224), CKR_MECHANISM_INVALID);
    EXPECT_FALSE(ctx.Active());
    ASSERT_EQ(ctx.Init(&md5), CKR_OK);
    // A second Init while one runs is refused and leaves the first running.
    EXPECT_EQ(ctx.Init(&md5), CKR_OPERATION_ACTIVE);
    EXPECT_TRUE(ctx.Active());
}

TEST(DigestContext, SinglePartAfterUpdateAndBadArgumentsEndTheOperation) {
    CP11DigestContext ctx;
    CK_MECHANISM mech = Mechanism(CKM_SHA256);
    uint8_t out[p11digest::kMaxLength];
    CK_ULONG len = sizeof(out);
    const uint8_t data[2] = {1, 2};

    // Without Init both calls answer CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(ctx.Update(data, 2), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(ctx.Digest(data, 2, out, &len), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(ctx.Init(&mech), CKR_OK);
    ASSERT_EQ(ctx.Update(data, 2), CKR_OK);
    EXPECT_TRUE(ctx.MultiPart());
    // A single-part Digest after Update is refused and, unlike a length query, ends the operation.
    EXPECT_EQ(ctx.Digest(data, 2, out, &len), CKR_OPERATION_ACTIVE);
    EXPECT_FALSE(ctx.Active());

    ASSERT_EQ(ctx.Init(&mech), CKR_OK);
    // A zero length with a null pointer reads nothing and is allowed; a null pointer with a
    // nonzero length is bad and ends the operation.
    EXPECT_EQ(ctx.Update(nullptr, 0), CKR_OK);  // nothing to read
    EXPECT_EQ(ctx.Update(nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(ctx.Active());

    ASSERT_EQ(ctx.Init(&mech), CKR_OK);
    // A null input or a null length pointer ends a single-part digest too, each after its own
    // fresh Init.
    EXPECT_EQ(ctx.Digest(nullptr, 3, out, &len), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(ctx.Active());
    ASSERT_EQ(ctx.Init(&mech), CKR_OK);
    EXPECT_EQ(ctx.Digest(data, 2, out, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(ctx.Active());
}

TEST(DigestContext, DigestKeyTakesExactlyASecretKeysValue) {
    const std::vector<uint8_t> value = testhex::FromHex("00112233445566778899aabbccddeeff0123456789abcdef");
    const std::vector<uint8_t> prefix = p11test::Bytes("prefix:");
    std::vector<uint8_t> whole = prefix;
    whole.insert(whole.end(), value.begin(), value.end());

    CP11DigestContext ctx;
    CK_MECHANISM mech = Mechanism(CKM_SHA256);
    ASSERT_EQ(ctx.Init(&mech), CKR_OK);
    ASSERT_EQ(ctx.Update(prefix.data(), static_cast<CK_ULONG>(prefix.size())), CKR_OK);
    // DigestKey feeds the key's value between other data, so prefix then value must hash like the
    // concatenated bytes in one part.
    ASSERT_EQ(ctx.DigestKey(SecretKey(value)), CKR_OK);
    uint8_t out[p11digest::kMaxLength];
    CK_ULONG len = sizeof(out);
    ASSERT_EQ(ctx.Final(out, &len), CKR_OK);
    EXPECT_EQ(ToHex(out, len), OneShot(CKM_SHA256, whole));

    P11KeyMaterial privateKey = SecretKey(value);
    privateKey.objectClass = CKO_PRIVATE_KEY;
    P11KeyMaterial noValue = SecretKey(value);
    noValue.value.reset();
    P11KeyMaterial noClass = SecretKey(value);
    noClass.objectClass.reset();
    // A key outside the secret-key class, or one lacking its value or its class, is refused as
    // indigestible, and the operation ends.
    for (const P11KeyMaterial* key : {&privateKey, &noValue, &noClass}) {
        ASSERT_EQ(ctx.Init(&mech), CKR_OK);
        EXPECT_EQ(ctx.DigestKey(*key), CKR_KEY_INDIGESTIBLE);
        EXPECT_FALSE(ctx.Active());
    }
}
