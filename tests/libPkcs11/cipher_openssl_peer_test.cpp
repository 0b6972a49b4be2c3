// Triple DES and AES with padding (and without, ECB and CBC) against OpenSSL's EVP, both ways:
// what the module encrypts OpenSSL decrypts, and what OpenSSL encrypts the module decrypts, in one
// part and in pieces, over lengths long enough for the many-block kernels.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Pkcs11TestSupport.h"
#include "algrithm/hex.h"

using p11test::InPieces;
using p11test::MechanismWithParam;
using p11test::OneShot;
using p11test::SecretKey;

namespace {

// OpenSSL's encryption or decryption; empty with ok false when it fails.
std::vector<uint8_t> Evp(const EVP_CIPHER* cipher, bool encrypt, bool pad, const std::vector<uint8_t>& key,
                         const std::vector<uint8_t>& iv, const std::vector<uint8_t>& in, bool& ok, int rc2Bits = 0) {
    // Set false first so that any step of the chain below that fails leaves the caller's flag
    // reporting failure.
    ok = false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // A padding block is at most 16 bytes here, so 32 spare bytes cover what EVP_CipherFinal_ex
    // can add when encrypting.
    std::vector<uint8_t> out(in.size() + 32);
    int n1 = 0, n2 = 0;
    // Initialisation runs in two stages. The first fixes the cipher so the key length and RC2's
    // effective bits can be set. Only then does the second install the key and IV, passing -1 to
    // keep the direction. The && chain stops at the first call that fails.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
        (rc2Bits == 0 || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr) == 1) &&
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1) {
        // The output is cut to what the update and the final step wrote; e.g. 15 plain bytes under
        // AES with padding give 16.
        ok = true;
        out.resize(static_cast<size_t>(n1 + n2));
    } else {
        out.clear();
    }
    // The context is freed on both paths.
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// One cipher compared both ways: block is the IV length and the step between unpadded lengths, pad
// says whether both sides pad, and cipher is called to get the EVP cipher each time it is used.
struct Peer {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    size_t keyLen;
    size_t block;
    bool pad;
    const EVP_CIPHER* (*cipher)();
};

// The two-key entry gives the same 16-byte CKK_DES2 key to both sides, which EVP_des_ede_cbc takes
// as two-key triple DES.
const Peer kPeers[] = {
    {"DES3 CBC-PAD three keys", CKM_DES3_CBC_PAD, CKK_DES3, 24, 8, true, EVP_des_ede3_cbc},
    {"DES3 CBC-PAD two keys", CKM_DES3_CBC_PAD, CKK_DES2, 16, 8, true, EVP_des_ede_cbc},
    {"DES3 CBC", CKM_DES3_CBC, CKK_DES3, 24, 8, false, EVP_des_ede3_cbc},
    {"DES3 ECB", CKM_DES3_ECB, CKK_DES3, 24, 8, false, EVP_des_ede3_ecb},
    {"AES-128 CBC-PAD", CKM_AES_CBC_PAD, CKK_AES, 16, 16, true, EVP_aes_128_cbc},
    {"AES-192 CBC-PAD", CKM_AES_CBC_PAD, CKK_AES, 24, 16, true, EVP_aes_192_cbc},
    {"AES-256 CBC-PAD", CKM_AES_CBC_PAD, CKK_AES, 32, 16, true, EVP_aes_256_cbc},
    {"AES-256 CBC", CKM_AES_CBC, CKK_AES, 32, 16, false, EVP_aes_256_cbc},
    {"AES-128 CBC", CKM_AES_CBC, CKK_AES, 16, 16, false, EVP_aes_128_cbc},
    {"AES-128 ECB", CKM_AES_ECB, CKK_AES, 16, 16, false, EVP_aes_128_ecb},
    {"AES-192 ECB", CKM_AES_ECB, CKK_AES, 24, 16, false, EVP_aes_192_ecb},
    {"AES-256 ECB", CKM_AES_ECB, CKK_AES, 32, 16, false, EVP_aes_256_ecb},
};

// Every length up to 70 (whole blocks only without padding), then a few runs of many blocks.
std::vector<size_t> Lengths(const Peer& peer) {
    std::vector<size_t> lengths;
    // With padding every length from 0 to 70 is tried, 71 lengths; without it only multiples of
    // the block, so 0, 8, ..., 64 for DES3 and 0, 16, 32, 48, 64 for AES.
    for (size_t len = 0; len <= 70; len += peer.pad ? 1 : peer.block) lengths.push_back(len);
    // Padded runs stop one byte short of whole blocks, so for AES 65 blocks give 1039 bytes and
    // one padding byte; unpadded runs are whole, e.g. 1040.
    for (size_t blocks : {8, 9, 17, 65}) lengths.push_back(blocks * peer.block - (peer.pad ? 1 : 0));
    return lengths;
}

}  // namespace

TEST(CipherOpenSslPeer, BothWaysInOnePartAndInPieces) {
    // A fixed seed gives the same keys, IVs, messages and piece splits on every run.
    std::mt19937 rng(19);
    for (const Peer& peer : kPeers) {
        for (size_t len : Lengths(peer)) {
            SCOPED_TRACE(std::string(peer.name) + " length " + std::to_string(len));
            const std::vector<uint8_t> keyBytes = testhex::RandomBytes(rng, peer.keyLen);
            // ECB mechanisms take no IV, so an empty one serves as the mechanism's parameter and
            // as EVP's null IV.
            const bool ecb = peer.mechanism == CKM_DES3_ECB || peer.mechanism == CKM_AES_ECB;
            const std::vector<uint8_t> iv = ecb ? std::vector<uint8_t>() : testhex::RandomBytes(rng, peer.block);
            const std::vector<uint8_t> plain = testhex::RandomBytes(rng, len);
            const MechanismWithParam mech(peer.mechanism, iv);
            const P11KeyMaterial key = SecretKey(peer.keyType, keyBytes);
            bool ok = false;

            // The module encrypts and OpenSSL decrypts. Encrypting in random pieces, which cut
            // blocks at varying places, must give exactly the one-part ciphertext, since key and
            // IV are the same.
            const std::vector<uint8_t> ours = OneShot(true, mech.get(), key, plain);
            EXPECT_EQ(Evp(peer.cipher(), false, peer.pad, keyBytes, iv, ours, ok), plain);
            EXPECT_TRUE(ok);
            EXPECT_EQ(InPieces(true, mech.get(), key, plain, testhex::RandomPieces(rng, len, 19)), ours);

            // The other way round. If OpenSSL fails, theirs is empty and the module's checks would
            // mean nothing, hence ASSERT.
            const std::vector<uint8_t> theirs = Evp(peer.cipher(), true, peer.pad, keyBytes, iv, plain, ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(OneShot(false, mech.get(), key, theirs), plain);
            EXPECT_EQ(InPieces(false, mech.get(), key, theirs, testhex::RandomPieces(rng, theirs.size(), 19)), plain);
        }
    }
}

TEST(CipherOpenSslPeer, Rc2CbcPadWithItsEffectiveBits) {
    // RC2 lives in OpenSSL's legacy provider; without it there is nothing to compare with. Both
    // providers stay loaded for the rest of the process, so the other tests keep the default one.
    static OSSL_PROVIDER* const deflt = OSSL_PROVIDER_load(nullptr, "default");
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    EVP_CIPHER* rc2 = legacy ? EVP_CIPHER_fetch(nullptr, "RC2-CBC", nullptr) : nullptr;
    if (!deflt || !rc2) GTEST_SKIP() << "OpenSSL's legacy provider (RC2) is not available";
    std::mt19937 rng(23);
    // The 16-byte key keeps its size while the effective bits change, so both sides must take the
    // bits from outside the key: the mechanism through Rc2CbcParams and EVP through its control
    // call.
    for (CK_ULONG bits : {40u, 64u, 128u}) {
        // Lengths around the 8-byte block: 8 plain bytes get a whole block of padding, 16 bytes
        // out.
        for (size_t len : {0u, 7u, 8u, 9u, 33u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, length " + std::to_string(len));
            const std::vector<uint8_t> keyBytes = testhex::RandomBytes(rng, 16);
            const std::vector<uint8_t> iv = testhex::RandomBytes(rng, 8);
            const std::vector<uint8_t> plain = testhex::RandomBytes(rng, len);
            const MechanismWithParam mech(CKM_RC2_CBC_PAD, p11test::Rc2CbcParams(bits, iv));
            const P11KeyMaterial key = SecretKey(CKK_RC2, keyBytes);
            bool ok = false;
            const std::vector<uint8_t> ours = OneShot(true, mech.get(), key, plain);
            EXPECT_EQ(Evp(rc2, false, true, keyBytes, iv, ours, ok, static_cast<int>(bits)), plain);
            EXPECT_TRUE(ok);
            const std::vector<uint8_t> theirs = Evp(rc2, true, true, keyBytes, iv, plain, ok, static_cast<int>(bits));
            ASSERT_TRUE(ok);
            EXPECT_EQ(OneShot(false, mech.get(), key, theirs), plain);
        }
    }
    EVP_CIPHER_free(rc2);
}
