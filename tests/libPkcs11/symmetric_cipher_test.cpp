// Symmetric mechanisms: known answers from the standards through every path (one part and in
// pieces, both directions), the modes' multi-part behaviour, padding, parameters and keys.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Pkcs11TestSupport.h"
#include "algrithm/hex.h"
#include "libPkcs11/mechanism/BlockCipherOperation.h"

using p11test::InPieces;
using p11test::MechanismWithParam;
using p11test::OneShot;
using p11test::SecretKey;
using testhex::FromHex;
using testhex::ToHex;

namespace {

// Checks the symmetric ciphers behind CP11CipherContext (DES, triple DES, AES, RC2 and RC4) by
// calling the p11test helpers OneShot and InPieces, or the context's own Init, Update and Final
// calls. OneShot runs a whole message in one call, and InPieces feeds it in pieces of given sizes;
// both take an optional CK_RV pointer that receives the result code. A table of published vectors
// is run in both directions through both paths. Separate tests then pin down buffering in
// multi-part CBC, CBC-PAD padding rules, length queries and short buffers, exact parameter sizes,
// key size and type limits, and RC4 keystream continuity.
struct CipherVector {
    // Label added to the failure trace, so a failing entry can be traced to the vector it came
    // from.
    const char* source;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    // Hex, as are iv, plain and cipher; the spaces only mark block or key boundaries.
    const char* key;
    // Turned into the mechanism parameter by ParamOf; it is independent of the key length, e.g. 63
    // bits with an 8-byte key, or 129 bits with a 33-byte key.
    CK_ULONG rc2Bits;  // RC2 only
    const char* iv;    // CBC only
    const char* plain;
    // Expected output of encryption and input of decryption; it is as long as plain for every
    // entry, since no padding mechanism is listed.
    const char* cipher;
};

// Four 16-byte blocks (64 bytes), shared by the SP 800-38A ECB and CBC entries.
const char kSp80038aPlain[] =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

// Each entry goes through OneShot and InPieces in both directions. For the first RFC 6229 entry
// the plaintext is all zero bytes, so the ciphertext is the raw RC4 keystream.
const CipherVector kVectors[] = {
    {"FIPS 81 ECB", CKM_DES_ECB, CKK_DES, "0123456789abcdef", 0, "",
     "4e6f772069732074 68652074696d6520 666f7220616c6c20", "3fa40e8a984d4815 6a271787ab8883f9 893d51ec4b563b53"},
    {"FIPS 81 CBC", CKM_DES_CBC, CKK_DES, "0123456789abcdef", 0, "1234567890abcdef",
     "4e6f772069732074 68652074696d6520 666f7220616c6c20", "e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"},
    {"DES ECB", CKM_DES_ECB, CKK_DES, "133457799bbcdff1", 0, "", "0123456789abcdef", "85e813540f0ab405"},
    {"SP 800-67 TDEA ECB", CKM_DES3_ECB, CKK_DES3, "0123456789abcdef 23456789abcdef01 456789abcdef0123", 0, "",
     "5468652071756663 6b2062726f776e20 666f78206a756d70", "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900"},
    {"FIPS 197 C.1", CKM_AES_ECB, CKK_AES, "000102030405060708090a0b0c0d0e0f", 0, "",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS 197 C.2", CKM_AES_ECB, CKK_AES, "000102030405060708090a0b0c0d0e0f1011121314151617", 0, "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS 197 C.3", CKM_AES_ECB, CKK_AES, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 0, "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.1.1", CKM_AES_ECB, CKK_AES, "2b7e151628aed2a6abf7158809cf4f3c", 0, "", kSp80038aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"SP 800-38A F.1.5", CKM_AES_ECB, CKK_AES, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 0,
     "", kSp80038aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"SP 800-38A F.2.1", CKM_AES_CBC, CKK_AES, "2b7e151628aed2a6abf7158809cf4f3c", 0,
     "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"SP 800-38A F.2.3", CKM_AES_CBC, CKK_AES, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 0,
     "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
     "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {"SP 800-38A F.2.5", CKM_AES_CBC, CKK_AES, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 0,
     "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"RFC 2268", CKM_RC2_ECB, CKK_RC2, "0000000000000000", 63, "", "0000000000000000", "ebb773f993278eff"},
    {"RFC 2268", CKM_RC2_ECB, CKK_RC2, "ffffffffffffffff", 64, "", "ffffffffffffffff", "278b27e42e2f0d49"},
    {"RFC 2268", CKM_RC2_ECB, CKK_RC2, "3000000000000000", 64, "", "1000000000000001", "30649edf9be7d2c2"},
    {"RFC 2268", CKM_RC2_ECB, CKK_RC2, "88bca90e90875a", 64, "", "0000000000000000", "6ccf4308974c267f"},
    {"RFC 2268", CKM_RC2_ECB, CKK_RC2, "88bca90e90875a7f0f79c384627bafb2", 64, "", "0000000000000000",
     "1a807d272bbe5db1"},
    {"RFC 2268", CKM_RC2_ECB, CKK_RC2, "88bca90e90875a7f0f79c384627bafb2", 128, "", "0000000000000000",
     "2269552ab0f85ca6"},
    {"RFC 2268", CKM_RC2_ECB, CKK_RC2, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "",
     "0000000000000000", "5b78d3a43dfff1f1"},
    {"RFC 6229", CKM_RC4, CKK_RC4, "0102030405", 0, "",
     "00000000000000000000000000000000 00000000000000000000000000000000",
     "b2396305f03dc027ccc3524a0a1118a8 6982944f18fc82d589c403a47a0d0919"},
    {"RFC 6229", CKM_RC4, CKK_RC4, "0102030405060708090a0b0c0d0e0f10", 0, "", "00000000000000000000000000000000",
     "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"RC4 Secret", CKM_RC4, CKK_RC4, "536563726574", 0, "", "41747461636b206174206461776e",
     "45a01f645fc35b383552544b9bf5"},
};

// Builds the parameter bytes for a vector: RC2 ECB takes only the bit count, RC2 CBC and CBC-PAD
// combine the bit count with the IV, and every other mechanism gets the decoded IV unchanged.
std::vector<uint8_t> ParamOf(const CipherVector& v) {
    const std::vector<uint8_t> iv = FromHex(v.iv);
    switch (v.mechanism) {
    case CKM_RC2_ECB: return p11test::Rc2Params(v.rc2Bits);
    case CKM_RC2_CBC:
    case CKM_RC2_CBC_PAD: return p11test::Rc2CbcParams(v.rc2Bits, iv);
    default: return iv;
    }
}

// A DES key, the FIPS 81 one, and its eight-byte IV.
const std::vector<uint8_t> kDesKey = FromHex("0123456789abcdef");
const std::vector<uint8_t> kDesIv = FromHex("1234567890abcdef");

// Takes the first vector by value, appends the second and returns it; used to build padded
// plaintexts and parameters one byte too long.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Every vector must give the same bytes whether processed whole or in random splits, in both
// directions.
TEST(SymmetricCipher, KnownAnswersThroughEveryPath) {
    // Fixed seed, so the random splits are the same on every run and a failure can be reproduced.
    std::mt19937 rng(3);
    for (const CipherVector& v : kVectors) {
        SCOPED_TRACE(std::string(v.source) + " mechanism " + std::to_string(v.mechanism) + " key " + v.key);
        const MechanismWithParam mech(v.mechanism, ParamOf(v));
        const P11KeyMaterial key = SecretKey(v.keyType, FromHex(v.key));
        const std::vector<uint8_t> plain = FromHex(v.plain);
        // Round trip through FromHex and ToHex drops the table's spaces, so the comparison sees
        // only the bytes.
        const std::string cipher = ToHex(FromHex(v.cipher));
        EXPECT_EQ(ToHex(OneShot(true, mech.get(), key, plain)), cipher);
        EXPECT_EQ(ToHex(OneShot(false, mech.get(), key, FromHex(v.cipher))), ToHex(plain));
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(ToHex(InPieces(true, mech.get(), key, plain, testhex::RandomPieces(rng, plain.size(), 20))),
                      cipher);
            // Splits are drawn over plain.size() for decryption too, which only works because each
            // listed ciphertext is as long as its plaintext.
            EXPECT_EQ(ToHex(InPieces(false, mech.get(), key, FromHex(v.cipher),
                                     testhex::RandomPieces(rng, plain.size(), 20))),
                      ToHex(plain));
        }
    }
}

// A 16-byte key K1K2 must encrypt exactly like the 24-byte key K1K2K1.
TEST(SymmetricCipher, TwoKeyTripleDesIsK1K2K1) {
    const std::vector<uint8_t> k1k2 = FromHex("0123456789abcdef 23456789abcdef01");
    const std::vector<uint8_t> k1k2k1 = FromHex("0123456789abcdef 23456789abcdef01 0123456789abcdef");
    const std::vector<uint8_t> plain = FromHex("5468652071756663 6b2062726f776e20");
    const MechanismWithParam ecb(CKM_DES3_ECB, {});
    const std::vector<uint8_t> two = OneShot(true, ecb.get(), SecretKey(CKK_DES2, k1k2), plain);
    // Two 8-byte blocks in, two out; checked before the comparisons so a length fault is reported
    // as such.
    ASSERT_EQ(two.size(), 16u);
    EXPECT_EQ(two, OneShot(true, ecb.get(), SecretKey(CKK_DES3, k1k2k1), plain));
    // A sixteen-byte value is two-key triple DES whatever triple-DES type the object carries.
    EXPECT_EQ(two, OneShot(true, ecb.get(), SecretKey(CKK_DES3, k1k2), plain));
}

// DES ECB and CBC take no padding, so 15 bytes (one short of two 8-byte blocks) are refused in
// each direction and in each path.
TEST(SymmetricCipher, EcbAndCbcNeedWholeBlocks) {
    const MechanismWithParam ecb(CKM_DES_ECB, {});
    const MechanismWithParam cbc(CKM_DES_CBC, kDesIv);
    const P11KeyMaterial key = SecretKey(CKK_DES, kDesKey);
    const std::vector<uint8_t> fifteen(15, 0x41);
    for (const MechanismWithParam* m : {&ecb, &cbc}) {
        CK_RV rv = CKR_OK;
        // rv is passed by pointer and overwritten by the helper; the returned bytes are ignored
        // because only the code matters.
        OneShot(true, m->get(), key, fifteen, &rv);
        EXPECT_EQ(rv, CKR_DATA_LEN_RANGE);
        OneShot(false, m->get(), key, fifteen, &rv);
        EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_LEN_RANGE);
        // A partial block left for the final call is refused, not dropped.
        InPieces(true, m->get(), key, fifteen, {3, 12}, &rv);
        EXPECT_EQ(rv, CKR_DATA_LEN_RANGE);
        InPieces(false, m->get(), key, fifteen, {15}, &rv);
        EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
    const std::vector<uint8_t> sixteen = FromHex("4e6f772069732074 68652074696d6520");
    // With sixteen bytes the same key gives the first two blocks of the FIPS 81 ECB answer, so the
    // refusals above come from the length alone.
    EXPECT_EQ(ToHex(OneShot(true, ecb.get(), key, sixteen)), "3fa40e8a984d48156a271787ab8883f9");
}

// Each update outputs only whole blocks and keeps the rest for later, so the joined output equals
// the one-shot ciphertext.
TEST(SymmetricCipher, MultiPartCbcProducesWholeBlocksAsTheyComplete) {
    const std::vector<uint8_t> plain = FromHex("4e6f772069732074 68652074696d6520");
    const MechanismWithParam cbc(CKM_DES_CBC, kDesIv);
    const P11KeyMaterial key = SecretKey(CKK_DES, kDesKey);
    const std::vector<uint8_t> whole = OneShot(true, cbc.get(), key, plain);

    CP11CipherContext ctx;
    ASSERT_EQ(ctx.Init(cbc.get(), key), CKR_OK);
    std::vector<uint8_t> out;
    size_t at = 0;
    // Trace: 3 bytes leave 3 pending and give 0; 7 more make 10, giving one block and leaving 2; 6
    // more make 8, giving the second block; nothing is left for the final call.
    const size_t parts[] = {3, 7, 6};
    const CK_ULONG produced[] = {0, 8, 8};
    for (int i = 0; i < 3; ++i) {
        uint8_t buf[16];
        CK_ULONG len = sizeof(buf);
        ASSERT_EQ(ctx.EncryptUpdate(plain.data() + at, static_cast<CK_ULONG>(parts[i]), buf, &len), CKR_OK);
        EXPECT_EQ(len, produced[i]) << i;
        out.insert(out.end(), buf, buf + len);
        at += parts[i];
    }
    // The buffer has room for a block, yet the final call must report 0 because no bytes are
    // pending.
    CK_ULONG len = 8;
    uint8_t last[8];
    ASSERT_EQ(ctx.EncryptFinal(last, &len), CKR_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out, whole);

    // Re-initialising the same context starts a new decryption with the IV from the mechanism.
    ASSERT_EQ(ctx.Init(cbc.get(), key), CKR_OK);
    uint8_t buf[16];
    len = sizeof(buf);
    ASSERT_EQ(ctx.DecryptUpdate(whole.data(), 5, buf, &len), CKR_OK);
    EXPECT_EQ(len, 0u);
    len = sizeof(buf);
    // Plain CBC releases every completed block at once; unlike CBC-PAD below, it does not keep the
    // last block back, so 5 plus 11 bytes give all 16.
    ASSERT_EQ(ctx.DecryptUpdate(whole.data() + 5, 11, buf, &len), CKR_OK);
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 16), plain);
}

// CBC-PAD always adds from 1 to a whole block of padding bytes, each holding the padding length.
TEST(SymmetricCipher, CbcPadAddsOneToABlockOfPadding) {
    const MechanismWithParam pad(CKM_DES_CBC_PAD, kDesIv);
    const MechanismWithParam cbc(CKM_DES_CBC, kDesIv);
    const P11KeyMaterial key = SecretKey(CKK_DES, kDesKey);
    const std::vector<uint8_t> eight = FromHex("4e6f772069732074");

    const std::vector<uint8_t> padded = OneShot(true, pad.get(), key, eight);
    // An 8-byte message gets a full block of eight 0x08 bytes, so padded encryption equals plain
    // CBC over the 16 bytes.
    EXPECT_EQ(padded, OneShot(true, cbc.get(), key, Concat(eight, std::vector<uint8_t>(8, 0x08))));
    EXPECT_EQ(OneShot(false, pad.get(), key, padded), eight);

    // An empty message still produces one block, all of it padding.
    const std::vector<uint8_t> empty = OneShot(true, pad.get(), key, {});
    EXPECT_EQ(empty, OneShot(true, cbc.get(), key, std::vector<uint8_t>(8, 0x08)));
    // Preset to an error so that CKR_OK shows the helper really wrote a result.
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_TRUE(OneShot(false, pad.get(), key, empty, &rv).empty());
    EXPECT_EQ(rv, CKR_OK);

    // Decryption keeps the last whole block back until the final call.
    CP11CipherContext ctx;
    ASSERT_EQ(ctx.Init(pad.get(), key), CKR_OK);
    uint8_t buf[16];
    CK_ULONG len = sizeof(buf);
    // Of the 16 bytes given, only the first block is released; the second is held because it may
    // be padding.
    ASSERT_EQ(ctx.DecryptUpdate(padded.data(), 16, buf, &len), CKR_OK);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), eight);
    len = sizeof(buf);
    // The held block is entirely padding, so the final call strips it and returns nothing.
    ASSERT_EQ(ctx.DecryptFinal(buf, &len), CKR_OK);
    EXPECT_EQ(len, 0u);

    // No ciphertext at all, or a partial block, is an error of the final call.
    InPieces(false, pad.get(), key, {}, {}, &rv);
    EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_LEN_RANGE);
    InPieces(false, pad.get(), key, padded, {15}, &rv);
    EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_LEN_RANGE);
}

// Plaintexts are encrypted with plain CBC, so the chosen last block reaches the CBC-PAD decryptor
// exactly as written, bad padding included.
TEST(SymmetricCipher, CbcPadChecksTheWholePadding) {
    const MechanismWithParam pad(CKM_AES_CBC_PAD, std::vector<uint8_t>(16, 0x5A));
    const MechanismWithParam cbc(CKM_AES_CBC, std::vector<uint8_t>(16, 0x5A));
    const P11KeyMaterial key = SecretKey(CKK_AES, std::vector<uint8_t>(16, 0x11));
    struct Case {
        const char* lastBlock;  // the plaintext's last block, before encryption without padding
        CK_ULONG messageLen;    // 0xFFFFFFFF: the padding is refused
    };
    const Case cases[] = {
        {"0102030405060708090a0b0c0d0e0f01", 31},
        {"10101010101010101010101010101010", 16},
        {"01020304050607090909090909090909", 23},
        {"01020304050607090909090909090900", 0xFFFFFFFF},  // last byte 0
        {"01020304050607090909090909090911", 0xFFFFFFFF},  // above the block length
        {"01020304050607080909090909090909", 0xFFFFFFFF},  // the first pad byte differs
        {"01020304050607090909090809090909", 0xFFFFFFFF},  // one in the middle
        {"01020304050607090909090909090809", 0xFFFFFFFF},  // the one next to the last
        {"0f101010101010101010101010101010", 0xFFFFFFFF},  // the first of sixteen
    };
    // Valid cases: last byte 01 strips one byte (32 to 31), sixteen 0x10 strip a whole block (32
    // to 16), and nine 0x09 strip nine (32 to 23). Every other case must be refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastBlock);
        // 16 bytes of 0x33 in front make the message two blocks, so padding is checked across the
        // chaining from the first block.
        const std::vector<uint8_t> plain = Concat(std::vector<uint8_t>(16, 0x33), FromHex(c.lastBlock));
        const std::vector<uint8_t> cipher = OneShot(true, cbc.get(), key, plain);
        ASSERT_EQ(cipher.size(), 32u);
        CK_RV oneShot = CKR_GENERAL_ERROR;
        CK_RV pieces = CKR_GENERAL_ERROR;
        const std::vector<uint8_t> a = OneShot(false, pad.get(), key, cipher, &oneShot);
        // Pieces of 7 and 25 end on a block boundary, so the padding block is checked in the final
        // call, not in an update.
        const std::vector<uint8_t> b = InPieces(false, pad.get(), key, cipher, {7, 25}, &pieces);
        if (c.messageLen == 0xFFFFFFFF) {
            EXPECT_EQ(oneShot, CKR_ENCRYPTED_DATA_INVALID);
            EXPECT_EQ(pieces, CKR_ENCRYPTED_DATA_INVALID);
        } else {
            // The expected message is the first messageLen bytes of the plaintext, e.g. 23 when
            // nine padding bytes come off.
            const std::vector<uint8_t> message(plain.begin(), plain.begin() + c.messageLen);
            EXPECT_EQ(a, message);
            EXPECT_EQ(b, message);
        }
    }
}

// Triple DES uses 8-byte blocks, so kDesIv serves as its IV; a 21-byte message gets 3 padding
// bytes and becomes 24.
TEST(SymmetricCipher, LengthQueriesAndShortBuffersProcessNothing) {
    const MechanismWithParam pad(CKM_DES3_CBC_PAD, kDesIv);
    const P11KeyMaterial key = SecretKey(CKK_DES3, FromHex("0123456789abcdef 23456789abcdef01 456789abcdef0123"));
    const std::vector<uint8_t> plain = p11test::Bytes("twenty-one bytes here");
    const std::vector<uint8_t> expected = OneShot(true, pad.get(), key, plain);
    ASSERT_EQ(expected.size(), 24u);

    CP11CipherContext ctx;
    ASSERT_EQ(ctx.Init(pad.get(), key), CKR_OK);
    CK_ULONG len = 0;
    // A null output buffer is a length query: it reports 24 and leaves the context active.
    ASSERT_EQ(ctx.Encrypt(plain.data(), 21, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 24u);
    std::vector<uint8_t> out(24);
    len = 23;
    // One byte too few: refused, the needed length reported, and the context kept active so the
    // call can be repeated.
    ASSERT_EQ(ctx.Encrypt(plain.data(), 21, out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 24u);
    ASSERT_TRUE(ctx.Active());
    len = 24;
    ASSERT_EQ(ctx.Encrypt(plain.data(), 21, out.data(), &len), CKR_OK);
    EXPECT_EQ(out, expected);
    // A completed one-part call ends the operation.
    EXPECT_FALSE(ctx.Active());

    // Decryption: the query answers the ciphertext's length; a buffer that holds the message
    // is enough; one that does not gets the message's length.
    ASSERT_EQ(ctx.Init(pad.get(), key), CKR_OK);
    len = 0;
    // Before decrypting, the padding length is unknown, so the query answers the ciphertext length
    // as an upper bound.
    ASSERT_EQ(ctx.Decrypt(expected.data(), 24, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 24u);
    len = 20;
    ASSERT_EQ(ctx.Decrypt(expected.data(), 24, out.data(), &len), CKR_BUFFER_TOO_SMALL);
    // A too-small buffer is told the exact message length, 21, which means the padding was already
    // checked during this call.
    EXPECT_EQ(len, 21u);
    len = 21;
    ASSERT_EQ(ctx.Decrypt(expected.data(), 24, out.data(), &len), CKR_OK);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + len), plain);

    // Updates and the final call: a short buffer leaves the pending bytes and the chain alone.
    ASSERT_EQ(ctx.Init(pad.get(), key), CKR_OK);
    std::vector<uint8_t> got;
    len = 7;
    // 21 bytes make two whole blocks (16 bytes out) with 5 pending; the short buffer is refused
    // and told 16.
    ASSERT_EQ(ctx.EncryptUpdate(plain.data(), 21, out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 16u);
    len = 16;
    // Repeating with 16 gives the right blocks, which shows the refused call consumed no input.
    ASSERT_EQ(ctx.EncryptUpdate(plain.data(), 21, out.data(), &len), CKR_OK);
    got.insert(got.end(), out.begin(), out.begin() + len);
    len = 0;
    ASSERT_EQ(ctx.EncryptFinal(nullptr, &len), CKR_OK);
    // 5 pending bytes plus 3 padding bytes make one 8-byte block.
    EXPECT_EQ(len, 8u);
    len = 7;
    ASSERT_EQ(ctx.EncryptFinal(out.data(), &len), CKR_BUFFER_TOO_SMALL);
    len = 8;
    ASSERT_EQ(ctx.EncryptFinal(out.data(), &len), CKR_OK);
    got.insert(got.end(), out.begin(), out.begin() + len);
    // Matching the one-shot ciphertext proves that neither refused call advanced the CBC chain.
    EXPECT_EQ(got, expected);
}

// Init accepts a parameter only when it has exactly the size the mechanism expects. A CBC IV must
// match the block (8 for DES, 16 for AES), ECB takes none, RC2 ECB takes 4 bytes with 1 to 1024
// bits, and RC2 CBC takes 12 bytes.
TEST(SymmetricCipher, ParametersOfTheirExactSize) {
    const P11KeyMaterial des = SecretKey(CKK_DES, kDesKey);
    const P11KeyMaterial aes = SecretKey(CKK_AES, std::vector<uint8_t>(16, 1));
    const P11KeyMaterial rc2 = SecretKey(CKK_RC2, std::vector<uint8_t>(16, 2));
    // 64 bits and an 8-byte zero IV; reused as the wrong-mechanism, one-byte-too-long and
    // null-pointer cases.
    std::vector<uint8_t> rc2Cbc = p11test::Rc2CbcParams(64, std::vector<uint8_t>(8, 0));
    struct Case {
        const char* what;
        CK_MECHANISM_TYPE type;
        std::vector<uint8_t> param;
        bool nullParam;
        const P11KeyMaterial* key;
        CK_RV rv;
    };
    const Case cases[] = {
        {"DES CBC IV of 8", CKM_DES_CBC, std::vector<uint8_t>(8), false, &des, CKR_OK},
        {"DES CBC IV of 7", CKM_DES_CBC, std::vector<uint8_t>(7), false, &des, CKR_MECHANISM_PARAM_INVALID},
        {"DES CBC IV of 9", CKM_DES_CBC, std::vector<uint8_t>(9), false, &des, CKR_MECHANISM_PARAM_INVALID},
        {"DES CBC without IV", CKM_DES_CBC, {}, false, &des, CKR_MECHANISM_PARAM_INVALID},
        {"DES CBC-PAD null IV of 8", CKM_DES_CBC_PAD, std::vector<uint8_t>(8), true, &des, CKR_MECHANISM_PARAM_INVALID},
        {"AES CBC IV of 8", CKM_AES_CBC, std::vector<uint8_t>(8), false, &aes, CKR_MECHANISM_PARAM_INVALID},
        {"AES CBC-PAD IV of 17", CKM_AES_CBC_PAD, std::vector<uint8_t>(17), false, &aes, CKR_MECHANISM_PARAM_INVALID},
        {"DES ECB with a parameter", CKM_DES_ECB, std::vector<uint8_t>(8), false, &des, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 ECB without parameter", CKM_RC2_ECB, {}, false, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 ECB with 3 bytes", CKM_RC2_ECB, std::vector<uint8_t>(3), false, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 ECB with CBC parameters", CKM_RC2_ECB, rc2Cbc, false, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 ECB of 4 bytes", CKM_RC2_ECB, p11test::Rc2Params(64), false, &rc2, CKR_OK},
        {"RC2 ECB 0 bits", CKM_RC2_ECB, p11test::Rc2Params(0), false, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 ECB 1025 bits", CKM_RC2_ECB, p11test::Rc2Params(1025), false, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 ECB 1024 bits", CKM_RC2_ECB, p11test::Rc2Params(1024), false, &rc2, CKR_OK},
        {"RC2 CBC with ECB parameters", CKM_RC2_CBC, p11test::Rc2Params(64), false, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 CBC with 13 bytes", CKM_RC2_CBC, Concat(rc2Cbc, {0}), false, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 CBC null parameters", CKM_RC2_CBC, rc2Cbc, true, &rc2, CKR_MECHANISM_PARAM_INVALID},
        {"RC2 CBC-PAD of 12 bytes", CKM_RC2_CBC_PAD, rc2Cbc, false, &rc2, CKR_OK},
        {"RC4 with a parameter", CKM_RC4, std::vector<uint8_t>(1), false, &rc2, CKR_KEY_TYPE_INCONSISTENT},
    };
    // RC4 is given an RC2 key in the last case, and the expected result there is the key-type
    // error.
    for (const Case& c : cases) {
        MechanismWithParam mech(c.type, c.param);
        // Only the pointer is cleared and the length stays, so Init must reject a null pointer
        // even when the length is right.
        if (c.nullParam) mech.mechanism.pParameter = nullptr;
        CP11CipherContext ctx;
        EXPECT_EQ(ctx.Init(mech.get(), *c.key), c.rv) << c.what;
        // A failed Init must leave the context inactive, a successful one active.
        EXPECT_EQ(ctx.Active(), c.rv == CKR_OK) << c.what;
    }
}

// Accepted key lengths: DES 8 bytes; triple DES 16 or 24 bytes; AES 16, 24 or 32; RC2 from 5 to
// 128; RC4 from 5 to 256. A DES-type key is refused by triple DES even at 24 bytes.
TEST(SymmetricCipher, KeyLengthsAndTypesAreChecked) {
    struct Case {
        CK_MECHANISM_TYPE type;
        std::vector<uint8_t> param;
        CK_KEY_TYPE keyType;
        size_t keyLen;
        CK_RV rv;
    };
    const std::vector<uint8_t> iv8(8), iv16(16);
    const std::vector<uint8_t> rc2 = p11test::Rc2Params(64);
    const Case cases[] = {
        {CKM_DES_ECB, {}, CKK_DES, 7, CKR_KEY_SIZE_RANGE},
        {CKM_DES_CBC, iv8, CKK_DES, 9, CKR_KEY_SIZE_RANGE},
        {CKM_DES_CBC_PAD, iv8, CKK_DES, 16, CKR_KEY_SIZE_RANGE},
        {CKM_DES_ECB, {}, CKK_DES, 8, CKR_OK},
        {CKM_DES3_ECB, {}, CKK_DES3, 8, CKR_KEY_SIZE_RANGE},
        {CKM_DES3_CBC, iv8, CKK_DES3, 23, CKR_KEY_SIZE_RANGE},
        {CKM_DES3_CBC_PAD, iv8, CKK_DES2, 32, CKR_KEY_SIZE_RANGE},
        {CKM_DES3_ECB, {}, CKK_DES, 24, CKR_KEY_TYPE_INCONSISTENT},
        {CKM_DES3_ECB, {}, CKK_DES2, 16, CKR_OK},
        {CKM_AES_ECB, {}, CKK_AES, 8, CKR_KEY_SIZE_RANGE},
        {CKM_AES_CBC, iv16, CKK_AES, 15, CKR_KEY_SIZE_RANGE},
        {CKM_AES_CBC_PAD, iv16, CKK_AES, 17, CKR_KEY_SIZE_RANGE},
        {CKM_AES_ECB, {}, CKK_AES, 33, CKR_KEY_SIZE_RANGE},
        {CKM_AES_ECB, {}, CKK_AES, 24, CKR_OK},
        {CKM_AES_ECB, {}, CKK_AES, 32, CKR_OK},
        {CKM_RC2_ECB, rc2, CKK_RC2, 4, CKR_KEY_SIZE_RANGE},
        {CKM_RC2_ECB, rc2, CKK_RC2, 129, CKR_KEY_SIZE_RANGE},
        {CKM_RC2_ECB, rc2, CKK_RC2, 5, CKR_OK},
        {CKM_RC2_ECB, rc2, CKK_RC2, 128, CKR_OK},
        {CKM_RC4, {}, CKK_RC4, 4, CKR_KEY_SIZE_RANGE},
        {CKM_RC4, {}, CKK_RC4, 257, CKR_KEY_SIZE_RANGE},
        {CKM_RC4, {}, CKK_RC4, 5, CKR_OK},
        {CKM_RC4, {}, CKK_RC4, 256, CKR_OK},
        {CKM_RC4, {}, CKK_RC2, 16, CKR_KEY_TYPE_INCONSISTENT},
    };
    for (const Case& c : cases) {
        const MechanismWithParam mech(c.type, c.param);
        CP11CipherContext ctx;
        // Every key byte is 0x5C; only the length and the type differ between cases.
        EXPECT_EQ(ctx.Init(mech.get(), SecretKey(c.keyType, std::vector<uint8_t>(c.keyLen, 0x5C))), c.rv)
            << c.type << " " << c.keyLen;
    }
    // A key object without a value or a key type.
    const MechanismWithParam des(CKM_DES_ECB, {});
    const MechanismWithParam rc4(CKM_RC4, {});
    // P11KeyMaterial holds the value and the key type as optionals; clearing either one must make
    // Init fail with the key-type error, for a block cipher and for RC4 alike.
    P11KeyMaterial noValue = SecretKey(CKK_DES, kDesKey);
    noValue.value.reset();
    P11KeyMaterial noType = SecretKey(CKK_DES, kDesKey);
    noType.keyType.reset();
    P11KeyMaterial rc4NoValue = SecretKey(CKK_RC4, kDesKey);
    rc4NoValue.value.reset();
    // The same context is reused; each Init here fails, so no earlier state has to be cleared.
    CP11CipherContext ctx;
    EXPECT_EQ(ctx.Init(des.get(), noValue), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(ctx.Init(des.get(), noType), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(ctx.Init(rc4.get(), rc4NoValue), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(ctx.Init(rc4.get(), noType), CKR_KEY_TYPE_INCONSISTENT);
}

// RC4 keeps one keystream position for the whole operation, so any split gives the same bytes as
// one call.
TEST(SymmetricCipher, Rc4KeystreamContinuesAcrossParts) {
    const MechanismWithParam rc4(CKM_RC4, {});
    const P11KeyMaterial key = SecretKey(CKK_RC4, p11test::Bytes("a longer RC4 key"));
    std::mt19937 rng(5);
    // Seed 5 makes the 300 bytes the same on every run.
    const std::vector<uint8_t> plain = testhex::RandomBytes(rng, 300);
    const std::vector<uint8_t> once = OneShot(true, rc4.get(), key, plain);
    ASSERT_EQ(once.size(), plain.size());
    EXPECT_EQ(InPieces(true, rc4.get(), key, plain, {100, 200}), once);
    // The zero-length middle piece must neither use nor skip keystream bytes.
    EXPECT_EQ(InPieces(false, rc4.get(), key, once, {1, 0, 299}), plain);
}
