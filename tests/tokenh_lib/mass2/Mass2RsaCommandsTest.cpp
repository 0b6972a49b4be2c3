// RSA commands of the Mass2 command set against the emulated card; OpenSSL verifies what the card
// signs, encrypts what the card decrypts, and opens the session keys the card wraps.
#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include "algrithm/Pkcs1Format.h"
#include "algrithm/UtilRSA.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "openssl_helpers.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"

namespace {

using mass1keytest::Pkey;
using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// Every test starts on an authenticated device with an application whose user PIN "12345678" is
// logged in and one empty container named "rsa"; app and con hold the handles the manager returned
// for them.
class Mass2Rsa : public mass2test::Mass2Fixture {
protected:
    void SetUp() override {
        Mass2Fixture::SetUp();
        Authenticate();
        app = CreateApp("Office", "87654321", "12345678");
        Login(app, "12345678");
        // ASSERT inside SetUp ends the test before its body when the container cannot be made, so
        // no test runs against a missing container.
        ASSERT_EQ(0u, mgr.CreateContainer(app, "rsa", &con));
        // Draining the frames recorded by the setup steps lets each test read its own first
        // command as Sent()[0].
        Sent();
    }

    // A public key blob made by OpenSSL, modulus right-aligned as GM/T 0016 keeps it.
    Pkey HostKey(unsigned bits, Struct_RSAPUBLICKEYBLOB& pub) {
        Struct_RSAPRIVATEKEYBLOB prv;
        Pkey key = mass1keytest::OsslRsaKey(bits, prv);
        // Zeroing first leaves every byte that is not copied below at zero, so the blob matches
        // what the card returns for the same size.
        std::memset(&pub, 0, sizeof(pub));
        pub.AlgID = prv.AlgID;
        pub.BitLen = prv.BitLen;
        std::memcpy(pub.Modulus, prv.Modulus, sizeof(pub.Modulus));
        // Only the 4-byte exponent field is copied; the returned Pkey keeps the private half on
        // the host for decrypting what the card wraps and for signing checks.
        std::memcpy(pub.PublicExponent, prv.PublicExponent, 4);
        return key;
    }

    // PKCS#1 v1.5 padding is the default because the session keys the card wraps for a host key
    // are opened with it.
    static Bytes OsslDecrypt(EVP_PKEY* key, const Bytes& cipher, int padding = RSA_PKCS1_PADDING) {
        return osslhelp::RsaDecrypt(key, cipher, padding);
    }

    // SM4-ECB of one block under the card's session key `id`, checked against libcrypto with `key`.
    void ExpectSessionKey(uint32_t id, const Bytes& key) {
        // A zeroed parameter block means no IV and padding type 0, so one 16-byte block encrypts
        // to exactly one block with nothing added.
        Struct_BLOCKCIPHERPARAM param;
        std::memset(&param, 0, sizeof(param));
        const Bytes block = Unhex("00112233445566778899AABBCCDDEEFF");
        ASSERT_EQ(0u, mgr.EncryptInit(app, con, id, 0x401, param));
        Bytes cipher, expect;
        ASSERT_EQ(0u, mgr.Encrypt(app, con, id, block.data(), 16, cipher));
        // The reference value comes from the host: true selects encryption, and the 16-byte key is
        // the one the caller expects the card to hold under id.
        ASSERT_TRUE(mass2emu::Sm4Ecb(key, block, true, expect));
        EXPECT_EQ(Hex(expect), Hex(cipher));
    }

    // Handles set in SetUp and passed as the first two arguments of every container-level card
    // call.
    uint16_t app = 0, con = 0;
};

TEST_F(Mass2Rsa, GeneratedModulusIsRightAlignedInTheRecord) {
    // The card answers BitLen/8 modulus bytes; the record the caller gets keeps them at the end
    // of its 256-byte field, as every GM/T 0016 consumer reads it.
    Struct_RSAPUBLICKEYBLOB pub;
    // Filling with 0xEE shows that the 128 zero bytes in front of a 1024-bit modulus are written
    // by the call, not left over in the record.
    std::memset(&pub, 0xEE, sizeof(pub));
    ASSERT_EQ(0u, mgr.GenRSAKeyPair(app, con, 1024, &pub));
    EXPECT_EQ(
        "8054000000000601010001"
        "0400"
        "0000",
        Sent()[0]);
    // The emulator's stored key is the reference for the modulus bytes the record must carry.
    const auto& key = card.AppById(app)->containers[0].rsa[0];
    EXPECT_EQ(0x00010000u, +pub.AlgID);
    EXPECT_EQ(1024u, +pub.BitLen);
    EXPECT_EQ(Hex(Bytes(128, 0)), Hex(Bytes(pub.Modulus, pub.Modulus + 128)));
    EXPECT_EQ(Hex(key.n), Hex(Bytes(pub.Modulus + 128, pub.Modulus + 256)));
    EXPECT_EQ("00010001", Hex(Bytes(pub.PublicExponent, pub.PublicExponent + 4)));
    // The converters read it back as the card's modulus.
    Bytes n(128);
    // ConvertPubToBufM takes the 128 modulus bytes from the end of the 256-byte field and returns
    // their count.
    ASSERT_EQ(128, CUtilRSA::ConvertPubToBufM(&pub, n.data(), 128));
    EXPECT_EQ(Hex(key.n), Hex(n));

    // An answer shorter than modulus and exponent leaves the record as it was.
    Struct_RSAPUBLICKEYBLOB untouched;
    std::memset(&untouched, 0x3C, sizeof(untouched));
    // Faults are keyed by the instruction byte, 0x54 in the frame above; 131 bytes is one short of
    // 128 modulus bytes plus a 4-byte exponent.
    card.faults.truncateTo[0x54] = 131;
    EXPECT_EQ(mass2test::kMalformed, mgr.GenRSAKeyPair(app, con, 1024, &untouched));
    // BitLen and the last modulus byte still hold the 0x3C fill, so the length check comes before
    // any byte of the record is written.
    EXPECT_EQ(0x3C3C3C3Cu, +untouched.BitLen);
    EXPECT_EQ(0x3C, untouched.Modulus[255]);
}

TEST_F(Mass2Rsa, BitLengthIsCheckedBeforeTheRecordIsRead) {
    Struct_RSAPUBLICKEYBLOB pub;
    Pkey host = HostKey(1024, pub);
    const Bytes data(128, 0x01), signature(128, 0x02);
    Bytes out;
    uint32_t id = 0;
    // The rejected lengths are zero, 1020 which is not a whole number of bytes, 2056 which is one
    // byte more than the 256-byte modulus field holds, and the largest multiple of 8 a 32-bit
    // field can take.
    for (uint32_t bits : {0u, 1020u, 2056u, 0xFFFFFFF8u}) {
        Struct_RSAPUBLICKEYBLOB bad = pub;
        bad.BitLen = bits;
        // Every call in the array runs while the array is built, in order, before any result is
        // checked.
        struct Case {
            const char* what;
            uint32_t rc;
        } cases[] = {
            {"verify", mgr.RSAVerify(2, 0, &bad, data.data(), 32, signature.data(), 128)},
            {"export", mgr.RSAExportSessionKey(app, con, 0x401, &bad, &id, out)},
            {"export again", mgr.RSAExportSessionKeyEx(app, con, 1, &bad, out)},
            {"public operation", mgr.ExtRSAPubKeyOperation(&bad, data.data(), 128, out)},
            {"generate", mgr.GenRSAKeyPair(app, con, bits, &bad)},
        };
        for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), c.rc) << c.what << bits;
    }
    // A key identifier of 0x10001 is over 16 bits and is refused before anything is sent.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.RSAExportSessionKeyEx(app, con, 0x10001, &pub, out));
    // A signature length of 0x10000 comes back as a data length error, not as a parameter error.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INDATALENERR),
              mgr.RSAVerify(2, 0, &pub, data.data(), 32, signature.data(), 0x10000));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR),
              mgr.RSAVerify(2, 0, &pub, nullptr, 32, signature.data(), 128));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.GenRSAKeyPair(app, con, 1024, nullptr));
    // None of the refused calls sent a frame, and none appended anything to out.
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(out.empty());
}

TEST_F(Mass2Rsa, CardSignaturesVerifyWithOpenSsl) {
    Struct_RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    // The pair is made on the card; pub receives its public half, from which OpenSSL rebuilds the
    // key below.
    ASSERT_EQ(0u, mgr.GenRSAKeyPair(app, con, 2048, &pub));
    const Bytes message = Unhex("48656C6C6F2C2063617264");
    const Bytes info = mass1keytest::Sha256DigestInfo(message);
    Bytes block(256);
    // The DigestInfo is padded on the host to a full 256-byte type-1 block, so the card is asked
    // for the raw private operation on that block.
    ASSERT_EQ(pkcs1::PadResult::kOk, pkcs1::Pad(1, info.data(), info.size(), block.data(), 256));
    Sent();
    // The 0x7F already in the vector shows the signature is appended: 1 + 256 = 257 bytes.
    Bytes signature{0x7F};
    ASSERT_EQ(0u, mgr.RSASignData(app, con, 2, 0, block.data(), 256, signature));
    EXPECT_EQ(
        "80580200000104"
        "0101"
        "0001",
        Sent()[0].substr(0, 22));
    ASSERT_EQ(257u, signature.size());
    EXPECT_EQ(0x7F, signature[0]);
    signature.erase(signature.begin());
    // RsaFromBlob rebuilds an OpenSSL key from the card's public blob, so verifying with it also
    // checks that the modulus came back whole.
    Pkey key = mass1keytest::RsaFromBlob(pub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(mass1keytest::OsslVerifySha256(key.get(), message, signature));

    // The card's verdict with the public key handed back: the 51-byte DigestInfo and the 256-byte
    // signature travel as key (264), data (4 + 51) and signature (2 + 256): 577 bytes.
    ASSERT_EQ(0u, mgr.RSAVerify(2, 0, &pub, info.data(), static_cast<unsigned>(info.size()), signature.data(), 256));
    auto sent = Sent();
    // The frame's length bytes 0x0241 are the 577 data bytes counted above.
    EXPECT_EQ("805E0200000241", sent[0].substr(0, 14));
    // One flipped bit turns the card's verdict into SAR_FAIL, which differs from the parameter
    // error returned for a null data pointer.
    signature[100] ^= 0x01;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL),
              mgr.RSAVerify(2, 0, &pub, info.data(), static_cast<unsigned>(info.size()), signature.data(), 256));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.RSASignData(app, con, 2, 0, nullptr, 256, signature));
}

TEST_F(Mass2Rsa, VerifyFramingOfADigestAndASignature) {
    // A 35-byte digest and a 256-byte signature: 4 + 256 + 4 (key), 4 + 35 (data), 2 + 256
    // (signature) = 561 data bytes.
    Struct_RSAPUBLICKEYBLOB pub;
    Pkey host = HostKey(2048, pub);
    const Bytes digest(35, 0x35), signature(256, 0x56);
    // Its result is not checked: the host key never made this signature, and only the frame
    // matters here.
    mgr.RSAVerify(2, 0, &pub, digest.data(), 35, signature.data(), 256);
    const Bytes sent = Unhex(Sent()[0]);
    // 7 header bytes plus the 561 data bytes, which the header's last two bytes carry as 0x0231.
    ASSERT_EQ(7u + 561u, sent.size());
    EXPECT_EQ(
        "805E0200000231"
        "00000800",
        Hex(Bytes(sent.begin(), sent.begin() + 11)));
    // For 2048 bits the whole 256-byte modulus field is sent as it stands.
    EXPECT_EQ(Hex(Bytes(pub.Modulus, pub.Modulus + 256)), Hex(Bytes(sent.begin() + 11, sent.begin() + 267)));
    EXPECT_EQ(
        "00010001"
        "00000023",
        Hex(Bytes(sent.begin() + 267, sent.begin() + 275)));
    // 275 + 35 = 310: right after the digest come the signature length bytes 0x0100 = 256.
    EXPECT_EQ("0100", Hex(Bytes(sent.begin() + 310, sent.begin() + 312)));
}

TEST_F(Mass2Rsa, DataOpenSslEncryptsIsDecryptedByTheCard) {
    Struct_RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    ASSERT_EQ(0u, mgr.GenRSAKeyPair(app, con, 2048, &pub));
    Pkey key = mass1keytest::RsaFromBlob(pub);
    ASSERT_TRUE(key);
    const Bytes secret = Unhex("0F990EDB3DFB4DA61846ACE75EA20F85");
    // OpenSSL encrypts with the public half of the key the card generated.
    const Bytes cipher = mass1keytest::OsslRsaEncrypt(key.get(), secret);
    ASSERT_EQ(256u, cipher.size());
    Bytes block;
    // RSASignData runs the raw private operation, so the 256-byte block it returns still carries
    // the type-2 padding that Type2Unpad strips down to the 16-byte secret.
    ASSERT_EQ(0u, mgr.RSASignData(app, con, 2, 0, cipher.data(), 256, block));
    ASSERT_EQ(256u, block.size());
    Bytes plain(256);
    size_t n = 0;
    ASSERT_TRUE(pkcs1::Type2Unpad(block.data(), 256, plain.data(), plain.size(), &n));
    ASSERT_EQ(16u, n);
    plain.resize(16);
    EXPECT_EQ(Hex(secret), Hex(plain));
}

TEST_F(Mass2Rsa, SessionKeysExportedUnderAHostKey) {
    // A 1024-bit key: its modulus sits in the second half of the field and must be sent from there.
    Struct_RSAPUBLICKEYBLOB pub, other;
    Pkey host = HostKey(1024, pub), second = HostKey(2048, other);
    uint32_t id = 0;
    // The 0x5A already present shows the wrapped key is appended: 1 + 128 = 129 bytes.
    Bytes wrapped{0x5A};
    ASSERT_EQ(0u, mgr.RSAExportSessionKey(app, con, 0x401, &pub, &id, wrapped));
    auto sent = Sent();
    // The data length 0x90 = 144 is 2 + 2 + 4 + 4 bytes, then the 128 modulus bytes taken from the
    // second half of the field, then the 4-byte exponent; "00000400" is BitLen 1024.
    EXPECT_EQ(
        "805A0000000090"
        "0101"
        "0001"
        "00000401"
        "00000400" +
            Hex(Bytes(pub.Modulus + 128, pub.Modulus + 256)) +
            "00010001"
            "0000",
        sent[0]);
    ASSERT_EQ(129u, wrapped.size());
    // Without the prefix, the 128 wrapped bytes open with the host's private key to a 16-byte SM4
    // key.
    const Bytes key = OsslDecrypt(host.get(), Bytes(wrapped.begin() + 1, wrapped.end()));
    ASSERT_EQ(16u, key.size());
    // The identifier written to id names that same key on the card, which the SM4 check confirms.
    ExpectSessionKey(id, key);

    // The same key once more, wrapped for another public key.
    Bytes again;
    // The Ex form wraps the existing card key id for the 2048-bit key, so the result is 256 bytes
    // with no prefix.
    ASSERT_EQ(0u, mgr.RSAExportSessionKeyEx(app, con, id, &other, again));
    ASSERT_EQ(256u, again.size());
    EXPECT_EQ(Hex(key), Hex(OsslDecrypt(second.get(), again)));

    // Answers shorter than the identifier and the wrapped key are refused; nothing is appended.
    card.faults.truncateTo[0x5A] = 129;
    Bytes none;
    uint32_t kept = 0x77;
    EXPECT_EQ(mass2test::kMalformed, mgr.RSAExportSessionKey(app, con, 0x401, &pub, &kept, none));
    // A refused answer leaves the identifier output as it was.
    EXPECT_EQ(0x77u, kept);
    // 255 is one short of the 256 wrapped bytes for the 2048-bit key.
    card.faults.truncateTo[0x5C] = 255;
    EXPECT_EQ(mass2test::kMalformed, mgr.RSAExportSessionKeyEx(app, con, id, &other, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(Mass2Rsa, RawPublicOperationAgreesWithOpenSsl) {
    Struct_RSAPUBLICKEYBLOB pub;
    Pkey host = HostKey(1024, pub);
    Bytes data(128, 0);
    // data[0] stays 0, so the 128-byte value is below any 1024-bit modulus and a raw operation on
    // it is defined; i * 13 wraps modulo 256.
    for (size_t i = 1; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13);
    Bytes out;
    ASSERT_EQ(0u, mgr.ExtRSAPubKeyOperation(&pub, data.data(), 128, out));
    const std::string sent = Sent()[0];
    // 0x010C = 268 data bytes: 4 + 128 + 4 for the key and 4 + 128 for the data.
    EXPECT_EQ("8060000000010C", sent.substr(0, 14));
    EXPECT_EQ("0080", sent.substr(sent.size() - 4));  // the modulus' length expected back
    // With no padding the card's result must equal OpenSSL's raw public operation byte for byte.
    EXPECT_EQ(Hex(mass1keytest::OsslRsaEncrypt(host.get(), data, RSA_NO_PADDING)), Hex(out));
    // More than the modulus' length back is no result of this key.
    card.faults.answerFor[0x60] = Bytes(129, 0x01);
    Bytes none;
    EXPECT_EQ(mass2test::kMalformed, mgr.ExtRSAPubKeyOperation(&pub, data.data(), 128, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(Mass2Rsa, ImportedExchangePairUnwrapsSessionKeys) {
    Struct_RSAPUBLICKEYBLOB signing;
    std::memset(&signing, 0, sizeof(signing));
    // The signing pair is generated on the card; its public half wraps the transport key for the
    // import.
    ASSERT_EQ(0u, mgr.GenRSAKeyPair(app, con, 2048, &signing));
    Pkey signingKey = mass1keytest::RsaFromBlob(signing);

    // The exchange key: OpenSSL's, as PKCS#1 DER enciphered in SM4-ECB (PKCS#7 padding) under a
    // session key that is wrapped for the container's signing key.
    Pkey exchange(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
    ASSERT_TRUE(exchange);
    unsigned char* der = nullptr;
    // i2d_PrivateKey allocates der; it is copied and then freed with OPENSSL_free.
    int derLength = i2d_PrivateKey(exchange.get(), &der);
    ASSERT_GT(derLength, 0);
    Bytes padded(der, der + derLength);
    OPENSSL_free(der);
    // pad runs from 1 to 16, so a DER length already a multiple of 16 gets a whole block of 16s; a
    // length of 609, say, gives 609 % 16 = 1 and 15 bytes of 15.
    const size_t pad = 16 - padded.size() % 16;
    padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
    const Bytes symKey = Unhex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    Bytes encrypted;
    ASSERT_TRUE(mass2emu::Sm4Ecb(symKey, padded, true, encrypted));
    // The SM4 key is wrapped under the card's 2048-bit signing key, giving 256 bytes.
    const Bytes wrapped = mass1keytest::OsslRsaEncrypt(signingKey.get(), symKey);
    Sent();
    ASSERT_EQ(0u, mgr.ImportRSAKeyPair(app, con, 0x401, wrapped.data(), static_cast<unsigned>(wrapped.size()), 1,
                                       encrypted.data(), static_cast<unsigned>(encrypted.size())));
    const Bytes sent = Unhex(Sent()[0]);
    // Bytes 5 and 6 are skipped: they hold the data length, which depends on the DER size.
    EXPECT_EQ("8056000000", Hex(Bytes(sent.begin(), sent.begin() + 5)));
    // "00000100" is 256, the length of the wrapped transport key.
    EXPECT_EQ(
        "0101"
        "0001"
        "00000401"
        "00000100",
        Hex(Bytes(sent.begin() + 7, sent.begin() + 19)));
    Struct_cosCONTAINERINFO_status st;
    // After the import the container reports type 1 and a nonzero exchange-key word.
    ASSERT_EQ(0u, mgr.GetContainerInfo(app, "rsa", &st));
    EXPECT_EQ(1, st.containerType);
    EXPECT_NE(0u, +st.exchKeyWord);

    // A session key wrapped by OpenSSL for the exchange key is unwrapped by the card.
    const Bytes session = Unhex("000102030405060708090A0B0C0D0E0F");
    // The session key is wrapped with the exchange key's public half, which only the imported
    // private half can open.
    const Bytes forCard = mass1keytest::OsslRsaEncrypt(exchange.get(), session);
    uint32_t id = 0;
    ASSERT_EQ(0u, mgr.ImportSessionKeyRSA(app, con, 0x401, forCard.data(), static_cast<unsigned>(forCard.size()), &id));
    ExpectSessionKey(id, session);
    // A null wrapped key is refused even when enciphered data is given.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR),
              mgr.ImportRSAKeyPair(app, con, 0x401, nullptr, 0, 1, encrypted.data(), 16));
}

TEST_F(Mass2Rsa, PrivateKeyOperationsNeedTheUserPin) {
    Struct_RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    ASSERT_EQ(0u, mgr.GenRSAKeyPair(app, con, 1024, &pub));
    // ClearSecureState drops the user login made in SetUp.
    ASSERT_EQ(0u, mgr.ClearSecureState(app));
    const Bytes block(128, 0x01);
    Bytes out;
    // Both private key use and key generation need the user PIN; the refused sign leaves out
    // empty.
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), mgr.RSASignData(app, con, 2, 0, block.data(), 128, out));
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), mgr.GenRSAKeyPair(app, con, 1024, &pub));
    EXPECT_TRUE(out.empty());
}

}  // namespace
