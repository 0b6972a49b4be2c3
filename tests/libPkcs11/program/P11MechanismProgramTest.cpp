// The PKCS#11 module's mechanisms as a program meets them: libtoken-lib.so loaded with dlopen and
// reached through the packed header's function list only, on an emulated Mass1 key its owner
// prepared. Signatures and encryption with a key pair generated on the key, and a symmetric
// session key, each checked with OpenSSL as the peer.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11ProgramKey.h"
#include "P11TokenWait.h"
#include "emu/program/ProgramTest.h"
#include "pkcs11.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Not const, because Attr takes a non-const reference and CK_ATTRIBUTE holds a non-const pointer
// to the value.
CK_BBOOL kTrue = CK_TRUE;

// The attribute points at the caller's variable and takes its length from sizeof, so the variable
// must outlive every call that reads the template; a CK_ULONG gives sizeof(CK_ULONG) bytes.
template <class T>
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, T& value) {
    return CK_ATTRIBUTE{type, &value, static_cast<CK_ULONG>(sizeof(value))};
}

// Each test starts logged in as the user on a read-write session of slot 0x100. SetUp first runs
// the p11_prepare role in its own process, then gets the function list from the loaded library,
// initialises the module, waits for the token, opens the session and logs in, in that order.
// TearDown finalises the module, which ends the session too.
class P11Mechanisms : public ::testing::Test {
protected:
    void SetUp() override {
        const programtest::ProcessResult prepared = programtest::RunRole("p11_prepare");
        ASSERT_EQ(0, prepared.status) << prepared.output;
        auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
        ASSERT_EQ(CKR_OK, getList(&f));
        ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
        ASSERT_TRUE(p11wait::WaitForToken(f, 0x100));
        ASSERT_EQ(CKR_OK, f->C_OpenSession(0x100, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
        CK_UTF8CHAR_PTR pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(p11program::kUser));
        ASSERT_EQ(CKR_OK, f->C_Login(h, CKU_USER, pin, static_cast<CK_ULONG>(std::strlen(p11program::kUser))));
    }
    void TearDown() override {
        // f stays null when SetUp stops before the function list is obtained, and then there is
        // nothing to finalise.
        if (f) EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    }

    // Two calls: the first, with a null buffer, returns only the length, and the second fills a
    // buffer of that length. Failures are EXPECTs, so the caller still gets whatever bytes came
    // back.
    Bytes Read(CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(CKR_OK, f->C_GetAttributeValue(h, obj, &a, 1));
        Bytes out(a.ulValueLen);
        a.pValue = out.data();
        EXPECT_EQ(CKR_OK, f->C_GetAttributeValue(h, obj, &a, 1));
        return out;
    }

    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE h = 0;
};

}  // namespace

TEST_F(P11Mechanisms, SignVerifyEncryptAndDecryptWithAKeyPairOnTheKey) {
    char label[] = "P11Road&RSAKey2";
    CK_ULONG bits = 1024;
    std::vector<CK_ATTRIBUTE> pubT = {{CKA_LABEL, label, static_cast<CK_ULONG>(std::strlen(label))},
                                      Attr(CKA_MODULUS_BITS, bits)};
    std::vector<CK_ATTRIBUTE> prvT = {Attr(CKA_PRIVATE, kTrue)};
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    // The counts 2 and 1 must match the sizes of pubT and prvT.
    ASSERT_EQ(CKR_OK, f->C_GenerateKeyPair(h, &gen, pubT.data(), 2, prvT.data(), 1, &pub, &prv));
    const Bytes n = Read(pub, CKA_MODULUS);
    const Bytes e = Read(pub, CKA_PUBLIC_EXPONENT);
    // A 1024-bit modulus is 128 bytes.
    ASSERT_EQ(128u, n.size());
    RSA* rsa = RSA_new();
    // RSA_set0_key takes ownership of both BIGNUMs, and RSA_free below frees them. The private
    // exponent stays null because OpenSSL only does public-key operations here.
    RSA_set0_key(rsa, BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr),
                 BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), nullptr);

    // A SHA-256 signature, asked for its length first, that OpenSSL verifies; the module verifies
    // it too, and refuses it for other data.
    Bytes data = {'w', 'h', 'o', 'l', 'e', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm'};
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(CKR_OK, f->C_SignInit(h, &sha256, prv));
    CK_ULONG len = 0;
    // A null output buffer only asks for the length, which is the modulus length, 128.
    ASSERT_EQ(CKR_OK, f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &len));
    ASSERT_EQ(128u, len);
    Bytes signature(len);
    ASSERT_EQ(CKR_OK, f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &len));
    unsigned char digest[32];
    unsigned int digestLen = 0;
    ASSERT_EQ(1, EVP_Digest(data.data(), data.size(), digest, &digestLen, EVP_sha256(), nullptr));
    // RSA_verify takes a digest rather than the message, so OpenSSL hashes the data separately and
    // checks the module's hash-then-sign result.
    EXPECT_EQ(1, RSA_verify(NID_sha256, digest, digestLen, signature.data(), 128, rsa));
    ASSERT_EQ(CKR_OK, f->C_VerifyInit(h, &sha256, pub));
    EXPECT_EQ(CKR_OK, f->C_Verify(h, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), 128));
    data[0] ^= 1;
    // C_Verify ends the verify operation, so a fresh C_VerifyInit is needed before checking the
    // changed data.
    ASSERT_EQ(CKR_OK, f->C_VerifyInit(h, &sha256, pub));
    EXPECT_EQ(CKR_SIGNATURE_INVALID,
              f->C_Verify(h, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), 128));

    // What OpenSSL encrypts with the public key decrypts through the module, and the module's own
    // encryption decrypts too.
    const Bytes secret = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y'};
    Bytes cipher(128);
    // PKCS#1 v1.5 output is always the modulus length, 128 bytes.
    ASSERT_EQ(
        128, RSA_public_encrypt(static_cast<int>(secret.size()), secret.data(), cipher.data(), rsa, RSA_PKCS1_PADDING));
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(CKR_OK, f->C_DecryptInit(h, &pkcs, prv));
    Bytes plain(128);
    // len passes in the buffer size and comes back as the plaintext length, 11 here.
    len = 128;
    ASSERT_EQ(CKR_OK, f->C_Decrypt(h, cipher.data(), 128, plain.data(), &len));
    plain.resize(len);
    EXPECT_EQ(secret, plain);

    // The module's padding is random, so its ciphertext is checked by decrypting it, not by
    // comparing bytes.
    ASSERT_EQ(CKR_OK, f->C_EncryptInit(h, &pkcs, pub));
    len = 128;
    ASSERT_EQ(CKR_OK, f->C_Encrypt(h, const_cast<CK_BYTE_PTR>(secret.data()), static_cast<CK_ULONG>(secret.size()),
                                   cipher.data(), &len));
    ASSERT_EQ(CKR_OK, f->C_DecryptInit(h, &pkcs, prv));
    plain.assign(128, 0);
    len = 128;
    ASSERT_EQ(CKR_OK, f->C_Decrypt(h, cipher.data(), 128, plain.data(), &len));
    plain.resize(len);
    EXPECT_EQ(secret, plain);
    RSA_free(rsa);
}

TEST_F(P11Mechanisms, AGeneratedAesKeyEncryptsAsOpenSslDoes) {
    CK_ULONG valueLen = 16;
    // CKA_VALUE_LEN of 16 bytes gives an AES-128 key. CKA_EXTRACTABLE lets Read fetch CKA_VALUE so
    // OpenSSL can use the same key.
    std::vector<CK_ATTRIBUTE> tmpl = {Attr(CKA_VALUE_LEN, valueLen), Attr(CKA_EXTRACTABLE, kTrue)};
    CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, f->C_GenerateKey(h, &gen, tmpl.data(), 2, &key));
    const Bytes value = Read(key, CKA_VALUE);
    ASSERT_EQ(16u, value.size());

    Bytes iv(16, 0x5C);
    // The 16-byte IV is the mechanism's parameter and is reused for the decryptions below.
    CK_MECHANISM cbcPad{CKM_AES_CBC_PAD, iv.data(), 16};
    Bytes plain(37);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(CKR_OK, f->C_EncryptInit(h, &cbcPad, key));
    Bytes cipher(64);
    CK_ULONG len = 64;
    ASSERT_EQ(CKR_OK, f->C_Encrypt(h, plain.data(), static_cast<CK_ULONG>(plain.size()), cipher.data(), &len));
    cipher.resize(len);
    // The padding fills to the next 16-byte block: 37 bytes plus 11 padding bytes make 48.
    ASSERT_EQ(48u, cipher.size());

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes opened(64);
    int n = 0, fin = 0;
    // EVP decryption keeps padding on by default, so DecryptFinal checks and strips the module's
    // padding, taking the 48 bytes back to 37.
    ASSERT_EQ(1, EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, value.data(), iv.data()));
    ASSERT_EQ(1, EVP_DecryptUpdate(ctx, opened.data(), &n, cipher.data(), static_cast<int>(cipher.size())));
    ASSERT_EQ(1, EVP_DecryptFinal_ex(ctx, opened.data() + n, &fin));
    EVP_CIPHER_CTX_free(ctx);
    opened.resize(n + fin);
    EXPECT_EQ(plain, opened);

    // The same key and IV through the module must also give back the original 37 bytes.
    ASSERT_EQ(CKR_OK, f->C_DecryptInit(h, &cbcPad, key));
    Bytes back(64);
    len = 64;
    ASSERT_EQ(CKR_OK, f->C_Decrypt(h, cipher.data(), static_cast<CK_ULONG>(cipher.size()), back.data(), &len));
    back.resize(len);
    EXPECT_EQ(plain, back);
}
