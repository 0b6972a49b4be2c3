// Session-key, cipher, digest and MAC commands of the Mass2 command set against the emulated
// card; SM4 results and digests are checked with libcrypto.
#include <gtest/gtest.h>

#include "emu/mass2/Mass2CardCrypto.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "util/ErrorCodes.h"

namespace {

using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// Keys imported at device level are named with no application and no container.
constexpr uint16_t kDevice = 0xFFFF;

class Mass2Sessions : public mass2test::Mass2Fixture {
protected:
    // EXPECT rather than ASSERT lets a failed import still return the id, so the calling test goes
    // on.
    uint32_t Import(uint32_t alg, const Bytes& key) {
        uint32_t id = 0;
        EXPECT_EQ(0u, mgr.ImportSessionKey(alg, key.data(), static_cast<unsigned>(key.size()), &id));
        return id;
    }
    // Copies the IV and sets IVLen to its size; Param({}, …) leaves IVLen 0, and padding 1 means
    // PKCS#7 here while 0 means none.
    static Struct_BLOCKCIPHERPARAM Param(const Bytes& iv, uint32_t padding) {
        Struct_BLOCKCIPHERPARAM p;
        std::memset(&p, 0, sizeof(p));
        std::copy(iv.begin(), iv.end(), p.IV);
        p.IVLen = static_cast<ULONG>(iv.size());
        p.PaddingType = padding;
        return p;
    }
    // The same key serves every test, and encrypted under itself it gives the known answer checked
    // below.
    const Bytes key = Unhex("0123456789ABCDEFFEDCBA9876543210");
};

TEST_F(Mass2Sessions, ImportSendsTheKeyAndReturnsItsIdentifier) {
    uint32_t id = 0xFFFFFFFF;
    ASSERT_EQ(0u, mgr.ImportSessionKey(0x401, key.data(), 16, &id));
    // A fresh emulated card hands out 0x11 as its first identifier.
    EXPECT_EQ(0x11u, id);
    auto sent = Sent();
    // 0x16 = 22 data bytes: 4 of algorithm, 2 of length and 16 of key; the closing 0x0002 asks for
    // the 2-byte identifier.
    EXPECT_EQ(
        "80A3000000001600000401"
        "0010" +
            Hex(key) + "0002",
        sent[0]);
    // 7 + 22 + 2 = 31 bytes.
    EXPECT_EQ(31u, sent[0].size() / 2);
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ImportSessionKey(0x401, nullptr, 16, &id));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ImportSessionKey(0x401, key.data(), 16, nullptr));
    EXPECT_TRUE(Sent().empty());
    // A one-byte answer cannot hold the 2-byte identifier.
    card.faults.truncateTo[0xA3] = 1;
    EXPECT_EQ(mass2test::kMalformed, mgr.ImportSessionKey(0x401, key.data(), 16, &id));
}

TEST_F(Mass2Sessions, WrappedImportsFrameTheirForms) {
    // The card answers with an identifier; the framing of both forms is what is checked here.
    card.faults.answerFor[0xA0] = Unhex("0042");
    uint32_t id = 0;
    const Bytes wrapped(128, 0xA5);
    // The RSA form sends 0x8C = 140 data bytes: 2 + 2 + 4 + 4 + the 128 wrapped bytes.
    ASSERT_EQ(0u, mgr.ImportSessionKeyRSA(0x0101, 0x0002, 0x401, wrapped.data(), 128, &id));
    EXPECT_EQ(0x42u, id);
    // 16 bytes beyond the struct leave room for the cipher text written after its fixed fields.
    std::vector<unsigned char> blobBytes(sizeof(Struct_ECCCIPHERBLOB) + 16, 0);
    auto* blob = reinterpret_cast<Struct_ECCCIPHERBLOB*>(blobBytes.data());
    for (int i = 0; i < 64; ++i) {
        blob->XCoordinate[i] = static_cast<BYTE>(i);
        blob->YCoordinate[i] = static_cast<BYTE>(0x80 + i);
    }
    std::memset(blob->HASH, 0x33, 32);
    blob->CipherLen = 16;
    std::memset(blob->Cipher, 0xC1, 16);
    ASSERT_EQ(0u, mgr.ImportSessionKeyECC(0x0101, 0x0002, 0x401, blob, static_cast<unsigned>(blobBytes.size()), &id));
    auto sent = Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(
        "80A0000000008C"
        "0101"
        "0002"
        "00000401"
        "00000080",
        sent[0].substr(0, 38));
    std::string ecc = sent[1];
    // The ECC form sends 0x84 = 132 data bytes: 12 bytes of fields, then 0x78 = 120 for the blob:
    // 4 of bit length (0x100 = 256) + 32 + 32 + 32 of hash + 4 of length + 16 of cipher text.
    EXPECT_EQ(
        "80A00000"
        "000084"
        "0101"
        "0002"
        "00000401"
        "00000078"
        "00000100",
        ecc.substr(0, 46));
    // Only the last 32 bytes of each 64-byte coordinate are sent.
    EXPECT_EQ(Hex(Bytes(blob->XCoordinate + 32, blob->XCoordinate + 64)), ecc.substr(46, 64));
    EXPECT_EQ(Hex(Bytes(blob->YCoordinate + 32, blob->YCoordinate + 64)), ecc.substr(110, 64));
    EXPECT_EQ(std::string(64, '3'), ecc.substr(174, 64));
    EXPECT_EQ("00000010", ecc.substr(238, 8));
    EXPECT_EQ(Hex(Bytes(16, 0xC1)) + "0002", ecc.substr(246));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ImportSessionKeyECC(1, 2, 0x401, nullptr, 0, &id));
}

TEST_F(Mass2Sessions, Sm4EcbAndCbcAgreeWithLibcrypto) {
    uint32_t id = Import(0x401, key);
    Bytes plain(40);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 3);
    Bytes padded = plain;
    padded.insert(padded.end(), 8, 8);  // PKCS#7 to 48 bytes
    const Bytes iv = Unhex("000102030405060708090A0B0C0D0E0F");

    // ECB, one shot, padded.
    ASSERT_EQ(0u, mgr.EncryptInit(kDevice, kDevice, id, 0x401, Param({}, 1)));
    Bytes cipher;
    ASSERT_EQ(0u, mgr.Encrypt(kDevice, kDevice, id, plain.data(), 40, cipher));
    Bytes expect;
    ASSERT_TRUE(mass2emu::Sm4Ecb(key, padded, true, expect));
    EXPECT_EQ(Hex(expect), Hex(cipher));
    // The standard's known answer for one block.
    ASSERT_EQ(0u, mgr.EncryptInit(kDevice, kDevice, id, 0x401, Param({}, 0)));
    Bytes kat;
    ASSERT_EQ(0u, mgr.Encrypt(kDevice, kDevice, id, key.data(), 16, kat));
    EXPECT_EQ("681EDF34D206965E86B3E94F536E4246", Hex(kat));

    // CBC in pieces: update, update, final without data.
    ASSERT_EQ(0u, mgr.EncryptInit(kDevice, kDevice, id, 0x402, Param(iv, 1)));
    Bytes pieces;
    ASSERT_EQ(0u, mgr.EncryptUpdate(kDevice, kDevice, id, plain.data(), 20, pieces));
    ASSERT_EQ(0u, mgr.EncryptUpdate(kDevice, kDevice, id, plain.data() + 20, 20, pieces));
    Sent();
    // A final step with no data still sends 6 data bytes: the two kDevice halves and key id 0x11;
    // its output completes the 48 bytes.
    ASSERT_EQ(0u, mgr.EncryptFinal(kDevice, kDevice, id, nullptr, 0, pieces));
    EXPECT_EQ(
        "80AA0000000006"
        "FFFF"
        "FFFF"
        "0011"
        "0000",
        Sent()[0]);
    Bytes ivBlock = iv, cbc;
    // The reference CBC is built block by block from ECB, each block XORed with the previous
    // cipher block.
    for (size_t at = 0; at < padded.size(); at += 16) {
        Bytes block(padded.begin() + static_cast<long>(at), padded.begin() + static_cast<long>(at + 16)), out;
        for (int i = 0; i < 16; ++i) block[i] ^= ivBlock[i];
        ASSERT_TRUE(mass2emu::Sm4Ecb(key, block, true, out));
        cbc.insert(cbc.end(), out.begin(), out.end());
        ivBlock = out;
    }
    EXPECT_EQ(Hex(cbc), Hex(pieces));

    // And back: the final step returns the last plaintext bytes.
    ASSERT_EQ(0u, mgr.DecryptInit(kDevice, kDevice, id, 0x402, Param(iv, 1)));
    Bytes back;
    ASSERT_EQ(0u, mgr.DecryptUpdate(kDevice, kDevice, id, cbc.data(), 48, back));
    ASSERT_EQ(0u, mgr.DecryptFinal(kDevice, kDevice, id, nullptr, 0, back));
    EXPECT_EQ(Hex(plain), Hex(back));
    // One-shot ECB decryption of the earlier ECB cipher text.
    ASSERT_EQ(0u, mgr.DecryptInit(kDevice, kDevice, id, 0x401, Param({}, 1)));
    Bytes once;
    ASSERT_EQ(0u, mgr.Decrypt(kDevice, kDevice, id, expect.data(), 48, once));
    EXPECT_EQ(Hex(plain), Hex(once));
}

TEST_F(Mass2Sessions, InitFramingAndArgumentChecks) {
    uint32_t id = Import(0x401, key);
    Sent();
    const Bytes iv(16, 0x0F);
    ASSERT_EQ(0u, mgr.EncryptInit(kDevice, kDevice, id, 0x402, Param(iv, 0)));
    auto sent = Sent();
    // 0x24 = 36 data bytes: the 4-byte kDevice pair, 2-byte id 0x11, 4-byte algorithm, 2-byte IV
    // length, 16 IV bytes and two 4-byte words, both zero here.
    EXPECT_EQ(
        "80A40000000024FFFFFFFF001100000402"
        "0010" +
            Hex(iv) +
            "00000000"
            "00000000",
        sent[0]);
    Struct_BLOCKCIPHERPARAM tooLong = Param(iv, 0);
    // An IVLen of 33 is more than the IV field holds.
    tooLong.IVLen = 33;
    Bytes out;
    struct Case {
        const char* what;
        uint32_t rc;
        uint32_t expect;
    } cases[] = {
        {"IV longer than its field", mgr.EncryptInit(kDevice, kDevice, id, 0x402, tooLong), SAR_INVALIDPARAMERR},
        {"decrypt IV too long", mgr.DecryptInit(kDevice, kDevice, id, 0x402, tooLong), SAR_INVALIDPARAMERR},
        {"mac IV too long", mgr.MacInit(kDevice, kDevice, id, 0x410, tooLong), SAR_INVALIDPARAMERR},
        {"encrypt null", mgr.Encrypt(kDevice, kDevice, id, nullptr, 0, out), SAR_INVALIDPARAMERR},
        {"update null", mgr.EncryptUpdate(kDevice, kDevice, id, nullptr, 4, out), SAR_INVALIDPARAMERR},
        {"decrypt null", mgr.Decrypt(kDevice, kDevice, id, nullptr, 0, out), SAR_INVALIDPARAMERR},
        {"mac update null", mgr.MacUpdate(kDevice, kDevice, id, nullptr, 1), SAR_INVALIDPARAMERR},
        // An identifier beyond 16 bits names no card key; cut to its low bits it would name this one.
        {"init key id over 16 bits", mgr.EncryptInit(kDevice, kDevice, id | 0x10000, 0x402, Param(iv, 0)),
         SAR_INVALIDPARAMERR},
        {"data key id over 16 bits", mgr.Encrypt(kDevice, kDevice, id | 0x10000, iv.data(), 16, out),
         SAR_INVALIDPARAMERR},
        {"destroy key id over 16 bits", mgr.DestroySessionKey(kDevice, kDevice, id | 0x10000), SAR_INVALIDPARAMERR},
        {"destroy device key id over 16 bits", mgr.DestroySessionKey(id | 0x10000), SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, c.rc) << c.what;
    // None of the refused calls sent a frame.
    EXPECT_TRUE(Sent().empty());
    // The card still holds the key under its 16-bit id, so none of the over-16-bit identifiers
    // reached it.
    EXPECT_EQ(1u, card.sessionKeys.count(static_cast<uint16_t>(id)));
}

TEST_F(Mass2Sessions, MacIsTheCbcMacOfTheData) {
    uint32_t id = Import(0x401, key);
    const Bytes iv(16, 0);
    Bytes data(48);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(0xF0 ^ i);
    // 0x410 with a zero IV; the 32-byte update and the 16-byte final cover all 48 bytes.
    ASSERT_EQ(0u, mgr.MacInit(kDevice, kDevice, id, 0x410, Param(iv, 0)));
    ASSERT_EQ(0u, mgr.MacUpdate(kDevice, kDevice, id, data.data(), 32));
    Bytes mac;
    ASSERT_EQ(0u, mgr.MacFinal(kDevice, kDevice, id, data.data() + 32, 16, mac));
    Bytes cbc;
    // Reference CBC-MAC: XOR each block into the state and encrypt, so the last state is the
    // 16-byte MAC.
    Bytes state(16, 0);
    for (size_t at = 0; at < 48; at += 16) {
        for (int i = 0; i < 16; ++i) state[i] ^= data[at + i];
        ASSERT_TRUE(mass2emu::Sm4Ecb(key, state, true, cbc));
        state = cbc;
    }
    EXPECT_EQ(Hex(state), Hex(mac));
    // The MAC is set up again before the one-shot form.
    ASSERT_EQ(0u, mgr.MacInit(kDevice, kDevice, id, 0x410, Param(iv, 0)));
    Bytes once;
    ASSERT_EQ(0u, mgr.Mac(kDevice, kDevice, id, data.data(), 48, once));
    EXPECT_EQ(Hex(state), Hex(once));
}

TEST_F(Mass2Sessions, PlaceholderCiphersRoundTrip) {
    // SM1 and SSF33 are not public: the card uses stand-ins, so only the round trip is checked.
    for (uint32_t family : {0x100u, 0x200u}) {
        // The same family value, ORed with 1, names both the key's algorithm and the cipher; 32
        // bytes are whole blocks, so no padding is used.
        uint32_t id = Import(family | 0x01, key);
        Bytes plain(32, 0x61), cipher, back;
        ASSERT_EQ(0u, mgr.EncryptInit(kDevice, kDevice, id, family | 0x01, Param({}, 0)));
        ASSERT_EQ(0u, mgr.Encrypt(kDevice, kDevice, id, plain.data(), 32, cipher));
        // Only the cipher text differing from the plaintext and decrypting back are checked.
        EXPECT_NE(Hex(plain), Hex(cipher));
        ASSERT_EQ(0u, mgr.DecryptInit(kDevice, kDevice, id, family | 0x01, Param({}, 0)));
        ASSERT_EQ(0u, mgr.Decrypt(kDevice, kDevice, id, cipher.data(), 32, back));
        EXPECT_EQ(Hex(plain), Hex(back));
    }
}

TEST_F(Mass2Sessions, DigestsAgreeWithLibcrypto) {
    Bytes message(200);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i);
    struct Case {
        uint32_t alg;
        int emuAlg;
        const char* init;
    } cases[] = {{1, 1, "80B40001"}, {2, 2, "80B40002"}, {4, 4, "80B40004"}};
    for (const Case& c : cases) {
        ASSERT_EQ(0u, mgr.DigestInit(c.alg, nullptr, 0, nullptr));
        // 120 + 80 = 200 bytes, so the split falls inside the message.
        ASSERT_EQ(0u, mgr.DigestUpdate(message.data(), 120));
        Bytes digest;
        ASSERT_EQ(0u, mgr.DigestFinal(message.data() + 120, 80, digest));
        EXPECT_EQ(Hex(mass2emu::DigestOf(c.emuAlg, message)), Hex(digest)) << c.alg;
        // The digest is set up again for the one-shot form.
        ASSERT_EQ(0u, mgr.DigestInit(c.alg, nullptr, 0, nullptr));
        Bytes once;
        ASSERT_EQ(0u, mgr.Digest(message.data(), 200, once));
        EXPECT_EQ(Hex(digest), Hex(once));
        // Sent()[0] is this pass's first DigestInit, since the previous pass's check drained the
        // queue.
        EXPECT_EQ(c.init, Sent()[0]);
    }
    // SM3 of "abc": the standard's known answer.
    ASSERT_EQ(0u, mgr.DigestInit(1, nullptr, 0, nullptr));
    Bytes abc;
    ASSERT_EQ(0u, mgr.DigestFinal(reinterpret_cast<const unsigned char*>("abc"), 3, abc));
    EXPECT_EQ("66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0", Hex(abc));
    // Draining here makes the empty final step below the second frame, after its DigestInit.
    Sent();
    Bytes empty;
    ASSERT_EQ(0u, mgr.DigestInit(1, nullptr, 0, nullptr));
    ASSERT_EQ(0u, mgr.DigestFinal(nullptr, 0, empty));
    EXPECT_EQ("80BA00000000000000", Sent()[1]);  // an empty final step still goes out
    // Even for no data the result is a full 32-byte digest.
    EXPECT_EQ(32u, empty.size());
}

TEST_F(Mass2Sessions, DigestWithSignerIdentifier) {
    Struct_ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    // A 256-bit key with each coordinate in the last 32 bytes of its 64-byte field.
    pub.BitLen = 256;
    for (int i = 0; i < 32; ++i) {
        pub.XCoordinate[32 + i] = static_cast<BYTE>(i + 1);
        pub.YCoordinate[32 + i] = static_cast<BYTE>(0x40 + i);
    }
    const char id[] = "1234567812345678";
    ASSERT_EQ(0u, mgr.DigestInit(1, reinterpret_cast<const unsigned char*>(id), 16, &pub));
    auto sent = Sent();
    // 0x58 = 88 data bytes: 4 of bit length, 32 + 32 of coordinates, 4 of identifier length (0x10)
    // and the 16 identifier bytes.
    EXPECT_EQ(
        "80B40001"
        "000058"
        "00000100" +
            Hex(Bytes(pub.XCoordinate + 32, pub.XCoordinate + 64)) +
            Hex(Bytes(pub.YCoordinate + 32, pub.YCoordinate + 64)) + "00000010" + Hex(Bytes(id, id + 16)),
        sent[0]);
    // An identifier without a public key is refused, and so is a 1024-bit length; neither sends a
    // frame.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR),
              mgr.DigestInit(1, reinterpret_cast<const unsigned char*>(id), 16, nullptr));
    pub.BitLen = 1024;
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR),
              mgr.DigestInit(1, reinterpret_cast<const unsigned char*>(id), 16, &pub));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass2Sessions, DestroyBothForms) {
    // The two imports get consecutive identifiers, 0x11 and 0x12.
    uint32_t a = Import(0x401, key), b = Import(0x401, key);
    Sent();
    // The container form sends 6 data bytes, the kDevice pair and the id; the device form sends
    // only the 2-byte id.
    ASSERT_EQ(0u, mgr.DestroySessionKey(kDevice, kDevice, a));
    ASSERT_EQ(0u, mgr.DestroySessionKey(b));
    EXPECT_EQ((std::vector<std::string>{"80C40000000006FFFFFFFF"
                                        "0011",
                                        "80C5000000000200120000"}),
              Sent());
    EXPECT_TRUE(card.sessionKeys.empty());
    // Destroying b a second time returns the card's status 0x6A88 as the result.
    EXPECT_EQ(0x6A88u, mgr.DestroySessionKey(b));  // passed on as it comes
}

}  // namespace
