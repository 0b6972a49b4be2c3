// Mass0 RSA and SM2 key files and operations against the emulated card, whose arithmetic comes
// from OpenSSL's libcrypto.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Mass0TestSupport.h"
#include "algrithm/UtilEcc.h"
#include "algrithm/skf_blobs.h"
#include "emu/mass1/Mass1CardPkCrypto.h"
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"
#include "tokenh_lib/mass0/RSAMass0Base.h"
#include "util/ErrorCodes.h"

using mass0emu::Bytes;

namespace {

// Zeroes the whole field, then copies v into its last v.size() bytes, so a big-endian number ends
// up right-aligned. For example, a 128-byte modulus in a 256-byte field fills bytes 128 to 255 and
// leaves 0 to 127 zero. v must be no longer than width.
void Right(BYTE* field, size_t width, const Bytes& v) {
    std::memset(field, 0, width);
    std::memcpy(field + width - v.size(), v.data(), v.size());
}

// Does the reverse of Right: it returns the last n bytes of a field width bytes wide. For example,
// Field(sig.r, 64, 32) returns bytes 32 to 63. n must not exceed width.
Bytes Field(const BYTE* field, size_t width, size_t n) { return Bytes(field + width - n, field + width); }

// Each test starts inside application DF 0x4F01 with the user PIN verified, so private-key files
// work until a test calls ClearSecureState.
class Mass0Keys : public Mass0Fixture {
protected:
    // An application DF 0x4F01 with the user PIN verified.
    void SetUp() override {
        // The base SetUp runs first, because card and mass must exist before anything is sent.
        Mass0Fixture::SetUp();
        card.Format();
        std::string name;
        // The DF is created and then selected, so every file the tests create later lands inside
        // 0x4F01.
        ASSERT_EQ(mass.CreateDF(0x4F01), 0u);
        ASSERT_EQ(mass.SelectDF(0x4F01, name), 0u);
        ASSERT_EQ(mass.CreateEF(5, 0x001C, 0x22, 0x22, 4096), 0u);
        ASSERT_EQ(mass.PINAdd(1, 6, "12345678"), 0u);
        ASSERT_EQ(mass.ActiveEF(0x001C), 0u);
        // The PIN is verified last, once the PIN exists and the file is active. Every test body
        // therefore begins logged in.
        ASSERT_EQ(mass.PINVerify("12345678", 1), 0u);
        // Drains the commands recorded during setup. The tests' own Sent() calls and indexes such
        // as sent.at(2) then count only their own commands.
        Sent();
    }

    // Builds a private blob from OpenSSL's CRT parts. The memset leaves unused high bytes zero,
    // and it also leaves PublicExponent and PrivateExponent zero, since they are never filled
    // here. Each component is right-aligned in its field. AlgID is the value the public blobs in
    // these tests also use.
    static void PrivateBlob(const mass1emu::RsaCrt& k, unsigned bits, Struct_RSAPRIVATEKEYBLOB& b) {
        std::memset(&b, 0, sizeof(b));
        b.AlgID = 0x00010000;
        b.BitLen = bits;
        Right(b.Modulus, sizeof(b.Modulus), k.n);
        Right(b.Prime1, sizeof(b.Prime1), k.p);
        Right(b.Prime2, sizeof(b.Prime2), k.q);
        Right(b.Prime1Exponent, sizeof(b.Prime1Exponent), k.dp);
        Right(b.Prime2Exponent, sizeof(b.Prime2Exponent), k.dq);
        Right(b.Coefficient, sizeof(b.Coefficient), k.qinv);
    }
};

TEST_F(Mass0Keys, ImportedRsaKeysWorkOnTheCard) {
    // The same round trip runs for both supported sizes, so the file sizes and headers are checked
    // for each.
    for (unsigned bits : {1024u, 2048u}) {
        mass1emu::RsaCrt k;
        ASSERT_TRUE(mass1emu::RsaGenerate(bits, k));
        Struct_RSAPRIVATEKEYBLOB priv;
        PrivateBlob(k, bits, priv);
        Struct_RSAPUBLICKEYBLOB pub{};
        pub.AlgID = 0x00010000;
        pub.BitLen = bits;
        Right(pub.Modulus, sizeof(pub.Modulus), k.n);
        // The private file gets rights 0x11/0x11. The public file gets read right 0x0F, which
        // later lets RSA_Export read it back.
        ASSERT_EQ(CRSAMass0Base::RSA_Import(&mass, 0x0201, 0x11, 0x11, &priv), 0u);
        ASSERT_EQ(CRSAMass0Base::RSA_Import(&mass, 0x0202, 0x0F, 0x11, &pub), 0u);
        const auto& privFile = card.currentDf->efs.at(0x0201).data;
        const auto& pubFile = card.currentDf->efs.at(0x0202).data;
        // These sizes are consistent with an 11-byte header and five half-modulus CRT parts, the
        // last four each after a 3-byte header. That gives 11 + 5·64 + 4·3 = 343, and 11 + 5·128 +
        // 4·3 = 663.
        EXPECT_EQ(privFile.size(), bits == 1024 ? 343u : 663u);
        // The public file is an 11-byte header, the modulus and a 7-byte exponent record: 11 + 128
        // + 7 = 146, and 11 + 256 + 7 = 274.
        EXPECT_EQ(pubFile.size(), bits == 1024 ? 146u : 274u);
        // Only the 11-byte header is compared; the two sizes differ only in its last bytes.
        EXPECT_EQ(HexOf(Bytes(privFile.begin(), privFile.begin() + 11)), bits == 1024 ? "C206C1081300000"
                                                                                        "5C24100"
                                                                                      : "C206C1081300000"
                                                                                        "5C28100");
        EXPECT_EQ(HexOf(Bytes(pubFile.begin(), pubFile.begin() + 11)), bits == 1024 ? "C106C0081300000"
                                                                                      "2C18100"
                                                                                    : "C106C0081300000"
                                                                                      "2C10101");
        // The trailing exponent record is the same for both key sizes.
        EXPECT_EQ(HexOf(Bytes(pubFile.end() - 7, pubFile.end())), "C1050000010001");

        // m^e by OpenSSL, back through the card's private key file.
        Bytes m(bits / 8, 0x33), c, back;
        // A leading 0x01 keeps m below the modulus, whose top bit is set for a full-length key.
        // Raw RSA on m then round-trips.
        m[0] = 0x01;
        ASSERT_TRUE(mass1emu::RsaPublic(k.n, m, c));
        // The card's private operation on OpenSSL's c must return exactly m, with no padding added
        // or removed.
        ASSERT_EQ(CRSAMass0Base::RSA_Decrypt(&mass, bits, 0x0201, c.data(), static_cast<unsigned>(c.size()), back), 0u);
        EXPECT_EQ(back, m);
        Bytes viaCard;
        // Raw RSA with the public key is deterministic, so the card's result must equal OpenSSL's
        // c byte for byte.
        ASSERT_EQ(CRSAMass0Base::RSA_Encrypt(&mass, bits, 0x0202, m.data(), static_cast<unsigned>(m.size()), viaCard),
                  0u);
        EXPECT_EQ(viaCard, c);

        Struct_RSAPUBLICKEYBLOB read{};
        // Exports the public key by reading back the public file the import just wrote.
        ASSERT_EQ(CRSAMass0Base::RSA_Export(&mass, 0x0202, 0, &read), 0u);
        EXPECT_EQ(read.BitLen, bits);
        // The exported modulus is right-aligned in its field, so only the last bits/8 bytes are
        // compared.
        EXPECT_EQ(Field(read.Modulus, sizeof(read.Modulus), bits / 8), k.n);
        EXPECT_EQ(HexOf(Bytes(read.PublicExponent, read.PublicExponent + 4)), "00010001");
    }
}

// Each bad size or length is refused on the host; the final check confirms that no command reached
// the card.
TEST_F(Mass0Keys, RsaRefusals) {
    std::vector<unsigned char> out;
    Bytes block(192, 1);
    // A 1536-bit request is refused as unsupported before the input length is looked at.
    EXPECT_EQ(CRSAMass0Base::RSA_Decrypt(&mass, 1536, 0x0201, block.data(), 192, out), SAR_NOTSUPPORTYETERR);
    // 100 bytes is not the 128-byte block a 1024-bit key needs.
    EXPECT_EQ(CRSAMass0Base::RSA_Decrypt(&mass, 1024, 0x0201, block.data(), 100, out), SAR_INDATALENERR);
    Struct_RSAPUBLICKEYBLOB pub{};
    pub.BitLen = 1536;
    EXPECT_EQ(CRSAMass0Base::RSA_Import(&mass, 0x0202, 0x0F, 0x11, &pub), SAR_INVALIDPARAMERR);
    // make_unique value-initialises the blob, so every field except BitLen is zero.
    auto priv = std::make_unique<Struct_RSAPRIVATEKEYBLOB>();
    priv->BitLen = 4096;  // components of 256 bytes would run past the blob's fields
    EXPECT_EQ(CRSAMass0Base::RSA_Import(&mass, 0x0201, 0x11, 0x11, priv.get()), SAR_INVALIDPARAMERR);
    // None of the four refusals above sent a command.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass0Keys, RsaPairGeneratedIntoFiles) {
    Struct_RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(CRSAMass0Base::RSA_GenKeyPair(&mass, 1024, 0x0301, 0x0302, &pub), 0u);
    // The three whole-command comparisons start at index 2; indexes 0 and 1 are left unchecked.
    auto sent = Sent();
    EXPECT_EQ(sent.at(2),
              "80E00200070302"
              "0A1111"
              "0092");
    EXPECT_EQ(sent.at(3),
              "80E00200070301"
              "0B1111"
              "0157");
    EXPECT_EQ(sent.at(4),
              "80B60000040301"
              "0302");
    EXPECT_EQ(pub.BitLen, 1024u);
    Bytes m(128, 0x42), c, back;
    // A zero first byte keeps m below the generated modulus.
    m[0] = 0;
    // The generated modulus sits right-aligned in pub, so its last 128 bytes are taken.
    ASSERT_TRUE(mass1emu::RsaPublic(Field(pub.Modulus, sizeof(pub.Modulus), 128), m, c));
    ASSERT_EQ(CRSAMass0Base::RSA_Decrypt(&mass, 1024, 0x0301, c.data(), 128, back), 0u);
    EXPECT_EQ(back, m);
    // Without the user PIN the card refuses the private key.
    std::string name;
    // Clearing the DF's security state drops the PIN verification, so the card now refuses the
    // private key file.
    ASSERT_EQ(mass.ClearSecureState(0x4F01), 0u);
    EXPECT_EQ(CRSAMass0Base::RSA_Decrypt(&mass, 1024, 0x0301, c.data(), 128, back), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(Mass0Keys, ExportableRsaPair) {
    auto pub = std::make_unique<Struct_RSAPUBLICKEYBLOB>();
    auto priv = std::make_unique<Struct_RSAPRIVATEKEYBLOB>();
    // Fills PrivateExponent with 0x5C. The later check shows that generation left it untouched.
    std::memset(priv->PrivateExponent, 0x5C, sizeof(priv->PrivateExponent));
    ASSERT_EQ(mass.RSA_GenKeyPair(2048, pub.get(), priv.get()), 0u);
    auto sent = Sent();
    // Seven commands are sent. The last five differ in one hex digit built from i + 1, running
    // from "80B6030180" to "80B6070180".
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0], "80B6010104");
    EXPECT_EQ(sent[1], "80B6020100");
    for (int i = 2; i < 7; ++i) EXPECT_EQ(sent[i], "80B60" + std::to_string(i + 1) + "0180");
    EXPECT_EQ(priv->PrivateExponent[0], 0x5C);
    mass1emu::RsaCrt k;
    k.n = Field(priv->Modulus, sizeof(priv->Modulus), 256);
    // Takes the first 128 bytes of each CRT field, which is a full 1024-bit prime part of a
    // 2048-bit key.
    k.p = Field(priv->Prime1, 128, 128);
    k.q = Field(priv->Prime2, 128, 128);
    k.dp = Field(priv->Prime1Exponent, 128, 128);
    k.dq = Field(priv->Prime2Exponent, 128, 128);
    k.qinv = Field(priv->Coefficient, 128, 128);
    EXPECT_EQ(Field(pub->Modulus, sizeof(pub->Modulus), 256), k.n);
    Bytes m(256, 0x17), c, back;
    m[0] = 0;
    ASSERT_TRUE(mass1emu::RsaPublic(k.n, m, c));
    // Decrypting OpenSSL's c with the returned CRT parts proves that the primes, exponents and
    // coefficient match the modulus.
    ASSERT_TRUE(mass1emu::RsaPrivateCrt(k, c, back));
    EXPECT_EQ(back, m);
    // Forces the first 0x80 0xB6 command to answer 0x6A82. The generation then reports
    // SAR_FILE_NOT_EXIST instead of filling the blobs.
    card.AddFault({0x80, 0xB6, mass0emu::Fault::ForceSw, 0x6A82, 0, 1});
    EXPECT_EQ(mass.RSA_GenKeyPair(1024, pub.get(), priv.get()), SAR_FILE_NOT_EXIST);
}

TEST_F(Mass0Keys, Sm2InKeyFiles) {
    Struct_ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(CApduMgrMass0SM2::SM2_GenKeyPair(&mass, 0x0401, 0x0402, &pub), 0u);
    EXPECT_EQ(pub.BitLen, 256u);
    mass1emu::Sm2Key key;
    // The coordinates are 32-byte values right-aligned in 64-byte fields.
    key.x = Field(pub.XCoordinate, 64, 32);
    key.y = Field(pub.YCoordinate, 64, 32);
    Bytes e(32);
    for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i);
    Struct_ECCSIGNATUREBLOB sig{};
    // Drains the key-generation commands, so at(0) is the sign command.
    Sent();
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Sign(&mass, 0x0401, e.data(), 32, &sig), 0u);
    // Only the first five bytes of the command are compared; the data that follows is not checked.
    EXPECT_EQ(Sent().at(0).substr(0, 10), "80F6040120");
    Bytes rs = Field(sig.r, 64, 32);
    const Bytes s = Field(sig.s, 64, 32);
    // r followed by s, 64 bytes in all, is the form Sm2VerifyHash takes.
    rs.insert(rs.end(), s.begin(), s.end());
    EXPECT_TRUE(mass1emu::Sm2VerifyHash(key, e, rs));
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Verify(&mass, 0x0402, e.data(), 32, &sig), 0u);
    EXPECT_EQ(Sent().at(0).substr(0, 10), "80F7040260");
    // The same signature is checked with the public key taken from the host blob instead of a key
    // file. This uses a different command header.
    ASSERT_EQ(mass.SM2_Verify(&pub, e.data(), 32, &sig), 0u);
    EXPECT_EQ(Sent().at(0).substr(0, 10), "80F70000A0");
    e[0] ^= 1;
    // Changing one bit of e makes the card's verification fail, and that failure is reported as
    // SAR_FAIL.
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Verify(&mass, 0x0402, e.data(), 32, &sig), SAR_FAIL);

    // Enciphered and deciphered by the card with its own key files.
    const Bytes plain = {'s', 'i', 'x', 't', 'e', 'e', 'n', ' ', 'b', 'y', 't', 'e', 's', '!', '!', '!'};
    // The cipher blob ends in its ciphertext field. Extra room past sizeof is kept so that the
    // ciphertext bytes have space.
    std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 64);
    auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Encrypt(&mass, 0x0402, plain.data(), 16, cipher), 0u);
    // The ciphertext length equals the 16-byte plaintext.
    EXPECT_EQ(cipher->CipherLen, 16u);
    unsigned char out[16] = {};
    Sent();
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Decrypt(&mass, 0x0401, cipher, out), 0u);
    EXPECT_EQ(Sent().at(0).substr(0, 10), "80F5040170");
    EXPECT_EQ(Bytes(out, out + 16), plain);
    // A plaintext longer than the CipherLen the caller sized its output for is not copied.
    card.AddFault({0x80, 0xF5, mass0emu::Fault::ExtraData, 0, 1, 1});
    std::memset(out, 0, sizeof(out));
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Decrypt(&mass, 0x0401, cipher, out), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0);

    Struct_ECCPUBLICKEYBLOB again{};
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Export(&mass, 0x0402, 0, &again), 0u);
    // The exported point must equal the generated blob byte for byte, including the zero padding.
    EXPECT_EQ(0, std::memcmp(&again, &pub, sizeof(pub)));
}

TEST_F(Mass0Keys, Sm2WithHostKeys) {
    mass1emu::Sm2Key key;
    ASSERT_TRUE(mass1emu::Sm2Generate(key));
    Struct_ECCPUBLICKEYBLOB pub{};
    pub.BitLen = 256;
    Right(pub.XCoordinate, 64, key.x);
    Right(pub.YCoordinate, 64, key.y);
    Struct_ECCPRIVATEKEYBLOB priv{};
    priv.BitLen = 256;
    Right(priv.PrivateKey, 64, key.d);

    // Encrypted by OpenSSL, deciphered by the card with the host's key.
    const Bytes plain(16, 0x61);
    Bytes raw;
    ASSERT_TRUE(mass1emu::Sm2Encrypt(key, plain, raw));
    std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 64);
    auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
    // Converts OpenSSL's ciphertext into the blob form for a 256-bit curve before the card sees
    // it.
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, cipher));
    unsigned char out[16] = {};
    ASSERT_EQ(mass.SM2_Decrypt(&priv, cipher, out), 0u);
    // Decryption with a host key uses a different command header from decryption with a key file.
    EXPECT_EQ(Sent().at(0).substr(0, 10), "80F5000090");
    EXPECT_EQ(Bytes(out, out + 16), plain);

    // Enciphered by the card with the host's public key; OpenSSL deciphers.
    ASSERT_EQ(mass.SM2_Encrypt(&pub, plain.data(), 16, cipher), 0u);
    EXPECT_EQ(Sent().at(0).substr(0, 10), "80F4000050");
    EXPECT_EQ(cipher->CipherLen, 16u);
    Bytes back;
    Bytes wire(16 + 96);
    // A positive return is the length of the converted ciphertext; the test only requires success.
    ASSERT_GT(CUtilEcc::ConvertCipherToBuf(cipher, 256, wire.data(), static_cast<ULONG>(wire.size())), 0);
    ASSERT_TRUE(mass1emu::Sm2Decrypt(key, wire, back));
    EXPECT_EQ(back, plain);

    // Signed by the card with the host's key, checked by OpenSSL.
    const Bytes e(32, 0xE5);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(mass.SM2_Sign(&priv, e.data(), 32, &sig), 0u);
    EXPECT_EQ(Sent().at(0).substr(0, 10), "80F6000040");
    Bytes rs = Field(sig.r, 64, 32);
    const Bytes s = Field(sig.s, 64, 32);
    rs.insert(rs.end(), s.begin(), s.end());
    // The card signed e with the host's private key, and OpenSSL accepts the signature.
    EXPECT_TRUE(mass1emu::Sm2VerifyHash(key, e, rs));
}

TEST_F(Mass0Keys, Sm2ImportExportAndShortAnswers) {
    mass1emu::Sm2Key key;
    ASSERT_TRUE(mass1emu::Sm2Generate(key));
    Struct_ECCPUBLICKEYBLOB pub{};
    pub.BitLen = 256;
    Right(pub.XCoordinate, 64, key.x);
    Right(pub.YCoordinate, 64, key.y);
    // Imports the public key with read and write rights 0x0F.
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Import(&mass, 0x0502, 0x0F, 0x0F, &pub), 0u);
    Bytes file = key.x;
    file.insert(file.end(), key.y.begin(), key.y.end());
    // The public key file holds exactly x followed by y, 64 bytes with no header.
    EXPECT_EQ(card.currentDf->efs.at(0x0502).data, file);
    Struct_ECCPRIVATEKEYBLOB priv{};
    priv.BitLen = 256;
    Right(priv.PrivateKey, 64, key.d);
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Import(&mass, 0x0501, 0x11, 0x11, &priv), 0u);
    Struct_ECCPRIVATEKEYBLOB back{};
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Export(&mass, 0x0501, 0, &back), 0u);
    EXPECT_EQ(back.BitLen, 256u);
    // The private scalar comes back right-aligned in the 64-byte field.
    EXPECT_EQ(Field(back.PrivateKey, 64, 32), key.d);

    const Bytes e(32, 1);
    Struct_ECCSIGNATUREBLOB sig{};
    // Cuts the sign answer to 63 bytes, too short to fill r and s of 32 bytes each. The call
    // fails.
    card.AddFault({0x80, 0xF6, mass0emu::Fault::ShortData, 0, 63, 1});
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Sign(&mass, 0x0501, e.data(), 32, &sig), SAR_FAIL);
    // Cuts the encrypt answer to 95 bytes, which the call also refuses.
    card.AddFault({0x80, 0xF4, mass0emu::Fault::ShortData, 0, 95, 1});
    std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 64);
    auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Encrypt(&mass, 0x0502, e.data(), 16, cipher), SAR_FAIL);
    // A public key file of odd length is not a key.
    card.currentDf->efs.at(0x0502).data.resize(63);
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Export(&mass, 0x0502, 0, &pub), SAR_FAIL);
}

TEST_F(Mass0Keys, Sm2EncryptionAnswerMustMatchThePlaintext) {
    Struct_ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(CApduMgrMass0SM2::SM2_GenKeyPair(&mass, 0x0401, 0x0402, &pub), 0u);
    const Bytes plain(16, 0x70);
    using Encrypt = std::function<uint32_t(Struct_ECCCIPHERBLOB*)>;
    const Encrypt withFile = [&](Struct_ECCCIPHERBLOB* c) {
        return CApduMgrMass0SM2::SM2_Encrypt(&mass, 0x0402, plain.data(), 16, c);
    };
    const Encrypt withHostKey = [&](Struct_ECCCIPHERBLOB* c) { return mass.SM2_Encrypt(&pub, plain.data(), 16, c); };
    // Each row applies one fault to the encrypt answer: 200 or 1 bytes added, or the answer cut to
    // 111 bytes.
    struct Row {
        mass0emu::Fault::Kind kind;
        size_t length;  // bytes added, or the length the data are cut to
    } rows[] = {{mass0emu::Fault::ExtraData, 200}, {mass0emu::Fault::ExtraData, 1}, {mass0emu::Fault::ShortData, 111}};
    // Every row runs both through the key-file path and through the host-key path.
    for (const Encrypt& encrypt : {withFile, withHostKey}) {
        for (const auto& r : rows) {
            // The caller sized the record for 16 bytes of ciphertext; what lies behind must stay.
            std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 512, 0xA5);
            auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
            // The offset of the ciphertext plus 16 is where the caller's record ends.
            const size_t end = offsetof(Struct_ECCCIPHERBLOB, Cipher) + 16;
            card.AddFault({0x80, 0xF4, r.kind, 0, r.length, 1});
            EXPECT_EQ(encrypt(cipher), SAR_FAIL) << r.length;
            // Every 0xA5 from there to the end must survive, so even 200 extra answer bytes are
            // not written past the 16 ciphertext bytes.
            EXPECT_EQ(std::count(room.begin() + static_cast<long>(end), room.end(), 0xA5),
                      static_cast<long>(room.size() - end))
                << r.length;
        }
        // Each fault was set for one use. With none pending, the same path succeeds into a record
        // sized exactly for 16 bytes.
        std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 16);
        auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
        ASSERT_EQ(encrypt(cipher), 0u);
        EXPECT_EQ(cipher->CipherLen, 16u);
    }
}

// data holds only 300 bytes, so the huge lengths could only be handled by refusing them before
// reading the data.
TEST_F(Mass0Keys, LengthsNearTheTopOfTheRangeAreRefusedBeforeAnythingIsSent) {
    const Bytes data(300, 0x01);
    Struct_ECCSIGNATUREBLOB sig{};
    Struct_ECCPUBLICKEYBLOB pub{};
    pub.BitLen = 256;
    Struct_ECCPRIVATEKEYBLOB priv{};
    priv.BitLen = 256;
    std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 300);
    auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
    unsigned char out[300];
    struct Row {
        const char* what;
        std::function<uint32_t()> op;
    } rows[] = {
        {"key-file verify",
         [&] { return CApduMgrMass0SM2::SM2_Verify(&mass, 0x0402, data.data(), 0xFFFFFFF0u, &sig); }},
        {"key-file verify, one byte over",
         [&] { return CApduMgrMass0SM2::SM2_Verify(&mass, 0x0402, data.data(), 192, &sig); }},
        {"key-file decrypt",
         [&] {
             // Each row sets CipherLen itself, because all the rows share one cipher blob.
             cipher->CipherLen = 0xFFFFFFF0u;
             return CApduMgrMass0SM2::SM2_Decrypt(&mass, 0x0401, cipher, out);
         }},
        {"host-key decrypt",
         [&] {
             cipher->CipherLen = 0xFFFFFFF0u;
             return mass.SM2_Decrypt(&priv, cipher, out);
         }},
        {"host-key decrypt, one byte over",
         [&] {
             // The row label calls 128 one byte over the host-key decrypt limit; 192 is labelled
             // the same way for verify and encrypt.
             cipher->CipherLen = 128;
             return mass.SM2_Decrypt(&priv, cipher, out);
         }},
        {"host-key encrypt", [&] { return mass.SM2_Encrypt(&pub, data.data(), 0x7FFFFFFF, cipher); }},
        {"host-key encrypt, one byte over", [&] { return mass.SM2_Encrypt(&pub, data.data(), 192, cipher); }},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.op(), SAR_INDATALENERR) << r.what;
        // A refusal must come before any command is sent.
        EXPECT_TRUE(Sent().empty()) << r.what;
    }
}

TEST_F(Mass0Keys, PrivateKeyOperationAnswerMustBeOneBlock) {
    mass1emu::RsaCrt k;
    ASSERT_TRUE(mass1emu::RsaGenerate(1024, k));
    Struct_RSAPRIVATEKEYBLOB priv;
    PrivateBlob(k, 1024, priv);
    ASSERT_EQ(CRSAMass0Base::RSA_Import(&mass, 0x0201, 0x11, 0x11, &priv), 0u);
    Bytes m(128, 0x33), c;
    m[0] = 0x01;
    ASSERT_TRUE(mass1emu::RsaPublic(k.n, m, c));
    struct Row {
        mass0emu::Fault::Kind kind;
        size_t length;
    } rows[] = {{mass0emu::Fault::ShortData, 127}, {mass0emu::Fault::ShortData, 0}, {mass0emu::Fault::ExtraData, 1}};
    for (const auto& r : rows) {
        card.AddFault({0x80, 0xB8, r.kind, 0, r.length, 1});
        Bytes back;
        EXPECT_EQ(CRSAMass0Base::RSA_Decrypt(&mass, 1024, 0x0201, c.data(), 128, back), SAR_FAIL) << r.length;
        // A failed private-key operation leaves back empty.
        EXPECT_TRUE(back.empty());
    }
}

TEST_F(Mass0Keys, KeyFilesAreActivatedWithTheirRights) {
    Struct_ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(CApduMgrMass0SM2::SM2_GenKeyPair(&mass, 0x0401, 0x0402, &pub), 0u);
    Struct_RSAPUBLICKEYBLOB rsaPub{};
    ASSERT_EQ(CRSAMass0Base::RSA_GenKeyPair(&mass, 1024, 0x0301, 0x0302, &rsaPub), 0u);
    mass1emu::Sm2Key key;
    ASSERT_TRUE(mass1emu::Sm2Generate(key));
    Struct_ECCPRIVATEKEYBLOB sm2Priv{};
    sm2Priv.BitLen = 256;
    Right(sm2Priv.PrivateKey, 64, key.d);
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Import(&mass, 0x0501, 0x11, 0x11, &sm2Priv), 0u);
    ASSERT_EQ(CApduMgrMass0SM2::SM2_Import(&mass, 0x0502, 0x0F, 0x11, &pub), 0u);
    mass1emu::RsaCrt k;
    ASSERT_TRUE(mass1emu::RsaGenerate(1024, k));
    Struct_RSAPRIVATEKEYBLOB rsaPriv;
    PrivateBlob(k, 1024, rsaPriv);
    ASSERT_EQ(CRSAMass0Base::RSA_Import(&mass, 0x0601, 0x11, 0x11, &rsaPriv), 0u);
    // A copy of the generated public blob is imported a second time into 0x0602, this time with
    // rights 0x0F/0x0F.
    Struct_RSAPUBLICKEYBLOB imported = rsaPub;
    ASSERT_EQ(CRSAMass0Base::RSA_Import(&mass, 0x0602, 0x0F, 0x0F, &imported), 0u);
    struct Row {
        uint16_t id;
        uint8_t type, read, write;
    } rows[] = {{0x0401, 0, 0x11, 0x11}, {0x0402, 0, 0x0F, 0x11}, {0x0301, 11, 0x11, 0x11}, {0x0302, 10, 0x11, 0x11},
                {0x0501, 0, 0x11, 0x11}, {0x0502, 0, 0x0F, 0x11}, {0x0601, 11, 0x11, 0x11}, {0x0602, 10, 0x0F, 0x0F}};
    for (const auto& r : rows) {
        const mass0emu::Ef& ef = card.currentDf->efs.at(r.id);
        EXPECT_TRUE(ef.active) << std::hex << r.id;
        EXPECT_EQ(ef.type, r.type) << std::hex << r.id;
        EXPECT_EQ(ef.readRight, r.read) << std::hex << r.id;
        EXPECT_EQ(ef.writeRight, r.write) << std::hex << r.id;
    }
    // Without the user PIN the private keys neither leave the card nor work, and their files
    // cannot be overwritten.
    ASSERT_EQ(mass.ClearSecureState(0x4F01), 0u);
    Struct_ECCPRIVATEKEYBLOB back{};
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Export(&mass, 0x0501, 0, &back), SAR_USER_NOT_LOGGED_IN);
    unsigned size = 0;
    std::vector<unsigned char> out;
    ASSERT_EQ(mass.SelectEF(0x0601, &size), 0u);
    // Reading the RSA private file is refused.
    EXPECT_EQ(mass.BinaryRead(size, out, NOPREVILEGE), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(mass.SelectEF(0x0401, &size), 0u);
    // Writing the SM2 private file is refused.
    EXPECT_EQ(mass.BinaryWrite(std::vector<unsigned char>(32, 1), NORMAL), SAR_USER_NOT_LOGGED_IN);
    const Bytes e(32, 1);
    Struct_ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Sign(&mass, 0x0401, e.data(), 32, &sig), SAR_USER_NOT_LOGGED_IN);
    // Public keys stay readable where their rights say so.
    Struct_ECCPUBLICKEYBLOB again{};
    EXPECT_EQ(CApduMgrMass0SM2::SM2_Export(&mass, 0x0402, 0, &again), 0u);
    // The refused read left out empty.
    EXPECT_TRUE(out.empty());
}

TEST_F(Mass0Keys, NotOffered) {
    Struct_ECCPUBLICKEYBLOB pub;
    Struct_ECCPRIVATEKEYBLOB priv;
    // Fills both blobs with a known pattern, so the checks below can show that the refused call
    // left them untouched.
    std::memset(&pub, 0x11, sizeof(pub));
    std::memset(&priv, 0x22, sizeof(priv));
    EXPECT_EQ(mass.ECCGenerate(256, &pub, &priv), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(pub.XCoordinate[0], 0x11);
    EXPECT_EQ(priv.PrivateKey[0], 0x22);
    std::vector<unsigned char> out;
    EXPECT_EQ(mass.ECC_KeyExchange(1, 0x0401, &pub, &pub, &priv, nullptr, 0, &pub, &pub, nullptr, 0, out),
              SAR_NOTSUPPORTYETERR);
    // Neither refused call sent a command.
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
