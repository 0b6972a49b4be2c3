// Digests, symmetric ciphers with generated session keys, and key wrapping through the C_
// functions, with the public standards' known answers and OpenSSL as the peer.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11SessionFixture.h"

using namespace p11test;

namespace {

Bytes Hex(const std::string& hex) {
    // Two hex digits per byte; a trailing odd digit is ignored, and non-hex text makes std::stoi
    // throw.
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// OpenSSL's enc with PKCS#7 padding.
Bytes OpenSslCipher(bool encrypt, const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in,
                    bool pad = true) {
    // The output gets 32 spare bytes, enough for the one padding block that encryption can add.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int len = 0, fin = 0;
    // Cases without an IV (ECB) pass nullptr.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0),
              1);
    // Without padding the input must fill whole blocks, or EVP_CipherFinal_ex fails and the EXPECT
    // reports it.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + len, &fin), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(len + fin);
    return out;
}

class P11Crypto : public P11Session {
protected:
    // Single-part digest into a 64-byte buffer, cut to the length the token returns (32 at most
    // here, for SHA-256).
    Bytes Digest(CK_MECHANISM_TYPE type, const Bytes& data) {
        CK_MECHANISM m{type, nullptr, 0};
        EXPECT_EQ(C_DigestInit(h, &m), CKR_OK);
        Bytes out(64);
        CK_ULONG len = static_cast<CK_ULONG>(out.size());
        EXPECT_EQ(C_Digest(h, Data(data), static_cast<CK_ULONG>(data.size()), out.data(), &len), CKR_OK);
        out.resize(len);
        return out;
    }
};

}  // namespace

TEST_F(P11Crypto, DigestsGiveTheStandardsKnownAnswers) {
    const Bytes abc = Text("abc");
    struct Case {
        CK_MECHANISM_TYPE mech;
        const char* digest;  // of "abc": RFC 1319, RFC 1321, FIPS 180-1, FIPS 180-2
    } cases[] = {
        {CKM_MD2, "da853b0d3f88d99b30283a69e6ded6bb"},
        {CKM_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CKM_SHA_1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CKM_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    // One hundred equal bytes to be hashed whole and in parts.
    const Bytes long100(100, 0x61);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mech);
        EXPECT_EQ(Digest(c.mech, abc), Hex(c.digest));
        // In parts of 1, 63 and 36 bytes, as one part of 100.
        const Bytes whole = Digest(c.mech, long100);
        CK_MECHANISM m{c.mech, nullptr, 0};
        ASSERT_EQ(C_DigestInit(h, &m), CKR_OK);
        size_t at = 0;
        // 1 + 63 = 64 bytes end on a block boundary of MD5 and the SHA functions; 36 more bring
        // the total to 100.
        for (size_t part : {1, 63, 36}) {
            ASSERT_EQ(C_DigestUpdate(h, Data(long100) + at, static_cast<CK_ULONG>(part)), CKR_OK);
            at += part;
        }
        Bytes out(64);
        CK_ULONG len = static_cast<CK_ULONG>(out.size());
        ASSERT_EQ(C_DigestFinal(h, out.data(), &len), CKR_OK);
        out.resize(len);
        EXPECT_EQ(out, whole);
    }
    // The state rules through the C_ functions.
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    ASSERT_EQ(C_DigestInit(h, &sha1), CKR_OK);
    EXPECT_EQ(C_DigestInit(h, &sha1), CKR_OPERATION_ACTIVE);
    CK_ULONG len = 0;
    // A length query with a null buffer answers 20 and keeps the operation, as the next call
    // shows.
    EXPECT_EQ(C_Digest(h, Data(abc), 3, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 20u);
    Bytes out(19);
    len = 19;
    // A 19-byte buffer is too small: the call answers CKR_BUFFER_TOO_SMALL, sets len to 20 and
    // still keeps the operation.
    EXPECT_EQ(C_Digest(h, Data(abc), 3, out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 20u);
    ASSERT_EQ(C_DigestUpdate(h, Data(abc), 3), CKR_OK);
    out.resize(20);
    // After an update the operation is multi-part, so a single-part C_Digest is refused.
    EXPECT_EQ(C_Digest(h, Data(abc), 3, out.data(), &len), CKR_OPERATION_ACTIVE);
    // C_DigestFinal then finds no operation, so the refused C_Digest ended it.
    EXPECT_EQ(C_DigestFinal(h, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
    CK_MECHANISM sha224{CKM_SHA224, nullptr, 0};
    // SHA-224 is not among the token's digests.
    EXPECT_EQ(C_DigestInit(h, &sha224), CKR_MECHANISM_INVALID);
}

TEST_F(P11Crypto, DigestKeyTakesASecretKeysValueOnly) {
    const CK_OBJECT_HANDLE aes = Secret(CKM_AES_KEY_GEN);
    const Bytes value = Read(aes, CKA_VALUE);
    // A generated AES key without CKA_VALUE_LEN has a 16-byte value.
    ASSERT_EQ(value.size(), 16u);
    const Bytes prefix = Text("prefix");
    Bytes joined = prefix;
    joined.insert(joined.end(), value.begin(), value.end());

    CK_MECHANISM m{CKM_SHA256, nullptr, 0};
    ASSERT_EQ(C_DigestInit(h, &m), CKR_OK);
    ASSERT_EQ(C_DigestUpdate(h, Data(prefix), static_cast<CK_ULONG>(prefix.size())), CKR_OK);
    // C_DigestKey feeds in the key's value after the prefix, so the result must equal SHA-256 of
    // prefix followed by value.
    ASSERT_EQ(C_DigestKey(h, aes), CKR_OK);
    Bytes out(32);
    CK_ULONG len = 32;
    ASSERT_EQ(C_DigestFinal(h, out.data(), &len), CKR_OK);
    EXPECT_EQ(out, Digest(CKM_SHA256, joined));

    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_TRUE(RsaPair(1024, &pub, &prv));
    ASSERT_EQ(C_DigestInit(h, &m), CKR_OK);
    // A public RSA key has no secret value to digest, so it is refused.
    EXPECT_EQ(C_DigestKey(h, pub), CKR_KEY_INDIGESTIBLE);
    EXPECT_EQ(C_DigestFinal(h, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);  // the failure ended it
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    const std::string label = "notes";
    std::vector<CK_ATTRIBUTE> tmpl = {Attr(CKA_CLASS, dataClass), Attr(CKA_LABEL, label), Attr(CKA_VALUE, label)};
    CK_OBJECT_HANDLE data = 0;
    ASSERT_EQ(C_CreateObject(h, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &data), CKR_OK);
    for (CK_OBJECT_HANDLE k : {data, static_cast<CK_OBJECT_HANDLE>(0x7ABCDEF0)}) {
        // Each handle needs a fresh init because a refused C_DigestKey ends the operation.
        ASSERT_EQ(C_DigestInit(h, &m), CKR_OK);
        // A data object is refused as indigestible, and a handle no object has as invalid.
        EXPECT_EQ(C_DigestKey(h, k), k == data ? CKR_KEY_INDIGESTIBLE : CKR_KEY_HANDLE_INVALID);
    }
}

TEST_F(P11Crypto, GeneratedKeysEncryptAsOpenSslDoesBothWays) {
    const Bytes iv8 = Hex("0102030405060708");
    const Bytes iv16 = Hex("000102030405060708090a0b0c0d0e0f");
    CK_ULONG len16 = 16, len24 = 24, len32 = 32;
    struct Case {
        const char* name;
        CK_MECHANISM_TYPE gen;
        std::vector<CK_ATTRIBUTE> tmpl;
        CK_MECHANISM_TYPE mech;
        const EVP_CIPHER* cipher;
        Bytes iv;
        bool pad;
    } cases[] = {
        {"DES3 CBC-PAD", CKM_DES3_KEY_GEN, {}, CKM_DES3_CBC_PAD, EVP_des_ede3_cbc(), iv8, true},
        {"DES3 ECB", CKM_DES3_KEY_GEN, {}, CKM_DES3_ECB, EVP_des_ede3_ecb(), {}, false},
        {"AES-128 CBC-PAD",
         CKM_AES_KEY_GEN,
         {Attr(CKA_VALUE_LEN, len16)},
         CKM_AES_CBC_PAD,
         EVP_aes_128_cbc(),
         iv16,
         true},
        {"AES-192 CBC-PAD",
         CKM_AES_KEY_GEN,
         {Attr(CKA_VALUE_LEN, len24)},
         CKM_AES_CBC_PAD,
         EVP_aes_192_cbc(),
         iv16,
         true},
        {"AES-256 CBC-PAD",
         CKM_AES_KEY_GEN,
         {Attr(CKA_VALUE_LEN, len32)},
         CKM_AES_CBC_PAD,
         EVP_aes_256_cbc(),
         iv16,
         true},
        {"AES-256 CBC", CKM_AES_KEY_GEN, {Attr(CKA_VALUE_LEN, len32)}, CKM_AES_CBC, EVP_aes_256_cbc(), iv16, false},
        {"AES-128 ECB", CKM_AES_KEY_GEN, {}, CKM_AES_ECB, EVP_aes_128_ecb(), {}, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_OBJECT_HANDLE key = Secret(c.gen, c.tmpl);
        const Bytes value = Read(key, CKA_VALUE);
        // 8 for triple DES, 16 for AES.
        const size_t block = EVP_CIPHER_block_size(c.cipher);
        // Sizes 0, 5, one block and three blocks plus one (for AES 0, 5, 16 and 49). Unpadded
        // mechanisms keep only whole, non-empty blocks, so for them just one block is tried.
        for (size_t size : {size_t(0), size_t(5), block, 3 * block + 1}) {
            if (!c.pad && size % block != 0) continue;
            if (!c.pad && size == 0) continue;
            Bytes plain(size);
            // Non-constant plaintext: 1, 8, 15, and so on, wrapping at 256.
            for (size_t i = 0; i < size; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 1);
            CK_MECHANISM m{c.mech, c.iv.empty() ? nullptr : c.iv.data(), static_cast<CK_ULONG>(c.iv.size())};
            // With padding even empty data encrypts to one full block of padding, which OpenSSL
            // must match.
            const Bytes ours = Encrypt(m, key, plain);
            const Bytes theirs = OpenSslCipher(true, c.cipher, value, c.iv, plain, c.pad);
            EXPECT_EQ(ours, theirs) << size;
            EXPECT_EQ(Decrypt(m, key, theirs), plain) << size;

            // In pieces through the update calls.
            ASSERT_EQ(C_EncryptInit(h, &m, key), CKR_OK);
            Bytes pieces;
            // Seven-byte pieces never line up with the block size, so updates return varying
            // amounts, sometimes nothing.
            for (size_t at = 0; at < size; at += 7) {
                const size_t n = std::min<size_t>(7, size - at);
                Bytes out(64);
                CK_ULONG len = static_cast<CK_ULONG>(out.size());
                ASSERT_EQ(C_EncryptUpdate(h, Data(plain) + at, static_cast<CK_ULONG>(n), out.data(), &len), CKR_OK);
                pieces.insert(pieces.end(), out.begin(), out.begin() + len);
            }
            Bytes last(64);
            CK_ULONG lastLen = static_cast<CK_ULONG>(last.size());
            // The final call writes the held partial block and, for padded mechanisms, the
            // padding.
            ASSERT_EQ(C_EncryptFinal(h, last.data(), &lastLen), CKR_OK);
            pieces.insert(pieces.end(), last.begin(), last.begin() + lastLen);
            EXPECT_EQ(pieces, theirs) << size;
        }
    }
}

TEST_F(P11Crypto, AFinalCallWithAPartialBlockIsRefused) {
    const CK_OBJECT_HANDLE key = Secret(CKM_AES_KEY_GEN);
    Bytes iv(16, 0x11);
    CK_MECHANISM cbc{CKM_AES_CBC, iv.data(), 16};
    Bytes out(64);
    CK_ULONG len = 64;
    const Bytes part(10, 0x42);
    ASSERT_EQ(C_EncryptInit(h, &cbc, key), CKR_OK);
    // Ten bytes are less than a block, so unpadded CBC holds them back and writes nothing.
    ASSERT_EQ(C_EncryptUpdate(h, Data(part), 10, out.data(), &len), CKR_OK);
    EXPECT_EQ(len, 0u);
    len = 64;
    // Ten leftover bytes cannot make a block without padding, so the final call refuses them.
    EXPECT_EQ(C_EncryptFinal(h, out.data(), &len), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(C_DecryptInit(h, &cbc, key), CKR_OK);
    len = 64;
    ASSERT_EQ(C_DecryptUpdate(h, Data(part), 10, out.data(), &len), CKR_OK);
    len = 64;
    EXPECT_EQ(C_DecryptFinal(h, out.data(), &len), CKR_ENCRYPTED_DATA_LEN_RANGE);
}

TEST_F(P11Crypto, DualFunctionUpdatesRunBothSteps) {
    const CK_OBJECT_HANDLE key = Secret(CKM_DES3_KEY_GEN);
    const Bytes value = Read(key, CKA_VALUE);
    CK_MECHANISM ecb{CKM_DES3_ECB, nullptr, 0};
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    // Sixteen bytes, two triple-DES blocks, so unpadded ECB takes them whole.
    const Bytes plain = Text("sixteen bytes!!!");
    ASSERT_EQ(C_EncryptInit(h, &ecb, key), CKR_OK);
    ASSERT_EQ(C_DigestInit(h, &sha), CKR_OK);
    Bytes cipher(16);
    CK_ULONG len = 0;
    // A length query encrypts and digests nothing.
    ASSERT_EQ(C_DigestEncryptUpdate(h, Data(plain), 16, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 16u);
    ASSERT_EQ(C_DigestEncryptUpdate(h, Data(plain), 16, cipher.data(), &len), CKR_OK);
    EXPECT_EQ(cipher, OpenSslCipher(true, EVP_des_ede3_ecb(), value, {}, plain, false));
    Bytes digest(32);
    CK_ULONG digestLen = 32;
    ASSERT_EQ(C_DigestFinal(h, digest.data(), &digestLen), CKR_OK);
    EXPECT_EQ(digest, Digest(CKM_SHA256, plain));

    ASSERT_EQ(C_DecryptInit(h, &ecb, key), CKR_OK);
    ASSERT_EQ(C_DigestInit(h, &sha), CKR_OK);
    Bytes back(16);
    len = 16;
    // Decrypts, then digests the recovered plaintext, not the ciphertext.
    ASSERT_EQ(C_DecryptDigestUpdate(h, Data(cipher), 16, back.data(), &len), CKR_OK);
    EXPECT_EQ(back, plain);
    ASSERT_EQ(C_DigestFinal(h, digest.data(), &digestLen), CKR_OK);
    EXPECT_EQ(digest, Digest(CKM_SHA256, plain));
}

// --- wrapping and unwrapping ---

namespace {

class P11Wrap : public P11Crypto {
protected:
    void SetUp() override {
        P11Crypto::SetUp();
        wrapper = Secret(CKM_DES3_KEY_GEN, {Attr(CKA_WRAP, kTrueValue), Attr(CKA_UNWRAP, kTrueValue)});
    }
    CK_RV Wrap(const CK_MECHANISM& m, CK_OBJECT_HANDLE with, CK_OBJECT_HANDLE key, Bytes* out) {
        // A copy because the C_ functions take a non-const mechanism; the 256-byte buffer is
        // emptied again when the call fails.
        CK_MECHANISM copy = m;
        out->assign(256, 0);
        CK_ULONG len = static_cast<CK_ULONG>(out->size());
        const CK_RV rv = C_WrapKey(h, &copy, with, key, out->data(), &len);
        out->resize(rv == CKR_OK ? len : 0);
        return rv;
    }
    CK_RV Unwrap(const CK_MECHANISM& m, CK_OBJECT_HANDLE with, const Bytes& wrapped, std::vector<CK_ATTRIBUTE> tmpl,
                 CK_OBJECT_HANDLE* key) {
        CK_MECHANISM copy = m;
        // An empty template is passed as a null pointer with a count of zero.
        return C_UnwrapKey(h, &copy, with, Data(wrapped), static_cast<CK_ULONG>(wrapped.size()),
                           tmpl.empty() ? nullptr : tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), key);
    }

    CK_OBJECT_HANDLE wrapper = 0;
    Bytes iv = Bytes(8, 0x24);
    // Points into `iv`, which is declared first and so already built when this member is
    // initialised.
    CK_MECHANISM cbcPad{CKM_DES3_CBC_PAD, iv.data(), 8};
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE aesType = CKK_AES;
};

}  // namespace

TEST_F(P11Wrap, AWrappedAndUnwrappedKeyEncryptsAsBefore) {
    CK_ULONG len32 = 32;
    const CK_OBJECT_HANDLE aes = Secret(CKM_AES_KEY_GEN, {Attr(CKA_VALUE_LEN, len32)});
    const Bytes value = Read(aes, CKA_VALUE);
    Bytes wrapped;
    ASSERT_EQ(Wrap(cbcPad, wrapper, aes, &wrapped), CKR_OK);
    // CBC-PAD wrapping equals OpenSSL's PKCS#7-padded encryption of the raw value: 32 bytes become
    // 40.
    EXPECT_EQ(wrapped, OpenSslCipher(true, EVP_des_ede3_cbc(), Read(wrapper, CKA_VALUE), iv, value));

    CK_OBJECT_HANDLE unwrapped = 0;
    ASSERT_EQ(
        Unwrap(cbcPad, wrapper, wrapped,
               {Attr(CKA_CLASS, secretClass), Attr(CKA_KEY_TYPE, aesType), Attr(CKA_VALUE_LEN, len32)}, &unwrapped),
        CKR_OK);
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    const Bytes plain(32, 0x3C);
    // The unwrapped key encrypts as the original does, so its value came through unchanged.
    EXPECT_EQ(Encrypt(ecb, unwrapped, plain), Encrypt(ecb, aes, plain));
    // Not extractable unless the template asks for it.
    EXPECT_EQ(Read(unwrapped, CKA_EXTRACTABLE), Bytes{CK_FALSE});
    Read(unwrapped, CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE);
    CK_OBJECT_HANDLE again = 0;
    ASSERT_EQ(Unwrap(cbcPad, wrapper, wrapped,
                     {Attr(CKA_CLASS, secretClass), Attr(CKA_KEY_TYPE, aesType), Attr(CKA_VALUE_LEN, len32),
                      Attr(CKA_EXTRACTABLE, kTrueValue)},
                     &again),
              CKR_OK);
    EXPECT_EQ(Read(again, CKA_VALUE), value);
}

TEST_F(P11Wrap, UnpaddedMechanismsZeroPadToWholeBlocks) {
    const CK_OBJECT_HANDLE des3 = Secret(CKM_DES3_KEY_GEN);
    const CK_OBJECT_HANDLE aesWrapper = Secret(CKM_AES_KEY_GEN, {Attr(CKA_WRAP, kTrueValue)});
    Bytes wrapped;
    ASSERT_EQ(Wrap(CK_MECHANISM{CKM_DES3_ECB, nullptr, 0}, wrapper, des3, &wrapped), CKR_OK);
    // A triple-DES value is 24 bytes, already whole 8-byte blocks, so ECB wrapping adds nothing.
    EXPECT_EQ(wrapped.size(), 24u);
    ASSERT_EQ(Wrap(CK_MECHANISM{CKM_AES_ECB, nullptr, 0}, aesWrapper, des3, &wrapped), CKR_OK);
    // The same 24 bytes under AES are zero-padded to two 16-byte blocks, 32 bytes.
    ASSERT_EQ(wrapped.size(), 32u);
    Bytes padded = Read(des3, CKA_VALUE);
    padded.resize(32, 0);
    EXPECT_EQ(wrapped, OpenSslCipher(true, EVP_aes_128_ecb(), Read(aesWrapper, CKA_VALUE), {}, padded, false));
}

TEST_F(P11Wrap, Refusals) {
    const CK_OBJECT_HANDLE aes = Secret(CKM_AES_KEY_GEN);
    const CK_OBJECT_HANDLE fixed = Secret(CKM_AES_KEY_GEN, {Attr(CKA_EXTRACTABLE, kFalseValue)});
    const CK_OBJECT_HANDLE noWrap = Secret(CKM_DES3_KEY_GEN);
    Bytes wrapped;
    // Refused in turn: a non-extractable key, a wrapping key without CKA_WRAP, a mechanism the
    // token does not wrap with, and a handle no object has.
    EXPECT_EQ(Wrap(cbcPad, wrapper, fixed, &wrapped), CKR_KEY_NOT_WRAPPABLE);
    EXPECT_EQ(Wrap(cbcPad, noWrap, aes, &wrapped), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_EQ(Wrap(CK_MECHANISM{CKM_RC4, nullptr, 0}, wrapper, aes, &wrapped), CKR_KEY_NOT_WRAPPABLE);
    EXPECT_EQ(Wrap(cbcPad, 0x7ABCDEF0, aes, &wrapped), CKR_WRAPPING_KEY_HANDLE_INVALID);
    ASSERT_EQ(Wrap(cbcPad, wrapper, aes, &wrapped), CKR_OK);

    CK_OBJECT_HANDLE key = 0;
    // With neither class nor key type the template is incomplete; a type without a class is
    // inconsistent.
    EXPECT_EQ(Unwrap(cbcPad, wrapper, wrapped, {}, &key), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(Unwrap(cbcPad, wrapper, wrapped, {Attr(CKA_KEY_TYPE, aesType)}, &key), CKR_TEMPLATE_INCONSISTENT);
    // Unwrapped keys here cannot be token objects.
    EXPECT_EQ(Unwrap(cbcPad, wrapper, wrapped,
                     {Attr(CKA_CLASS, secretClass), Attr(CKA_KEY_TYPE, aesType), Attr(CKA_TOKEN, kTrueValue)}, &key),
              CKR_TEMPLATE_INCONSISTENT);
    // A DES3 key from 16 bytes of plaintext.
    CK_KEY_TYPE des3Type = CKK_DES3;
    // The wrapped AES key gives 16 bytes of plaintext, fewer than a triple-DES key's 24.
    EXPECT_EQ(Unwrap(cbcPad, wrapper, wrapped, {Attr(CKA_CLASS, secretClass), Attr(CKA_KEY_TYPE, des3Type)}, &key),
              CKR_WRAPPED_KEY_INVALID);

    // Keys leave the token, even enciphered, only while the user is logged in.
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_EQ(Wrap(cbcPad, wrapper, aes, &wrapped), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(P11Wrap, RsaWrapsASecretKeyButATokenKeyMakesNoSessionKey) {
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    RsaPtr rsa = RsaPair(1024, &pub, &prv);
    ASSERT_TRUE(rsa);
    CK_ATTRIBUTE wrap = Attr(CKA_WRAP, kTrueValue);
    // The public key gets CKA_WRAP so it can wrap the AES key.
    ASSERT_EQ(C_SetAttributeValue(h, pub, &wrap, 1), CKR_OK);
    const CK_OBJECT_HANDLE aes = Secret(CKM_AES_KEY_GEN);
    Bytes wrapped;
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(Wrap(pkcs, pub, aes, &wrapped), CKR_OK);
    // RSA wrapping gives one block of the modulus length, 128 bytes.
    ASSERT_EQ(wrapped.size(), 128u);
    // The objects the session sees before the unwrap.
    CK_ULONG before = 0;
    CK_OBJECT_HANDLE found[16];
    // Counts the session's visible objects, up to 16, so a stray object left by the failed unwrap
    // would show.
    ASSERT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    ASSERT_EQ(C_FindObjects(h, found, 16, &before), CKR_OK);
    ASSERT_EQ(C_FindObjectsFinal(h), CKR_OK);

    CK_OBJECT_HANDLE key = 0;
    // The unwrap with the token's private key is refused with CKR_WRAPPING_KEY_HANDLE_INVALID, and
    // the count below shows it created no object.
    EXPECT_EQ(Unwrap(pkcs, prv, wrapped, {Attr(CKA_CLASS, secretClass), Attr(CKA_KEY_TYPE, aesType)}, &key),
              CKR_WRAPPING_KEY_HANDLE_INVALID);
    CK_ULONG after = 0;
    ASSERT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    ASSERT_EQ(C_FindObjects(h, found, 16, &after), CKR_OK);
    ASSERT_EQ(C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(after, before);
}

TEST_F(P11Wrap, AnUnwrappedKeyTakesTheLengthItsTypeNames) {
    // 24 bytes of plaintext: a triple-DES key's value.
    const CK_OBJECT_HANDLE des3 = Secret(CKM_DES3_KEY_GEN);
    const Bytes value = Read(des3, CKA_VALUE);
    // The plaintext inside the wrapped data is these 24 bytes.
    ASSERT_EQ(value.size(), 24u);
    Bytes wrapped;
    ASSERT_EQ(Wrap(cbcPad, wrapper, des3, &wrapped), CKR_OK);

    CK_KEY_TYPE desType = CKK_DES, generic = CKK_GENERIC_SECRET, rc4 = CKK_RC4, des2 = CKK_DES2;
    CK_ULONG len20 = 20, len24 = 24, len25 = 25;
    struct Case {
        const char* name;
        std::vector<CK_ATTRIBUTE> tmpl;
        CK_RV rv;
        size_t length;
    } cases[] = {
        {"DES: the first 8 bytes", {Attr(CKA_KEY_TYPE, desType)}, CKR_OK, 8},
        {"AES without a length: 16 bytes", {Attr(CKA_KEY_TYPE, aesType)}, CKR_OK, 16},
        {"AES-192", {Attr(CKA_KEY_TYPE, aesType), Attr(CKA_VALUE_LEN, len24)}, CKR_OK, 24},
        {"AES of 20 bytes", {Attr(CKA_KEY_TYPE, aesType), Attr(CKA_VALUE_LEN, len20)}, CKR_TEMPLATE_INCONSISTENT, 0},
        {"generic secret of 20", {Attr(CKA_KEY_TYPE, generic), Attr(CKA_VALUE_LEN, len20)}, CKR_OK, 20},
        {"generic secret without a length", {Attr(CKA_KEY_TYPE, generic)}, CKR_KEY_TYPE_INCONSISTENT, 0},
        {"RC4 longer than the plaintext",
         {Attr(CKA_KEY_TYPE, rc4), Attr(CKA_VALUE_LEN, len25)},
         CKR_WRAPPED_KEY_INVALID,
         0},
        {"two-key triple DES", {Attr(CKA_KEY_TYPE, des2)}, CKR_WRAPPED_KEY_INVALID, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets the class, and CKA_EXTRACTABLE so the unwrapped value can be read back.
        c.tmpl.push_back(Attr(CKA_CLASS, secretClass));
        c.tmpl.push_back(Attr(CKA_EXTRACTABLE, kTrueValue));
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(Unwrap(cbcPad, wrapper, wrapped, c.tmpl, &key), c.rv);
        // The new key holds the first `length` bytes of the 24-byte plaintext, e.g. 8 for DES and
        // 20 for the generic secret.
        if (c.rv == CKR_OK) EXPECT_EQ(Read(key, CKA_VALUE), Bytes(value.begin(), value.begin() + c.length));
    }
}
