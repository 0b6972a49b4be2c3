// RSA encryption, signatures and verification through the C_ functions with keys generated on an
// emulated key, checked with OpenSSL as the peer.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "P11SessionFixture.h"

using namespace p11test;

namespace {

// Fixture for every RSA test below: a session plus an RSA pair on the token, with `pub` and `prv`
// as the token handles and `rsa` as the OpenSSL key that checks the token's output.
class P11Rsa : public P11Session {
protected:
    void SetUp() override {
        P11Session::SetUp();
        rsa = RsaPair(1024, &pub, &prv);
        ASSERT_TRUE(rsa);
        // Every block size in these tests is 128 bytes, the length of a 1024-bit modulus, so a
        // pair of another size stops the test here.
        ASSERT_EQ(RSA_size(rsa.get()), 128);
    }

    // The raw public operation of OpenSSL on a k-byte block.
    Bytes PublicRaw(const Bytes& block) {
        // RSA_NO_PADDING takes exactly the 128 input bytes and returns 128 bytes; anything else
        // fails the length check.
        Bytes out(128);
        EXPECT_EQ(RSA_public_encrypt(128, block.data(), out.data(), rsa.get(), RSA_NO_PADDING), 128);
        return out;
    }

    CK_OBJECT_HANDLE pub = 0, prv = 0;
    RsaPtr rsa;
};

// Fourteen bytes, so a type-1 block around it has 128 - 3 - 14 = 111 padding bytes.
const Bytes kMessage = {'a', 'b', 'c', ' ', 't', 'o', 'k', 'e', 'n', ' ', 'd', 'a', 't', 'a'};

}  // namespace

// Each hash-and-sign mechanism is checked four ways: OpenSSL verifies the token's signature over
// its own digest, the token verifies it, the same data signed in two parts must give the same
// bytes, and the same data verified in two parts must pass.
TEST_F(P11Rsa, HashThenSignSignaturesVerifyWithOpenSsl) {
    struct Case {
        CK_MECHANISM_TYPE mech;
        int nid;
        const EVP_MD* md;
    } cases[] = {
        {CKM_SHA256_RSA_PKCS, NID_sha256, EVP_sha256()},
        {CKM_SHA1_RSA_PKCS, NID_sha1, EVP_sha1()},
        {CKM_MD5_RSA_PKCS, NID_md5, EVP_md5()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mech);
        const Bytes sig = Sign(c.mech, prv, kMessage);
        ASSERT_EQ(sig.size(), 128u);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLen = 0;
        // RSA_verify takes a digest, not the message, so OpenSSL hashes the message with the
        // case's algorithm first.
        ASSERT_EQ(EVP_Digest(kMessage.data(), kMessage.size(), digest, &digestLen, c.md, nullptr), 1);
        EXPECT_EQ(RSA_verify(c.nid, digest, digestLen, sig.data(), 128, rsa.get()), 1);
        EXPECT_EQ(Verify(c.mech, pub, kMessage, sig), CKR_OK);

        // Several parts sign as one part does (PKCS#1 v1.5 signatures are deterministic).
        CK_MECHANISM m{c.mech, nullptr, 0};
        ASSERT_EQ(C_SignInit(h, &m, prv), CKR_OK);
        // The message is split 3 + 11 bytes for signing and 5 + 9 for verifying, so the two paths
        // cut it in different places.
        ASSERT_EQ(C_SignUpdate(h, Data(kMessage), 3), CKR_OK);
        ASSERT_EQ(C_SignUpdate(h, Data(kMessage) + 3, static_cast<CK_ULONG>(kMessage.size() - 3)), CKR_OK);
        CK_ULONG len = 0;
        ASSERT_EQ(C_SignFinal(h, nullptr, &len), CKR_OK);  // a length query keeps the operation
        EXPECT_EQ(len, 128u);
        // The buffer takes the length the query gave back (128).
        Bytes parts(len);
        ASSERT_EQ(C_SignFinal(h, parts.data(), &len), CKR_OK);
        EXPECT_EQ(parts, sig);
        // A successful C_SignFinal with a buffer ends the operation, so a further call finds none.
        EXPECT_EQ(C_SignFinal(h, parts.data(), &len), CKR_OPERATION_NOT_INITIALIZED);

        ASSERT_EQ(C_VerifyInit(h, &m, pub), CKR_OK);
        ASSERT_EQ(C_VerifyUpdate(h, Data(kMessage), 5), CKR_OK);
        ASSERT_EQ(C_VerifyUpdate(h, Data(kMessage) + 5, static_cast<CK_ULONG>(kMessage.size() - 5)), CKR_OK);
        EXPECT_EQ(C_VerifyFinal(h, Data(sig), 128), CKR_OK);
    }
}

TEST_F(P11Rsa, VerificationRebuildsTheWholeBlock) {
    // Checks that verification rebuilds the whole 128-byte block and compares all of it, not only
    // the digest or a few fields.
    const Bytes sig = Sign(CKM_SHA256_RSA_PKCS, prv, kMessage);
    ASSERT_EQ(sig.size(), 128u);
    Bytes changed = sig;
    // One flipped bit in the signature changes the whole block the public operation recovers.
    changed[60] ^= 0x01;
    EXPECT_EQ(Verify(CKM_SHA256_RSA_PKCS, pub, kMessage, changed), CKR_SIGNATURE_INVALID);
    // 127 bytes are refused on length alone, with CKR_SIGNATURE_LEN_RANGE rather than an invalid
    // signature.
    EXPECT_EQ(Verify(CKM_SHA256_RSA_PKCS, pub, kMessage, Bytes(sig.begin(), sig.end() - 1)), CKR_SIGNATURE_LEN_RANGE);
    Bytes other = kMessage;
    // Changing the last message byte changes the digest the rebuilt block must carry.
    other.back() ^= 1;
    EXPECT_EQ(Verify(CKM_SHA256_RSA_PKCS, pub, other, sig), CKR_SIGNATURE_INVALID);

    // Blocks signed with the raw private operation that carry the right message in a block that
    // is not the one the message makes: each is refused.
    auto rawSign = [&](const Bytes& block) {
        // CKM_RSA_X_509 applies the private operation to the 128 bytes exactly as given, so the
        // test can sign any block it builds.
        CK_RV rv = CKR_OK;
        const Bytes s = Sign(CKM_RSA_X_509, prv, block, &rv);
        EXPECT_EQ(rv, CKR_OK);
        return s;
    };
    auto block = [](std::initializer_list<unsigned char> head, size_t ffCount, const Bytes& message) {
        // Layout: the two head bytes, `ffCount` bytes of FF, a zero separator, the message, then
        // zeros up to 128. With ffCount = fill the parts add up to 2 + 111 + 1 + 14 = 128; with
        // fill - 1 the message ends at byte 126 and one zero trails it.
        Bytes b(head);
        b.insert(b.end(), ffCount, 0xFF);
        b.push_back(0x00);
        b.insert(b.end(), message.begin(), message.end());
        b.resize(128, 0x00);  // trailing garbage after the message where the lengths do not add up
        return b;
    };
    // 128 - 3 - 14 = 111 padding bytes.
    const size_t fill = 128 - 3 - kMessage.size();
    struct Case {
        const char* name;
        Bytes block;
        CK_RV rv;
    } cases[] = {
        {"the block the message makes", block({0x00, 0x01}, fill, kMessage), CKR_OK},
        {"type 2 instead of type 1", block({0x00, 0x02}, fill, kMessage), CKR_SIGNATURE_INVALID},
        {"first byte not zero", block({0x01, 0x01}, fill, kMessage), CKR_SIGNATURE_INVALID},
        {"padding shorter, message followed by a zero", block({0x00, 0x01}, fill - 1, kMessage), CKR_SIGNATURE_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.block.size(), 128u);
        // Only the block that the message itself makes may verify under CKM_RSA_PKCS.
        EXPECT_EQ(Verify(CKM_RSA_PKCS, pub, kMessage, rawSign(c.block)), c.rv);
    }
    // A padding byte that is not FF.
    Bytes notFf = block({0x00, 0x01}, fill, kMessage);
    // Index 5 lies inside the FF run, which covers indexes 2 to 112.
    notFf[5] = 0xFE;
    EXPECT_EQ(Verify(CKM_RSA_PKCS, pub, kMessage, rawSign(notFf)), CKR_SIGNATURE_INVALID);
    // The block compared whole: one byte changed at a middle and the last position (the first
    // is the case above), for the padded and the raw mechanism.
    const Bytes good = block({0x00, 0x01}, fill, kMessage);
    // The raw mechanism compares the signature's block with the data as a whole 128-byte value.
    EXPECT_EQ(Verify(CKM_RSA_X_509, pub, good, rawSign(good)), CKR_OK);
    // Index 64 lies in the padding; index 127 is the message's last byte (the message fills 114 to
    // 127).
    for (size_t at : {size_t(64), size_t(127)}) {
        Bytes changed = good;
        changed[at] ^= 0x01;
        EXPECT_EQ(Verify(CKM_RSA_PKCS, pub, kMessage, rawSign(changed)), CKR_SIGNATURE_INVALID) << "byte " << at;
        EXPECT_EQ(Verify(CKM_RSA_X_509, pub, good, rawSign(changed)), CKR_SIGNATURE_INVALID) << "byte " << at;
    }
    Bytes firstChanged = good;
    // A block starting with 01 instead of 00, checked here under the raw mechanism.
    firstChanged[0] = 0x01;
    EXPECT_EQ(Verify(CKM_RSA_X_509, pub, good, rawSign(firstChanged)), CKR_SIGNATURE_INVALID);
}

TEST_F(P11Rsa, SigningRefusalsAndTheOperationsState) {
    CK_RV rv = CKR_OK;
    // 117 = 128 - 11, the most a type-1 block of this modulus can carry; 118 is refused with
    // CKR_DATA_LEN_RANGE.
    Sign(CKM_RSA_PKCS, prv, Bytes(117, 1), &rv);
    EXPECT_EQ(rv, CKR_OK);
    Sign(CKM_RSA_PKCS, prv, Bytes(118, 1), &rv);
    EXPECT_EQ(rv, CKR_DATA_LEN_RANGE);
    // A public key handle cannot sign.
    Sign(CKM_RSA_PKCS, pub, kMessage, &rv);
    EXPECT_EQ(rv, CKR_KEY_TYPE_INCONSISTENT);
    // A private key handle given to verification answers CKR_FUNCTION_FAILED.
    EXPECT_EQ(Verify(CKM_RSA_PKCS, prv, kMessage, Bytes(128)), CKR_FUNCTION_FAILED);

    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_SignInit(h, &pkcs, prv), CKR_OK);
    // A second init while one is active is refused and leaves the first operation in place.
    EXPECT_EQ(C_SignInit(h, &pkcs, prv), CKR_OPERATION_ACTIVE);
    // CKM_RSA_PKCS signs in one part only; the refused update also ends the operation, which the
    // C_Sign below shows with CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(C_SignUpdate(h, Data(kMessage), 3), CKR_MECHANISM_INVALID);  // ends the operation
    CK_ULONG len = 128;
    Bytes out(128);
    EXPECT_EQ(C_Sign(h, Data(kMessage), 3, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);

    CK_MECHANISM sha{CKM_SHA1_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_SignInit(h, &sha, prv), CKR_OK);
    ASSERT_EQ(C_SignUpdate(h, Data(kMessage), 3), CKR_OK);
    // Once an update has started a multi-part signature, a single-part C_Sign is refused with
    // CKR_OPERATION_ACTIVE.
    EXPECT_EQ(C_Sign(h, Data(kMessage), 3, out.data(), &len), CKR_OPERATION_ACTIVE);
    // No sign-with-recovery operation was started, so C_SignRecover finds none.
    EXPECT_EQ(C_SignRecover(h, Data(kMessage), 3, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(P11Rsa, SignAndVerifyWithRecovery) {
    CK_MECHANISM raw{CKM_RSA_X_509, nullptr, 0};
    // Although the mechanism is raw, the recovered block is expected to carry type-1 padding, as
    // OpenSSL's check below shows.
    ASSERT_EQ(C_SignRecoverInit(h, &raw, prv), CKR_OK);
    Bytes sig(128);
    CK_ULONG len = 128;
    ASSERT_EQ(C_SignRecover(h, Data(kMessage), static_cast<CK_ULONG>(kMessage.size()), sig.data(), &len), CKR_OK);
    ASSERT_EQ(len, 128u);
    // OpenSSL finds a type-1 block around the data.
    Bytes opened(128);
    // RSA_PKCS1_PADDING strips the type-1 padding and returns the 14 message bytes.
    const int n = RSA_public_decrypt(128, sig.data(), opened.data(), rsa.get(), RSA_PKCS1_PADDING);
    ASSERT_EQ(n, static_cast<int>(kMessage.size()));
    opened.resize(n);
    EXPECT_EQ(opened, kMessage);

    ASSERT_EQ(C_VerifyRecoverInit(h, &raw, pub), CKR_OK);
    Bytes recovered(128);
    len = 128;
    // Verify-recover gives back only the message, without the padding.
    ASSERT_EQ(C_VerifyRecover(h, sig.data(), 128, recovered.data(), &len), CKR_OK);
    recovered.resize(len);
    EXPECT_EQ(recovered, kMessage);

    // A block that is no signature block is refused, not given back.
    const Bytes garbage = PublicRaw(Bytes(128, 0x00));
    ASSERT_EQ(C_VerifyRecoverInit(h, &raw, pub), CKR_OK);
    len = 128;
    EXPECT_EQ(C_VerifyRecover(h, Data(garbage), 128, recovered.data(), &len), CKR_SIGNATURE_INVALID);
}

TEST_F(P11Rsa, DataOpenSslEncryptsWithThePublicKeyDecryptsThroughTheToken) {
    Bytes cipher(128);
    // OpenSSL pads with a type-2 block and always returns 128 bytes for this key.
    ASSERT_EQ(RSA_public_encrypt(static_cast<int>(kMessage.size()), kMessage.data(), cipher.data(), rsa.get(),
                                 RSA_PKCS1_PADDING),
              128);
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(Decrypt(pkcs, prv, cipher), kMessage);

    // The token's own encryption, with fresh padding each time.
    const Bytes a = Encrypt(pkcs, pub, kMessage);
    const Bytes b = Encrypt(pkcs, pub, kMessage);
    ASSERT_EQ(a.size(), 128u);
    // Type-2 padding bytes are random, so two encryptions of the same data differ while both
    // decrypt to it.
    EXPECT_NE(a, b);
    EXPECT_EQ(Decrypt(pkcs, prv, a), kMessage);
    EXPECT_EQ(Decrypt(pkcs, prv, b), kMessage);

    // Raw RSA: the data right-aligned in the block.
    CK_MECHANISM raw{CKM_RSA_X_509, nullptr, 0};
    const Bytes rawCipher = Encrypt(raw, pub, kMessage);
    // Expected block: 128 - 14 = 114 zero bytes, then the message.
    Bytes expected(128 - kMessage.size(), 0);
    expected.insert(expected.end(), kMessage.begin(), kMessage.end());
    // Raw RSA is deterministic, so the token's ciphertext must equal OpenSSL's raw public
    // operation on the same block.
    EXPECT_EQ(rawCipher, PublicRaw(expected));
    // Raw decryption returns the whole 128-byte block, leading zeros included.
    EXPECT_EQ(Decrypt(raw, prv, rawCipher), expected);
}

TEST_F(P11Rsa, DecryptionChecksTheWholeType2Block) {
    const Bytes msg = {'k', 'e', 'y'};
    auto block = [&](std::initializer_list<unsigned char> head, size_t nonZero, bool separator) {
        // Layout: the head bytes, `nonZero` bytes of 5A, an optional zero separator, "key", then
        // 5A up to 128, so no stray zero follows the message.
        Bytes b(head);
        b.insert(b.end(), nonZero, 0x5A);
        if (separator) b.push_back(0x00);
        b.insert(b.end(), msg.begin(), msg.end());
        b.resize(128, 0x5A);
        return b;
    };
    // 128 - 3 - 3 = 122 padding bytes.
    const size_t fill = 128 - 3 - msg.size();
    struct Case {
        const char* name;
        Bytes block;
        CK_RV rv;
    } cases[] = {
        {"well formed", block({0x00, 0x02}, fill, true), CKR_OK},
        {"eight padding bytes", block({0x00, 0x02}, 8, true), CKR_OK},
        {"seven padding bytes", block({0x00, 0x02}, 7, true), CKR_ENCRYPTED_DATA_INVALID},
        {"no separator", block({0x00, 0x02}, fill + 1, false), CKR_ENCRYPTED_DATA_INVALID},
        {"type 1", block({0x00, 0x01}, fill, true), CKR_ENCRYPTED_DATA_INVALID},
        {"first byte not zero", block({0x02, 0x02}, fill, true), CKR_ENCRYPTED_DATA_INVALID},
    };
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.block.size(), 128u);
        CK_RV rv = CKR_OK;
        // PublicRaw encrypts the hand-built block without padding, so the token's decryption sees
        // exactly that block.
        const Bytes out = Decrypt(pkcs, prv, PublicRaw(c.block), &rv);
        EXPECT_EQ(rv, c.rv);
        if (c.rv == CKR_OK) {
            ASSERT_GE(out.size(), msg.size());
            // In the eight-byte case the message is followed by 5A filler, and decryption returns
            // it too, so only the prefix is compared.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + msg.size()), msg);
        }
    }
}

TEST_F(P11Rsa, EncryptionRefusals) {
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = CKR_OK;
    // 117 bytes, the type-2 limit for 128 bytes, encrypt to one block; 118 are refused.
    EXPECT_EQ(Encrypt(pkcs, pub, Bytes(117, 7)).size(), 128u);
    Encrypt(pkcs, pub, Bytes(118, 7), &rv);
    EXPECT_EQ(rv, CKR_DATA_LEN_RANGE);
    // A ciphertext must be exactly the modulus length; 127 bytes are refused.
    Decrypt(pkcs, prv, Bytes(127, 7), &rv);
    EXPECT_EQ(rv, CKR_DATA_LEN_RANGE);
    // The key's class is seen when the data come.
    Decrypt(pkcs, pub, Bytes(128, 7), &rv);
    EXPECT_EQ(rv, CKR_KEY_TYPE_INCONSISTENT);
    unsigned char param[4] = {};
    // CKM_RSA_PKCS takes no parameter, so a 4-byte one is refused at init.
    CK_MECHANISM withParam{CKM_RSA_PKCS, param, sizeof(param)};
    EXPECT_EQ(C_EncryptInit(h, &withParam, pub), CKR_MECHANISM_PARAM_INVALID);

    // Single-part only.
    ASSERT_EQ(C_EncryptInit(h, &pkcs, pub), CKR_OK);
    Bytes out(128);
    CK_ULONG len = 128;
    // RSA encryption offers no update step.
    EXPECT_EQ(C_EncryptUpdate(h, Data(kMessage), 3, out.data(), &len), CKR_MECHANISM_INVALID);
}

TEST_F(P11Rsa, AnInitWithAHandleThatIsNoKeyAnswersKeyHandleInvalid) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    const std::string label = "notes";
    // A data object whose value is the label's bytes: a valid object handle that is not a key.
    std::vector<CK_ATTRIBUTE> tmpl = {Attr(CKA_CLASS, cls), Attr(CKA_LABEL, label), Attr(CKA_VALUE, label)};
    CK_OBJECT_HANDLE data = 0;
    ASSERT_EQ(C_CreateObject(h, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &data), CKR_OK);
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    CK_MECHANISM sha{CKM_SHA256_RSA_PKCS, nullptr, 0};
    unsigned char iv[8] = {};
    CK_MECHANISM des{CKM_DES3_CBC_PAD, iv, sizeof(iv)};
    // Three handles: a data object, a value the test never received from the token, and zero.
    for (CK_OBJECT_HANDLE key : {data, static_cast<CK_OBJECT_HANDLE>(0x7ABCDEF0), static_cast<CK_OBJECT_HANDLE>(0)}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(C_EncryptInit(h, &pkcs, key), CKR_KEY_HANDLE_INVALID);
        // The mechanism differs from init to init, but the expected answer is always
        // CKR_KEY_HANDLE_INVALID.
        EXPECT_EQ(C_DecryptInit(h, &des, key), CKR_KEY_HANDLE_INVALID);
        EXPECT_EQ(C_SignInit(h, &sha, key), CKR_KEY_HANDLE_INVALID);
        EXPECT_EQ(C_VerifyInit(h, &sha, key), CKR_KEY_HANDLE_INVALID);
        EXPECT_EQ(C_SignRecoverInit(h, &pkcs, key), CKR_KEY_HANDLE_INVALID);
    }
}

TEST_F(P11Rsa, AKeyDestroyedAfterInitIsNoticed) {
    CK_OBJECT_HANDLE pub2 = 0;
    // The copy is the one destroyed, so the fixture's `pub` stays intact.
    ASSERT_EQ(C_CopyObject(h, pub, nullptr, 0, &pub2), CKR_OK);
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_EncryptInit(h, &pkcs, pub2), CKR_OK);
    // The key disappears between init and use; C_Encrypt is expected to notice and answer
    // CKR_OBJECT_HANDLE_INVALID.
    ASSERT_EQ(C_DestroyObject(h, pub2), CKR_OK);
    Bytes out(128);
    CK_ULONG len = 128;
    EXPECT_EQ(C_Encrypt(h, Data(kMessage), static_cast<CK_ULONG>(kMessage.size()), out.data(), &len),
              CKR_OBJECT_HANDLE_INVALID);
}

namespace {

class P11RsaMass0 : public P11Session {
protected:
    // The session's token is a Mass0 key added under the name "m", instead of the plain fixture's
    // token.
    void AddToken() override { AddMass0Key("m"); }
};

}  // namespace

// The same operations on a Mass0 key, whose private operation runs on the key with its own
// command set.
TEST_F(P11RsaMass0, SignaturesAndDecryptionWithAPairOnTheKey) {
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    // The pair is made inside the test because this fixture's SetUp makes none.
    RsaPtr rsa = RsaPair(1024, &pub, &prv);
    ASSERT_TRUE(rsa);
    const Bytes sig = Sign(CKM_SHA256_RSA_PKCS, prv, kMessage);
    ASSERT_EQ(sig.size(), 128u);
    unsigned char digest[32];
    unsigned int digestLen = 0;
    ASSERT_EQ(EVP_Digest(kMessage.data(), kMessage.size(), digest, &digestLen, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(RSA_verify(NID_sha256, digest, digestLen, sig.data(), 128, rsa.get()), 1);
    EXPECT_EQ(Verify(CKM_SHA256_RSA_PKCS, pub, kMessage, sig), CKR_OK);

    Bytes cipher(128);
    ASSERT_EQ(RSA_public_encrypt(static_cast<int>(kMessage.size()), kMessage.data(), cipher.data(), rsa.get(),
                                 RSA_PKCS1_PADDING),
              128);
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(Decrypt(pkcs, prv, cipher), kMessage);
}

// RSA key objects created over the container's own (C_CreateObject of the private key, then of the
// public key, with the templates the first ones had) on a Mass0 key whose directory is full take
// the old keys' room: the new private key object signs what OpenSSL verifies with the key it was
// made from, the old object no longer signs. A key of another size does not fit there: refused,
// the key object made before still signing.
TEST_F(P11RsaMass0, KeyObjectsCreatedOverTheirOwnOnAFullKeyTakeTheOldKeysRoom) {
    const auto bytes = [](const BIGNUM* b) {
        // BN_bn2bin writes the big-endian value in BN_num_bytes bytes, without leading zeros.
        Bytes out(static_cast<size_t>(BN_num_bytes(b)));
        BN_bn2bin(b, out.data());
        return out;
    };
    // A key object of `rsa` in the signing slot of "Imp".
    const auto create = [&](RSA* rsa, CK_OBJECT_CLASS cls, CK_OBJECT_HANDLE* obj) {
        const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qi;
        RSA_get0_key(rsa, &n, &e, &d);
        RSA_get0_factors(rsa, &p, &q);
        RSA_get0_crt_params(rsa, &dp, &dq, &qi);
        const std::vector<Bytes> v = {bytes(n), bytes(e),  bytes(d),  bytes(p),
                                      bytes(q), bytes(dp), bytes(dq), bytes(qi)};
        CK_KEY_TYPE type = CKK_RSA;
        // The same label for every object, which names the container the key objects land in.
        const std::string label = "Imp&RSAKey2";
        std::vector<CK_ATTRIBUTE> tmpl = {Attr(CKA_CLASS, cls),        Attr(CKA_KEY_TYPE, type),
                                          Attr(CKA_TOKEN, kTrueValue), Attr(CKA_LABEL, label),
                                          Attr(CKA_MODULUS, v[0]),     Attr(CKA_PUBLIC_EXPONENT, v[1])};
        if (cls == CKO_PRIVATE_KEY) {
            const CK_ATTRIBUTE_TYPE parts[] = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
                                               CKA_EXPONENT_1,       CKA_EXPONENT_2, CKA_COEFFICIENT};
            tmpl.push_back(Attr(CKA_PRIVATE, kTrueValue));
            // parts[i] pairs with v[2 + i]: d, p, q, dp, dq and qi, in that order.
            for (size_t i = 0; i < 6; ++i) tmpl.push_back(Attr(parts[i], v[2 + i]));
        }
        return C_CreateObject(h, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), obj);
    };
    const auto generate = [](int bits) {
        RsaPtr rsa(RSA_new());
        BIGNUM* e = BN_new();
        // RSA_F4 is 65537; an empty pointer is returned if generation fails.
        BN_set_word(e, RSA_F4);
        if (RSA_generate_key_ex(rsa.get(), bits, e, nullptr) != 1) rsa.reset();
        BN_free(e);
        return rsa;
    };
    // Whether `key` signs what OpenSSL verifies with `rsa`.
    const auto signsFor = [&](CK_OBJECT_HANDLE key, RSA* rsa) {
        CK_RV rv = CKR_OK;
        const Bytes sig = Sign(CKM_SHA256_RSA_PKCS, key, kMessage, &rv);
        unsigned char digest[32];
        unsigned int digestLen = 0;
        // Short-circuits: a failed sign returns false before the digest or RSA_verify runs on an
        // empty signature.
        return rv == CKR_OK &&
               EVP_Digest(kMessage.data(), kMessage.size(), digest, &digestLen, EVP_sha256(), nullptr) == 1 &&
               RSA_verify(NID_sha256, digest, digestLen, sig.data(), static_cast<unsigned>(sig.size()), rsa) == 1;
    };
    // Two 1024-bit keys that can take each other's place, and a 2048-bit one that needs more room.
    RsaPtr old = generate(1024), now = generate(1024), larger = generate(2048);
    ASSERT_TRUE(old && now && larger);
    CK_OBJECT_HANDLE oldPrv = 0, oldPub = 0, nowPrv = 0, nowPub = 0, largerPrv = 0;
    // The private key object first, then the public one, which is the order the test's title
    // relies on.
    ASSERT_EQ(create(old.get(), CKO_PRIVATE_KEY, &oldPrv), CKR_OK);
    ASSERT_EQ(create(old.get(), CKO_PUBLIC_KEY, &oldPub), CKR_OK);
    ASSERT_TRUE(signsFor(oldPrv, old.get()));
    // The directory's last byte is taken: the next CREATE of an EF answers 6A84.
    for (auto& df : m_mass0.back()->card.dfs) {
        // Capacity is set to the space already used, but only in the directories that hold EF
        // 0x5E00.
        if (df.second.efs.count(0x5E00)) df.second.capacity = df.second.UsedSpace();
    }

    // The larger key needs room the full directory lacks, so its creation fails.
    EXPECT_NE(create(larger.get(), CKO_PRIVATE_KEY, &largerPrv), CKR_OK) << "no room for a larger key";
    // The refused creation must leave the old key object working.
    EXPECT_TRUE(signsFor(oldPrv, old.get()));
    ASSERT_EQ(create(now.get(), CKO_PRIVATE_KEY, &nowPrv), CKR_OK);
    ASSERT_EQ(create(now.get(), CKO_PUBLIC_KEY, &nowPub), CKR_OK);
    EXPECT_TRUE(signsFor(nowPrv, now.get()));
    // The old object no longer signs: its signatures fail with the old key and with the new one.
    EXPECT_FALSE(signsFor(oldPrv, old.get())) << "the old key object";
    EXPECT_FALSE(signsFor(oldPrv, now.get())) << "the old key object signs with the new key";
    // The new public object must carry the new key's modulus.
    const Bytes modulus = Read(nowPub, CKA_MODULUS);
    const BIGNUM* n = nullptr;
    RSA_get0_key(now.get(), &n, nullptr, nullptr);
    EXPECT_EQ(modulus, bytes(n));
}
