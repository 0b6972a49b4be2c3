// GM/T 0016 key blobs: field placement by the converters, round trips and refusals.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "algrithm/UtilEcc.h"
#include "algrithm/UtilRSA.h"

namespace {

// Byte i is start + i, wrapping modulo 256, so each field filled from a different start can be
// told apart.
std::vector<BYTE> Seq(size_t n, BYTE start) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(start + i);
    return v;
}

bool AllEqual(const BYTE* p, size_t n, BYTE v) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// 1024 bits gives 128 bytes. The field is 256 bytes wide, and its first 128 must be zeroed even
// though they were prefilled with 0xCC.
TEST(UtilRSA, ModulusIsRightAlignedWhateverTheFieldHeld) {
    Struct_RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0xCC, sizeof(pub));
    auto m = Seq(128, 1);
    ASSERT_TRUE(CUtilRSA::ConvertBufMToPub(m.data(), 128, 1024, &pub));
    EXPECT_TRUE(AllEqual(pub.Modulus, 128, 0));
    EXPECT_EQ(0, std::memcmp(pub.Modulus + 128, m.data(), 128));
    EXPECT_TRUE(AllEqual(pub.PublicExponent, 4, 0xCC)) << "neighbouring fields untouched";
}

// 65537 is 0x010001, so both the number form and the 3-byte form must land right-aligned as 00 01
// 00 01 in the 4-byte field.
TEST(UtilRSA, ExponentAsNumberOrBytes) {
    Struct_RSAPUBLICKEYBLOB a, b;
    std::memset(&a, 0xCC, sizeof(a));
    std::memset(&b, 0xCC, sizeof(b));
    ASSERT_TRUE(CUtilRSA::ConvertBufEToPub(65537u, &a));
    const BYTE three[3] = {0x01, 0x00, 0x01};
    ASSERT_TRUE(CUtilRSA::ConvertBufEToPub(three, 3, &b));
    const BYTE expected[4] = {0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(0, std::memcmp(a.PublicExponent, expected, 4));
    EXPECT_EQ(0, std::memcmp(b.PublicExponent, expected, 4));
    BYTE out[4];
    EXPECT_EQ(CUtilRSA::ConvertPubToBufE(&a, out, 4), 4);
    EXPECT_EQ(0, std::memcmp(out, expected, 4));
    Struct_RSAPRIVATEKEYBLOB prv;
    // The private blob is not prefilled; an exponent of 3 reads back with its value in the last of
    // the 4 bytes, most significant byte first.
    ASSERT_TRUE(CUtilRSA::ConvertBufEToPrv(3u, &prv));
    EXPECT_EQ(CUtilRSA::ConvertPrvToBufE(&prv, out, 4), 4);
    EXPECT_EQ(out[3], 3);
}

TEST(UtilRSA, PrivateBlobRoundTripsEveryField) {
    for (ULONG bits : {1024u, 2048u}) {
        Struct_RSAPRIVATEKEYBLOB prv;
        std::memset(&prv, 0xCC, sizeof(prv));
        prv.BitLen = bits;
        // 1024 bits gives 128 and 64 bytes; 2048 gives 256 and 128.
        const size_t full = bits / 8, half = bits / 16;
        auto m = Seq(full, 1), p = Seq(half, 2), q = Seq(half, 3), dp = Seq(half, 4), dq = Seq(half, 5),
             u = Seq(half, 6);
        ASSERT_TRUE(CUtilRSA::ConvertBufMToPrv(m.data(), static_cast<ULONG>(full), bits, &prv));
        // D gets the same bytes as M. Its placement is checked directly at offset 256 - full,
        // which is 128 for 1024 bits and 0 for 2048.
        ASSERT_TRUE(CUtilRSA::ConvertBufDToPrv(m.data(), static_cast<ULONG>(full), bits, &prv));
        ASSERT_TRUE(CUtilRSA::ConvertBufPToPrv(p.data(), static_cast<ULONG>(half), bits, &prv));
        ASSERT_TRUE(CUtilRSA::ConvertBufQToPrv(q.data(), static_cast<ULONG>(half), bits, &prv));
        ASSERT_TRUE(CUtilRSA::ConvertBufDPToPrv(dp.data(), static_cast<ULONG>(half), bits, &prv));
        ASSERT_TRUE(CUtilRSA::ConvertBufDQToPrv(dq.data(), static_cast<ULONG>(half), bits, &prv));
        ASSERT_TRUE(CUtilRSA::ConvertBufUToPrv(u.data(), static_cast<ULONG>(half), bits, &prv));
        EXPECT_EQ(0, std::memcmp(prv.PrivateExponent + 256 - full, m.data(), full));

        std::vector<BYTE> out(256);
        const ULONG room = static_cast<ULONG>(out.size());
        // The buffer offers all 256 bytes, but the return value and the copy equal the key's own
        // length.
        ASSERT_EQ(CUtilRSA::ConvertPrvToBufM(&prv, out.data(), room), static_cast<INT32>(full));
        EXPECT_EQ(0, std::memcmp(out.data(), m.data(), full));
        // The five half-size fields, read back through a table of getters; each must return
        // exactly half bytes and the bytes that were put in.
        struct Half {
            INT32 (*take)(const Struct_RSAPRIVATEKEYBLOB*, BYTE*, ULONG);
            const std::vector<BYTE>* value;
        } halves[] = {{CUtilRSA::ConvertPrvToBufP, &p},
                      {CUtilRSA::ConvertPrvToBufQ, &q},
                      {CUtilRSA::ConvertPrvToBufDP, &dp},
                      {CUtilRSA::ConvertPrvToBufDQ, &dq},
                      {CUtilRSA::ConvertPrvToBufU, &u}};
        for (const Half& h : halves) {
            ASSERT_EQ(h.take(&prv, out.data(), room), static_cast<INT32>(half)) << bits;
            EXPECT_EQ(0, std::memcmp(out.data(), h.value->data(), half)) << bits;
        }
    }
}

TEST(UtilRSA, PublicModulusOutOfA1024BitBlob) {
    Struct_RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    pub.BitLen = 1024;
    // Every byte holds its own index, so the upper half (128 to 255) can be told apart from the
    // lower.
    for (size_t i = 0; i < 256; ++i) pub.Modulus[i] = static_cast<BYTE>(i);
    BYTE out[256];
    // Only the upper 128 bytes come back, and the count is 128 although the buffer holds 256.
    ASSERT_EQ(CUtilRSA::ConvertPubToBufM(&pub, out, sizeof(out)), 128);
    EXPECT_EQ(0, std::memcmp(out, pub.Modulus + 128, 128));
}

// The sizes implied here: 256 bytes for the modulus field, 128 for each prime field, 4 for the
// exponent. Each refusal is one byte past a limit or a null pointer.
TEST(UtilRSA, RefusesWhatDoesNotFit) {
    Struct_RSAPRIVATEKEYBLOB prv;
    std::memset(&prv, 0xCC, sizeof(prv));
    // A byte copy, compared after the refusals.
    Struct_RSAPRIVATEKEYBLOB before = prv;
    std::vector<BYTE> big(257, 1);
    // 257 bytes is one more than the 256-byte field holds.
    EXPECT_FALSE(CUtilRSA::ConvertBufMToPrv(big.data(), 257, 2048, &prv));
    // 129 bytes is one more than the 128-byte half field holds.
    EXPECT_FALSE(CUtilRSA::ConvertBufPToPrv(big.data(), 129, 2048, &prv));
    // 5 bytes is one more than the 4-byte exponent field holds.
    EXPECT_FALSE(CUtilRSA::ConvertBufEToPrv(big.data(), 5, &prv));
    EXPECT_FALSE(CUtilRSA::ConvertBufMToPrv(nullptr, 10, 2048, &prv));
    EXPECT_FALSE(CUtilRSA::ConvertBufMToPrv(big.data(), 10, 2048, nullptr));
    EXPECT_EQ(0, std::memcmp(&prv, &before, sizeof(prv))) << "refused conversions leave the blob";

    // The 0xEE fill shows that no refused read writes any output.
    std::vector<BYTE> out(300, 0xEE);
    // 4096 bits asks for 512 bytes, more than the field holds, so this is refused although 300
    // bytes of room are offered.
    prv.BitLen = 4096;
    EXPECT_EQ(CUtilRSA::ConvertPrvToBufM(&prv, out.data(), 300), -1);
    EXPECT_EQ(CUtilRSA::ConvertPrvToBufP(&prv, out.data(), 300), -1);
    prv.BitLen = 2048;
    EXPECT_EQ(CUtilRSA::ConvertPrvToBufM(&prv, out.data(), 255), -1) << "output one byte short";
    // A 2048-bit prime needs 128 bytes.
    EXPECT_EQ(CUtilRSA::ConvertPrvToBufQ(&prv, out.data(), 127), -1);
    // The exponent always needs all 4 bytes.
    EXPECT_EQ(CUtilRSA::ConvertPrvToBufE(&prv, out.data(), 3), -1);
    EXPECT_EQ(CUtilRSA::ConvertPrvToBufM(nullptr, out.data(), 300), -1);
    EXPECT_EQ(out, std::vector<BYTE>(300, 0xEE));
}

// 256 bits gives 32 bytes, right-aligned in a 64-byte coordinate field whose first 32 bytes are
// zeroed.
TEST(UtilEcc, KeyCoordinatesTakeTheirSizeFromBitLen) {
    Struct_ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0xCC, sizeof(pub));
    pub.BitLen = 256;
    auto x = Seq(64, 1), y = Seq(32, 0x80);
    ASSERT_TRUE(CUtilEcc::ConvertXToPub(x.data(), 64, &pub));  // the first 32 bytes are taken
    ASSERT_TRUE(CUtilEcc::ConvertYToPub(y.data(), 32, &pub));
    EXPECT_TRUE(AllEqual(pub.XCoordinate, 32, 0));
    EXPECT_EQ(0, std::memcmp(pub.XCoordinate + 32, x.data(), 32));
    BYTE out[64];
    ASSERT_EQ(CUtilEcc::ConvertPubToY(&pub, out, 32), 32);
    EXPECT_EQ(0, std::memcmp(out, y.data(), 32));
    std::vector<BYTE> v = {0x99};
    // The vector form appends after the existing 0x99 and returns the vector's new size, 33.
    ASSERT_EQ(CUtilEcc::ConvertPubToX(&pub, v), 33);
    EXPECT_EQ(0, std::memcmp(v.data() + 1, x.data(), 32));

    // Only BitLen is set before the private-key conversion; the rest of the blob is left
    // uninitialised.
    Struct_ECCPRIVATEKEYBLOB prv;
    prv.BitLen = 256;
    ASSERT_TRUE(CUtilEcc::ConvertPToPrv(y.data(), 32, &prv));
    ASSERT_EQ(CUtilEcc::ConvertPrvToP(&prv, out, 32), 32);
    EXPECT_EQ(0, std::memcmp(out, y.data(), 32));
}

TEST(UtilEcc, KeyBlobRefusals) {
    Struct_ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0xCC, sizeof(pub));
    pub.BitLen = 256;
    Struct_ECCPUBLICKEYBLOB before = pub;
    auto x = Seq(64, 1);
    EXPECT_FALSE(CUtilEcc::ConvertXToPub(x.data(), 31, &pub)) << "input shorter than BitLen/8";
    EXPECT_FALSE(CUtilEcc::ConvertXToPub(nullptr, 32, &pub));
    pub.BitLen = 520;
    // 520 bits needs 65 bytes, one more than the 64-byte field.
    EXPECT_FALSE(CUtilEcc::ConvertYToPub(x.data(), 64, &pub)) << "BitLen beyond the field";
    pub.BitLen = 256;
    // The three refusals above left the public blob as it was.
    EXPECT_EQ(0, std::memcmp(&pub, &before, sizeof(pub)));
    BYTE out[64];
    // 31 bytes of room is short of the 32 that BitLen 256 needs.
    EXPECT_EQ(CUtilEcc::ConvertPubToX(&pub, out, 31), -1);
    pub.BitLen = 0xFFFFFFFF;
    std::vector<BYTE> v;
    // With an out-of-range BitLen the vector form refuses and appends nothing.
    EXPECT_EQ(CUtilEcc::ConvertPubToX(&pub, v), -1);
    EXPECT_TRUE(v.empty());
    Struct_ECCPRIVATEKEYBLOB prv;
    prv.BitLen = 1024;
    // 1024 bits needs 128 bytes, more than the private-key field holds.
    EXPECT_EQ(CUtilEcc::ConvertPrvToP(&prv, out, 64), -1);
}

TEST(UtilEcc, SignatureRoundTrip) {
    Struct_ECCSIGNATUREBLOB sig;
    std::memset(&sig, 0xCC, sizeof(sig));
    auto raw = Seq(64, 1);
    // At 256 bits, r takes the first 32 raw bytes and s the next 32, each right-aligned in its
    // 64-byte field.
    ASSERT_TRUE(CUtilEcc::ConvertBufToSign(raw.data(), 64, 256, &sig));
    EXPECT_TRUE(AllEqual(sig.r, 32, 0));
    EXPECT_TRUE(AllEqual(sig.s, 32, 0));
    EXPECT_EQ(0, std::memcmp(sig.r + 32, raw.data(), 32));
    EXPECT_EQ(0, std::memcmp(sig.s + 32, raw.data() + 32, 32));
    BYTE out[64];
    // 2 * 32 = 64 bytes, r then s.
    ASSERT_EQ(CUtilEcc::ConvertSignToBuf(&sig, 256, out, 64), 64);
    EXPECT_EQ(0, std::memcmp(out, raw.data(), 64));
    std::vector<BYTE> v;
    ASSERT_EQ(CUtilEcc::ConvertSignToBuf(&sig, 256, v), 64);
    EXPECT_EQ(v, raw);

    std::memset(sig.r, 0xCC, 64);
    // Writing r on its own zeroes the upper 32 bytes and copies the value into the lower 32.
    ASSERT_TRUE(CUtilEcc::ConvertSignBufToR(raw.data(), 32, &sig, 256));
    EXPECT_TRUE(AllEqual(sig.r, 32, 0));
    EXPECT_EQ(0, std::memcmp(sig.r + 32, raw.data(), 32));
    ASSERT_TRUE(CUtilEcc::ConvertSignBufToS(raw.data(), 20, &sig, 256));
    EXPECT_EQ(0, std::memcmp(sig.s + 32, raw.data(), 20)) << "written from n bytes before the end";
}

TEST(UtilEcc, SignatureRefusals) {
    Struct_ECCSIGNATUREBLOB sig;
    std::memset(&sig, 0xCC, sizeof(sig));
    Struct_ECCSIGNATUREBLOB before = sig;
    auto raw = Seq(130, 1);
    // 63 bytes is not 2 * 32.
    EXPECT_FALSE(CUtilEcc::ConvertBufToSign(raw.data(), 63, 256, &sig));
    // 520 bits makes r and s 65 bytes each, more than the 64-byte fields hold.
    EXPECT_FALSE(CUtilEcc::ConvertBufToSign(raw.data(), 130, 520, &sig));
    EXPECT_FALSE(CUtilEcc::ConvertSignBufToR(raw.data(), 33, &sig, 256)) << "would run into s";
    EXPECT_FALSE(CUtilEcc::ConvertSignBufToS(raw.data(), 65, &sig, 512)) << "would run past the blob";
    // The refusals left the blob as it was.
    EXPECT_EQ(0, std::memcmp(&sig, &before, sizeof(sig)));
    BYTE out[64];
    // 63 bytes of room is one short of r plus s.
    EXPECT_EQ(CUtilEcc::ConvertSignToBuf(&sig, 256, out, 63), -1);
    // 1024 bits needs 128 bytes for each of r and s.
    EXPECT_EQ(CUtilEcc::ConvertSignToBuf(&sig, 1024, out, 64), -1);
}

// A cipher blob with room for a C2 of up to 200 bytes.
struct RoomyCipher {
    Struct_ECCCIPHERBLOB blob;
    BYTE room[200];
};

TEST(UtilEcc, CiphertextRoundTrip) {
    for (size_t c2 : {size_t(0), size_t(1), size_t(16), size_t(200)}) {
        RoomyCipher c;
        std::memset(&c, 0xCC, sizeof(c));
        // raw is laid out as X (32 bytes), Y (32), C2 (c2) and HASH (32). For example, c2 = 16
        // gives 112 bytes, with HASH starting at offset 80.
        auto raw = Seq(96 + c2, 3);
        ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, &c.blob)) << c2;
        EXPECT_EQ(c.blob.CipherLen, c2);
        // X is right-aligned in its 64-byte field, so the first 32 bytes are zero.
        EXPECT_TRUE(AllEqual(c.blob.XCoordinate, 32, 0));
        EXPECT_EQ(0, std::memcmp(c.blob.HASH, raw.data() + 64 + c2, 32));
        std::vector<BYTE> out(raw.size());
        // The write-back must rebuild the same order and length that went in.
        ASSERT_EQ(CUtilEcc::ConvertCipherToBuf(&c.blob, 256, out.data(), static_cast<ULONG>(out.size())),
                  static_cast<INT32>(raw.size()));
        EXPECT_EQ(out, raw);
        std::vector<BYTE> xy;
        // X alone gives 32 bytes; Y is then appended to the same vector, giving 64, equal to the
        // first 64 raw bytes.
        ASSERT_EQ(CUtilEcc::ConvertCipherXToBuf(&c.blob, 256, xy), 32);
        ASSERT_EQ(CUtilEcc::ConvertCipherYToBuf(&c.blob, 256, xy), 64);
        EXPECT_EQ(0, std::memcmp(xy.data(), raw.data(), 64));
    }
}

TEST(UtilEcc, CiphertextRefusals) {
    RoomyCipher c;
    std::memset(&c, 0xCC, sizeof(c));
    RoomyCipher before = c;
    auto raw = Seq(200, 1);
    EXPECT_FALSE(CUtilEcc::ConvertBufToCipher(raw.data(), 95, 256, &c.blob)) << "shorter than 3n";
    EXPECT_FALSE(CUtilEcc::ConvertBufToCipher(raw.data(), 200, 384, &c.blob)) << "HASH field holds 32 bytes";
    // A null input is refused.
    EXPECT_FALSE(CUtilEcc::ConvertBufToCipher(nullptr, 100, 256, &c.blob));
    // The comparison covers the spare room too, so nothing was written past the blob either.
    EXPECT_EQ(0, std::memcmp(&c, &before, sizeof(c)));
    c.blob.CipherLen = 10;
    std::vector<BYTE> out(200, 0xEE);
    // CipherLen 10 needs 96 + 10 = 106 bytes, one more than the 105 offered.
    EXPECT_EQ(CUtilEcc::ConvertCipherToBuf(&c.blob, 256, out.data(), 105), -1);
    c.blob.CipherLen = 0xFFFFFFFF;
    // The largest CipherLen is refused even with 200 bytes of room, and no refused call wrote to
    // out.
    EXPECT_EQ(CUtilEcc::ConvertCipherToBuf(&c.blob, 256, out.data(), 200), -1);
    EXPECT_EQ(out, std::vector<BYTE>(200, 0xEE));
}

TEST(KeyBlobs, EnvelopedBlobPlacesItsCipherLength) {
    SKF_ENVELOPEDKEYBLOB env;
    std::memset(&env, 0, sizeof(env));
    env.ECCCipherBlob.CipherLen = 0x11223344;
    const BYTE* p = reinterpret_cast<const BYTE*>(&env);
    ULONG at368;
    // Reads the 4 bytes at offset 368 of the struct in host byte order, so a change to the struct
    // layout that moves CipherLen fails this test.
    std::memcpy(&at368, p + 368, 4);
    EXPECT_EQ(at368, 0x11223344u);
}

}  // namespace
