// SM2 commands of the Mass2 command set against the emulated card; signatures and ciphertexts
// are checked with libcrypto on the test's side.
#include <gtest/gtest.h>
#include <cstring>

#include "emu/mass1/Mass1CardPkCrypto.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "util/ErrorCodes.h"

namespace {

using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// Each test gets a host-generated SM2 key whose values are right-aligned at offset 32 of the
// 64-byte blob fields.
class Mass2Ecc : public mass2test::Mass2Fixture {
protected:
    void SetUp() override {
        Mass2Fixture::SetUp();
        ASSERT_TRUE(mass1emu::Sm2Generate(key));
        std::memset(&pub, 0, sizeof(pub));
        pub.BitLen = 256;
        std::copy(key.x.begin(), key.x.end(), pub.XCoordinate + 32);
        std::copy(key.y.begin(), key.y.end(), pub.YCoordinate + 32);
        std::memset(&priv, 0, sizeof(priv));
        priv.BitLen = 256;
        std::copy(key.d.begin(), key.d.end(), priv.PrivateKey + 32);
    }
    mass1emu::Sm2Key key;
    Struct_ECCPUBLICKEYBLOB pub;
    Struct_ECCPRIVATEKEYBLOB priv;
    // A 32-byte digest value is used as the data for signing and verifying.
    const Bytes hash = Unhex("66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
};

TEST_F(Mass2Ecc, GeneratedKeyIsRightAlignedAndExported) {
    Authenticate();
    uint16_t app = CreateApp("Office", "87654321", "12345678");
    Login(app, "12345678");
    uint16_t con = 0;
    ASSERT_EQ(0u, mgr.CreateContainer(app, "sign", &con));
    // Sent drains the commands recorded so far, so the following Sent()[0] is the key generation
    // command.
    Sent();
    Struct_ECCPUBLICKEYBLOB generated;
    std::memset(&generated, 0xEE, sizeof(generated));
    ASSERT_EQ(0u, mgr.GenECCKeyPair(app, con, 256, &generated));
    // The command is INS 0x70 with an extended Lc of 8. Its data ends in 00000100, the 256-bit
    // size, and Le 0x0040 asks for 64 bytes.
    EXPECT_EQ(
        "80700000000008"
        "0101"
        "0001"
        "00000100"
        "0040",
        Sent()[0]);
    EXPECT_EQ(256u, +generated.BitLen);
    // The 0xEE left in the high halves shows that generation writes only the low 32 bytes of each
    // coordinate.
    EXPECT_EQ(Hex(Bytes(32, 0xEE)), Hex(Bytes(generated.XCoordinate, generated.XCoordinate + 32)));
    const auto& c = card.AppById(app)->containers[0];
    EXPECT_EQ(Hex(c.eccX[0]), Hex(Bytes(generated.XCoordinate + 32, generated.XCoordinate + 64)));
    EXPECT_EQ(Hex(c.eccY[0]), Hex(Bytes(generated.YCoordinate + 32, generated.YCoordinate + 64)));
    EXPECT_EQ(Hex(Bytes(32, 0xEE)), Hex(Bytes(generated.YCoordinate, generated.YCoordinate + 32)));

    Bytes record{0x77};
    ASSERT_EQ(0u, mgr.ExportPublicKey(app, con, 0, record));
    // The export is appended after the existing 0x77 byte: a 4-byte bit length, then X and Y.
    EXPECT_EQ(
        "77"
        "00000100" +
            Hex(c.eccX[0]) + Hex(c.eccY[0]),
        Hex(record));
    Bytes none;
    // Index 1 fails because the container has no key for it, and nothing is appended.
    EXPECT_NE(0u, mgr.ExportPublicKey(app, con, 1, none));  // no exchange key
    EXPECT_TRUE(none.empty());
    auto sent = Sent();
    EXPECT_EQ(
        "80880000000004"
        "0101"
        "0001"
        "0000",
        sent[0]);
    // The two export commands differ only in P1, which carries the index passed (0, then 1).
    EXPECT_EQ(
        "80880100000004"
        "0101"
        "0001"
        "0000",
        sent[1]);
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.GenECCKeyPair(app, con, 256, nullptr));
    // A 63-byte answer is one byte short of the two 32-byte coordinates.
    card.faults.truncateTo[0x70] = 63;
    EXPECT_EQ(mass2test::kMalformed, mgr.GenECCKeyPair(app, con, 256, &generated));
}

TEST_F(Mass2Ecc, SignatureOfAHostKeyVerifiesWithLibcrypto) {
    Struct_ECCSIGNATUREBLOB sig;
    std::memset(&sig, 0xEE, sizeof(sig));
    ASSERT_EQ(0u, mgr.ExtECCSign(&priv, hash.data(), 32, &sig));
    // Only the low 32 bytes of r and s are written; the high halves are zeroed, not left at 0xEE.
    EXPECT_EQ(Hex(Bytes(32, 0)), Hex(Bytes(sig.r, sig.r + 32)));
    EXPECT_EQ(Hex(Bytes(32, 0)), Hex(Bytes(sig.s, sig.s + 32)));
    Bytes rs(64);
    std::memcpy(rs.data(), sig.r + 32, 32);
    std::memcpy(rs.data() + 32, sig.s + 32, 32);
    EXPECT_TRUE(mass1emu::Sm2VerifyHash(key, hash, rs));
    auto sent = Sent();
    // Lc 0x48 = 72 bytes: a 4-byte bit length, the 32-byte d, a 4-byte hash length, and the
    // 32-byte hash.
    EXPECT_EQ("807E000000004800000100" + Hex(key.d) + "00000020" + Hex(hash) + "0000", sent[0]);

    ASSERT_EQ(0u, mgr.ECCVerify(&pub, hash.data(), 32, &sig));
    // In hex characters: the 7-byte header, then a 68-byte key (bit length, X, Y), a 4-byte
    // length, the 32-byte hash and the 64-byte r || s.
    EXPECT_EQ(14u + 2 * (68 + 4 + 32 + 64), Sent()[0].size());
    sig.s[63] ^= 1;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), mgr.ECCVerify(&pub, hash.data(), 32, &sig));
    Sent();

    struct Case {
        const char* what;
        uint32_t rc;
    } cases[] = {
        {"sign null key", mgr.ExtECCSign(nullptr, hash.data(), 32, &sig)},
        {"sign null data", mgr.ExtECCSign(&priv, nullptr, 32, &sig)},
        {"sign null signature", mgr.ExtECCSign(&priv, hash.data(), 32, nullptr)},
        {"verify null key", mgr.ECCVerify(nullptr, hash.data(), 32, &sig)},
        {"verify null signature", mgr.ECCVerify(&pub, hash.data(), 32, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), c.rc) << c.what;
    Struct_ECCPRIVATEKEYBLOB wide = priv;
    // 1024 bits need 128 bytes, which the 64-byte field cannot supply, so the call is refused
    // before anything is sent.
    wide.BitLen = 1024;  // more than the 64-byte field
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ExtECCSign(&wide, hash.data(), 32, &sig));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass2Ecc, EncryptionGivesTheCipherBlobImage) {
    const Bytes plain = Unhex("00112233445566778899AABBCCDDEEFF0102");
    Bytes image{0x42};
    ASSERT_EQ(0u, mgr.ExtECCEncrypt(&pub, plain.data(), static_cast<unsigned>(plain.size()), image));
    // The blob is appended after the 0x42 byte: a 164-byte header followed by the ciphertext,
    // which is as long as the plaintext.
    ASSERT_EQ(1u + 164 + plain.size(), image.size());
    EXPECT_EQ(0x42, image[0]);
    const unsigned char* blob = image.data() + 1;
    EXPECT_EQ(Hex(Bytes(32, 0)), Hex(Bytes(blob, blob + 32)));
    uint32_t cipherLength;
    std::memcpy(&cipherLength, blob + 160, 4);
    ASSERT_EQ(plain.size(), cipherLength);  // the reads below go up to it
    // libcrypto opens it: X || Y || C || HASH.
    Bytes raw(blob + 32, blob + 64);
    raw.insert(raw.end(), blob + 96, blob + 128);
    raw.insert(raw.end(), blob + 164, blob + 164 + cipherLength);
    raw.insert(raw.end(), blob + 128, blob + 160);
    Bytes opened;
    ASSERT_TRUE(mass1emu::Sm2Decrypt(key, raw, opened));
    EXPECT_EQ(Hex(plain), Hex(opened));
    // And the card opens it with the private key handed in.
    Bytes back{0x01};
    // The blob is copied into its own buffer with its exact length, so the size passed matches
    // what the buffer holds.
    Bytes aligned(blob, blob + 164 + cipherLength);
    ASSERT_EQ(0u, mgr.ExtECCDecrypt(&priv, reinterpret_cast<const Struct_ECCCIPHERBLOB*>(aligned.data()),
                                    aligned.size(), back));
    EXPECT_EQ("01" + Hex(plain), Hex(back));
}

TEST_F(Mass2Ecc, OversizedOrShortAnswersAreRefused) {
    const Bytes plain(4, 0x61);
    struct Case {
        const char* what;
        const char* answer;
    } cases[] = {
        {"coordinates wider than the field", "00000300"},
        {"record cut in the hash",
         "00000100"
         "0000"},
        {"cipher length beyond the end",
         "00000100"
         "1111111111111111111111111111111111111111111111111111111111111111"
         "2222222222222222222222222222222222222222222222222222222222222222"
         "3333333333333333333333333333333333333333333333333333333333333333"
         "00000005"
         "AABB"},
    };
    // Each bad answer must leave out exactly as it was: the single byte 09.
    for (const Case& c : cases) {
        card.faults.answerFor[0x7A] = Unhex(c.answer);
        Bytes out{0x09};
        EXPECT_EQ(mass2test::kMalformed, mgr.ExtECCEncrypt(&pub, plain.data(), 4, out)) << c.what;
        EXPECT_EQ("09", Hex(out)) << c.what;
    }
    // The answer claims 9 plaintext bytes but carries only 2.
    card.faults.answerFor[0x7C] = Unhex(
        "00000009"
        "AABB");
    std::vector<unsigned char> blobBytes(sizeof(Struct_ECCCIPHERBLOB) + 4, 0);
    reinterpret_cast<Struct_ECCCIPHERBLOB*>(blobBytes.data())->CipherLen = 4;
    Bytes out;
    EXPECT_EQ(mass2test::kMalformed, mgr.ExtECCDecrypt(&priv, reinterpret_cast<Struct_ECCCIPHERBLOB*>(blobBytes.data()),
                                                       blobBytes.size(), out));
    EXPECT_TRUE(out.empty());
    // A null blob is refused however large the stated size is.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ExtECCDecrypt(&priv, nullptr, 0, out));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ExtECCEncrypt(nullptr, plain.data(), 4, out));
}

TEST_F(Mass2Ecc, CipherLengthBeyondTheCallersBlobIsNotRead) {
    // A blob of 164 + 4 bytes that claims 4096 cipher bytes: nothing past its end may be read
    // or sent, whichever command takes it.
    std::vector<unsigned char> bytes(164 + 4, 0x21);
    auto* blob = reinterpret_cast<Struct_ECCCIPHERBLOB*>(bytes.data());
    // A blob 168 bytes long can carry 4 cipher bytes after its 164-byte header; 4096 is far beyond
    // that.
    blob->CipherLen = 4096;
    Bytes out;
    uint32_t id = 0;
    EXPECT_EQ(static_cast<uint32_t>(SAR_INDATALENERR), mgr.ExtECCDecrypt(&priv, blob, bytes.size(), out));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INDATALENERR), mgr.ECCDecrypt(1, 1, blob, bytes.size(), out));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INDATALENERR),
              mgr.ImportSessionKeyECC(1, 1, 0x401, blob, static_cast<unsigned>(bytes.size()), &id));
    // A size that does not even hold the header is refused before CipherLen is looked at.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INDATALENERR), mgr.ExtECCDecrypt(&priv, blob, 100, out));
    // All four refusals happened on the host, with nothing sent to the card.
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(out.empty());
    // The same blob with a CipherLen inside it goes out with exactly its bytes.
    blob->CipherLen = 4;
    // (The card knows no such container; what went out is what counts here.)
    mgr.ImportSessionKeyECC(1, 1, 0x401, blob, static_cast<unsigned>(bytes.size()), &id);
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    // The last 10 bytes sent are the 4-byte length 4, the blob's four 0x21 bytes, and two more
    // bytes.
    EXPECT_EQ(
        "00000004"
        "21212121"
        "0002",
        sent[0].substr(sent[0].size() - 20));
}

}  // namespace
