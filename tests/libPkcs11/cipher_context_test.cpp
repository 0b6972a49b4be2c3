// The encryption context a session holds: its states, the rule by which calls end it, the
// dispatch by mechanism family, and the on-key SSF33 mechanisms through the device seam.
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Pkcs11TestSupport.h"
#include "algrithm/hex.h"
#include "libPkcs11/mechanism/EndingRule.h"
#include "util/ErrorCodes.h"

using p11test::InPieces;
using p11test::MechanismWithParam;
using p11test::OneShot;
using p11test::SecretKey;
using testhex::FromHex;

namespace {

const std::vector<uint8_t> kDesKey = FromHex("0123456789abcdef");

// A stand-in for the key's SSF33 cipher: a keyed byte permutation that records each block it
// sees, so the tests can tell which blocks went to the device and with which key.
struct FakeDevice {
    // keys records the key bytes of each block call in order, and blocks counts the calls. A
    // failAt of zero never fails.
    std::vector<std::vector<uint8_t>> keys;
    int blocks = 0;
    CK_RV failAt = 0;  // fail the n-th block (1-based) with the device's code

    P11KeyMaterial::DeviceBlock Block() {
        // The returned function captures this, so the FakeDevice must outlive any key holding it.
        // Encryption maps each byte to (in ^ key) + 0x3B and decryption inverts that. For example,
        // with key byte 0x00, input 0x00 encrypts to 0x3B and 0x3B decrypts back to 0x00.
        return [this](bool encrypt, const SecureBytes& key, const CK_BYTE in[16], CK_BYTE out[16]) -> CK_RV {
            ++blocks;
            keys.emplace_back(key.data(), key.data() + key.size());
            // The failing call is still counted and its key recorded before the device's code is
            // returned.
            if (failAt != 0 && blocks == static_cast<int>(failAt)) return SAR_INVALIDHANDLEERR;
            for (int i = 0; i < 16; ++i) {
                out[i] = encrypt ? static_cast<CK_BYTE>((in[i] ^ key[i]) + 0x3B)
                                 : static_cast<CK_BYTE>(static_cast<CK_BYTE>(in[i] - 0x3B) ^ key[i]);
            }
            return CKR_OK;
        };
    }
};

}  // namespace

TEST(EndingRule, WhichResultsEndAnOperation) {
    using K = P11CallKind;
    // Each tuple holds a call kind, a flag and a result code, followed by what P11OperationEnds
    // should answer. In these rows CKR_BUFFER_TOO_SMALL never ends an operation. CKR_OK ends a
    // single or final call only when the flag is true, and always ends a Verify. Every other error
    // ends the operation.
    const std::tuple<K, bool, CK_RV, bool> cases[] = {
        {K::SingleOrFinal, true, CKR_OK, true},
        {K::SingleOrFinal, true, CKR_BUFFER_TOO_SMALL, false},
        {K::SingleOrFinal, true, CKR_DATA_LEN_RANGE, true},
        {K::SingleOrFinal, false, CKR_OK, false},
        {K::SingleOrFinal, false, CKR_ARGUMENTS_BAD, true},
        {K::CipherUpdate, true, CKR_OK, false},
        {K::CipherUpdate, true, CKR_BUFFER_TOO_SMALL, false},
        {K::CipherUpdate, true, CKR_ARGUMENTS_BAD, true},
        {K::CipherUpdate, false, CKR_OK, false},
        {K::CipherUpdate, false, CKR_DATA_LEN_RANGE, true},
        {K::Update, true, CKR_OK, false},
        {K::Update, false, CKR_KEY_INDIGESTIBLE, true},
        {K::Verify, true, CKR_OK, true},
        {K::Verify, true, CKR_SIGNATURE_INVALID, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P11OperationEnds(std::get<0>(c), std::get<1>(c), std::get<2>(c)), std::get<3>(c))
            << static_cast<int>(std::get<0>(c)) << " " << std::get<1>(c) << " " << std::get<2>(c);
    }
}

TEST(CipherContext, StatesAndTheCallsThatEndThem) {
    const MechanismWithParam ecb(CKM_DES_ECB, {});
    const MechanismWithParam cbc(CKM_DES_CBC, std::vector<uint8_t>(8));
    const P11KeyMaterial key = SecretKey(CKK_DES, kDesKey);
    CP11CipherContext ctx;
    uint8_t out[32];
    CK_ULONG len = sizeof(out);
    const uint8_t in[16] = {};

    // Before any Init, both one-shot and final calls answer CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(ctx.Encrypt(in, 8, out, &len), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(ctx.DecryptFinal(out, &len), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(ctx.Init(nullptr, key), CKR_ARGUMENTS_BAD);

    ASSERT_EQ(ctx.Init(ecb.get(), key), CKR_OK);
    EXPECT_EQ(ctx.Mechanism(), CKM_DES_ECB);
    // A second Init leaves the running operation as it was.
    EXPECT_EQ(ctx.Init(cbc.get(), key), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(ctx.Mechanism(), CKM_DES_ECB);

    len = sizeof(out);
    ASSERT_EQ(ctx.EncryptUpdate(in, 3, out, &len), CKR_OK);
    EXPECT_TRUE(ctx.Active());
    len = 0;
    // The 3 buffered bytes plus these 13 make two 8-byte DES blocks, which cannot fit in a
    // zero-byte buffer. The operation therefore stays active for a retry.
    ASSERT_EQ(ctx.EncryptUpdate(in, 13, out, &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(ctx.Active());
    // A null input pointer with a nonzero length ends the operation, unlike the buffer-size
    // failure above.
    EXPECT_EQ(ctx.EncryptUpdate(nullptr, 13, out, &len), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(ctx.Active());

    ASSERT_EQ(ctx.Init(ecb.get(), key), CKR_OK);
    len = sizeof(out);
    ASSERT_EQ(ctx.Encrypt(in, 16, out, &len), CKR_OK);
    EXPECT_FALSE(ctx.Active());

    ASSERT_EQ(ctx.Init(ecb.get(), key), CKR_OK);
    len = sizeof(out);
    // Fifteen bytes are not a whole number of 8-byte ECB blocks, and this failure also ends the
    // operation.
    EXPECT_EQ(ctx.Encrypt(in, 15, out, &len), CKR_DATA_LEN_RANGE);
    EXPECT_FALSE(ctx.Active());
    ASSERT_EQ(ctx.Init(ecb.get(), key), CKR_OK);
    len = 0;
    // A final call with a null buffer only reports the length, so the operation stays active until
    // the call with a real buffer.
    EXPECT_EQ(ctx.EncryptFinal(nullptr, &len), CKR_OK);
    EXPECT_TRUE(ctx.Active());
    EXPECT_EQ(ctx.EncryptFinal(out, &len), CKR_OK);
    EXPECT_FALSE(ctx.Active());
}

TEST(CipherContext, FamiliesOfTheDispatch) {
    EXPECT_EQ(P11CipherFamilyOf(CKM_RSA_PKCS), P11CipherFamily::Asymmetric);
    EXPECT_EQ(P11CipherFamilyOf(CKM_RSA_X_509), P11CipherFamily::Asymmetric);
    EXPECT_EQ(P11CipherFamilyOf(CKM_RC4), P11CipherFamily::Stream);
    for (CK_MECHANISM_TYPE t : {CKM_RC2_ECB, CKM_RC2_CBC, CKM_RC2_CBC_PAD, CKM_DES_ECB, CKM_DES_CBC, CKM_DES_CBC_PAD,
                                CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD, CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD,
                                CKM_VENDOR_SSF33_ECB, CKM_VENDOR_SSF33_CBC, CKM_VENDOR_SSF33_CBC_PAD}) {
        EXPECT_EQ(P11CipherFamilyOf(t), P11CipherFamily::Block) << t;
    }
    // MAC, digest, key-generation and OAEP mechanisms belong to no family the context dispatches
    // on.
    for (CK_MECHANISM_TYPE t : {CKM_DES_MAC, CKM_SHA_1, CKM_RC4_KEY_GEN, CKM_AES_MAC, CKM_RSA_PKCS_OAEP}) {
        EXPECT_EQ(P11CipherFamilyOf(t), P11CipherFamily::None) << t;
    }
    // RSA operations need the key objects and come through Start.
    CP11CipherContext ctx;
    const MechanismWithParam rsa(CKM_RSA_PKCS, {});
    const MechanismWithParam mac(CKM_DES_MAC, {});
    // CKM_RSA_PKCS is in the Asymmetric family, yet Init rejects it, as it does a mechanism of
    // family None. Neither rejected Init leaves the context active.
    EXPECT_EQ(ctx.Init(rsa.get(), SecretKey(CKK_RSA, {})), CKR_MECHANISM_INVALID);
    EXPECT_EQ(ctx.Init(mac.get(), SecretKey(CKK_DES, kDesKey)), CKR_MECHANISM_INVALID);
    EXPECT_FALSE(ctx.Active());
}

TEST(CipherContext, Ssf33BlocksGoToTheDeviceWithTheKeysValue) {
    FakeDevice device;
    const std::vector<uint8_t> keyBytes = FromHex("00112233445566778899aabbccddeeff");
    P11KeyMaterial key = SecretKey(CKK_VENDOR_SSF33, keyBytes);
    key.deviceBlock = device.Block();
    const std::vector<uint8_t> iv(16, 0xA5);
    const MechanismWithParam ecb(CKM_VENDOR_SSF33_ECB, {});
    const MechanismWithParam cbc(CKM_VENDOR_SSF33_CBC, iv);
    const MechanismWithParam pad(CKM_VENDOR_SSF33_CBC_PAD, iv);
    const std::vector<uint8_t> plain = p11test::Bytes("thirty-two bytes of SSF33 input.");

    // The 32 bytes of input make two 16-byte SSF33 blocks, so the device is called twice, each
    // time with the key's value.
    const std::vector<uint8_t> e = OneShot(true, ecb.get(), key, plain);
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(device.blocks, 2);
    for (const auto& k : device.keys) EXPECT_EQ(k, keyBytes);
    EXPECT_EQ(e[0], static_cast<uint8_t>((plain[0] ^ keyBytes[0]) + 0x3B));
    EXPECT_EQ(OneShot(false, ecb.get(), key, e), plain);

    const std::vector<uint8_t> c = OneShot(true, cbc.get(), key, plain);
    // CBC XORs the all-0xA5 IV into the first block before it reaches the device.
    EXPECT_EQ(c[0], static_cast<uint8_t>((plain[0] ^ 0xA5 ^ keyBytes[0]) + 0x3B));
    EXPECT_EQ(InPieces(false, cbc.get(), key, c, {5, 27}), plain);

    const std::vector<uint8_t> p = OneShot(true, pad.get(), key, plain);
    // The padded mechanism adds a whole block to input that is already block-aligned, so 32 bytes
    // grow to 48.
    EXPECT_EQ(p.size(), 48u);
    EXPECT_EQ(InPieces(false, pad.get(), key, p, {17, 31}), plain);

    // The device's code comes back unchanged.
    device.failAt = device.blocks + 2;
    CK_RV rv = CKR_OK;
    OneShot(true, ecb.get(), key, plain, &rv);
    EXPECT_EQ(rv, SAR_INVALIDHANDLEERR);

    P11KeyMaterial noDevice = SecretKey(CKK_VENDOR_SSF33, keyBytes);
    P11KeyMaterial shortKey = SecretKey(CKK_VENDOR_SSF33, std::vector<uint8_t>(15));
    shortKey.deviceBlock = device.Block();
    CP11CipherContext ctx;
    // The same context is reused for these checks because each Init below fails and leaves it
    // inactive. Without a device block the SSF33 key is refused, and a 15-byte value is outside
    // the key's size range.
    EXPECT_EQ(ctx.Init(ecb.get(), noDevice), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(ctx.Init(ecb.get(), shortKey), CKR_KEY_SIZE_RANGE);
    const MechanismWithParam shortIv(CKM_VENDOR_SSF33_CBC, std::vector<uint8_t>(8));
    // An 8-byte IV is rejected for SSF33 CBC, whose blocks are 16 bytes.
    EXPECT_EQ(ctx.Init(shortIv.get(), key), CKR_MECHANISM_PARAM_INVALID);
}
