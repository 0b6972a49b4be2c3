// SM2 commands on the keys a Mass2 card keeps in its containers: signing, the import of an
// exchange pair, decryption, session-key export and key agreement. OpenSSL verifies the
// signatures, encrypts what the card decrypts and opens what the card encrypts.
#include <gtest/gtest.h>

#include "emu/mass2/Mass2CardCrypto.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"

namespace {

using mass1keytest::Pkey;
using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// A 16-byte identifier for mode-1 signing; its length is the 00000010 field that precedes it in
// the expected sign command.
constexpr char kId[] = "1234567812345678";

// Takes bytes 32 to 63 of a 64-byte coordinate field. The blobs in these tests keep a 256-bit
// coordinate right-aligned in that field, as the copies to XCoordinate + 32 show, so these bytes
// are the whole value.
Bytes Right32(const BYTE* field) { return Bytes(field + 32, field + 64); }

class Mass2EccContainer : public mass2test::Mass2Fixture {
protected:
    // The order matters: authenticate the device, create the application, log in with the user
    // PIN, and only then make a container. Every test therefore starts with `con` holding a
    // generated SM2 pair, with its public key in `signing`.
    void SetUp() override {
        Mass2Fixture::SetUp();
        Authenticate();
        app = CreateApp("Office", "87654321", "12345678");
        Login(app, "12345678");
        con = NewContainer("sm2", signing);
    }

    // EXPECT is used rather than ASSERT because gtest's fatal assertions only work in functions
    // returning void.
    uint16_t NewContainer(const char* name, Struct_ECCPUBLICKEYBLOB& pub) {
        uint16_t id = 0;
        EXPECT_EQ(0u, mgr.CreateContainer(app, name, &id));
        std::memset(&pub, 0, sizeof(pub));
        EXPECT_EQ(0u, mgr.GenECCKeyPair(app, id, 256, &pub));
        // Forgets the create and generate commands, so a test's first Sent() holds only the
        // commands it issued itself.
        card.received.clear();
        return id;
    }

    // SM4-ECB of one block under session key `id` of container `c`, checked against libcrypto.
    void ExpectSessionKey(uint16_t c, uint32_t id, const Bytes& key) {
        // A zeroed parameter block, so nothing but the key and algorithm 0x401 shapes the result
        // that is compared.
        Struct_BLOCKCIPHERPARAM param;
        std::memset(&param, 0, sizeof(param));
        const Bytes block = Unhex("0123456789ABCDEFFEDCBA9876543210");
        ASSERT_EQ(0u, mgr.EncryptInit(app, c, id, 0x401, param));
        Bytes cipher, expect;
        ASSERT_EQ(0u, mgr.Encrypt(app, c, id, block.data(), 16, cipher));
        // The same block is encrypted locally with the expected key. Hex strings are compared so
        // that a mismatch prints both values.
        ASSERT_TRUE(mass2emu::Sm4Ecb(key, block, true, expect));
        EXPECT_EQ(Hex(expect), Hex(cipher));
    }

    // A cipher blob with room for its cipher, from OpenSSL's X || Y || C || HASH.
    static Bytes BlobOf(const Bytes& raw) {
        // The cipher length is whatever follows the 96 bytes of X, Y and HASH. For a 16-byte key
        // OpenSSL gives 112 raw bytes, so c = 16 and the blob is 180 bytes. The input must hold at
        // least 96 bytes.
        const size_t c = raw.size() - 96;
        // Layout: X right-aligned in bytes 0 to 63, Y in 64 to 127, HASH at 128, the length at 160
        // and the cipher from 164. The left halves stay zero.
        Bytes blob(164 + c, 0);
        std::copy(raw.begin(), raw.begin() + 32, blob.begin() + 32);
        std::copy(raw.begin() + 32, raw.begin() + 64, blob.begin() + 96);
        std::copy(raw.end() - 32, raw.end(), blob.begin() + 128);
        const uint32_t length = static_cast<uint32_t>(c);
        // The length is copied in host byte order, as the blob's CipherLen field holds it.
        std::memcpy(blob.data() + 160, &length, 4);
        std::copy(raw.begin() + 64, raw.end() - 32, blob.begin() + 164);
        return blob;
    }

    // The cipher blob image as OpenSSL's raw form.
    static Bytes RawOf(const Bytes& image) {
        // Reverses BlobOf. It reads the length at offset 160 and reassembles X || Y || C || HASH
        // from the right halves and the cipher tail.
        uint32_t c = 0;
        std::memcpy(&c, image.data() + 160, 4);
        Bytes raw(image.begin() + 32, image.begin() + 64);
        raw.insert(raw.end(), image.begin() + 96, image.begin() + 128);
        raw.insert(raw.end(), image.begin() + 164, image.begin() + 164 + c);
        raw.insert(raw.end(), image.begin() + 128, image.begin() + 160);
        return raw;
    }

    // `app` and `con` are the identifiers that SetUp obtains. Every command in these tests is
    // addressed to them.
    uint16_t app = 0, con = 0;
    Struct_ECCPUBLICKEYBLOB signing;
};

TEST_F(Mass2EccContainer, SignaturesVerifyWithOpenSsl) {
    const Bytes message = Unhex("6D657373616765206469676573742074657374");
    Pkey key = mass1keytest::Sm2FromBlob(signing);
    ASSERT_TRUE(key);
    // Mode 1: the card works out Z from the identifier; mode 2: the caller hands in SM3(Z || M).
    Struct_ECCSIGNATUREBLOB sig;
    // Filling with 0xEE shows later whether the manager wrote the zero left half of r itself.
    std::memset(&sig, 0xEE, sizeof(sig));
    ASSERT_EQ(0u, mgr.ECCSignData(app, con, 1, reinterpret_cast<const unsigned char*>(kId), 16, message.data(),
                                  static_cast<unsigned>(message.size()), &sig));
    // Lc 0x2B = 43 = 2 + 2 + 4 + 16 + 19, for the two identifiers, the identifier length, kId and
    // the 19-byte message. The trailing 0000 is the expected-length field.
    EXPECT_EQ(
        "8074010000002B"
        "0101"
        "0001"
        "00000010" +
            Hex(Bytes(kId, kId + 16)) + Hex(message) + "0000",
        Sent()[0]);
    // The card returns 32-byte r and s. The manager must zero the first half of each 64-byte
    // field, or the 0xEE fill would remain.
    EXPECT_EQ(Hex(Bytes(32, 0)), Hex(Bytes(sig.r, sig.r + 32)));
    EXPECT_TRUE(mass1keytest::OsslSm2Verify(key.get(), message, sig));

    // Z is built from the identifier and the right halves of the public coordinates, then M is
    // appended. The digest that results equals what mode 1 signs, so the same message verifies
    // both signatures.
    Bytes z = mass1emu::Sm2Z(Bytes(kId, kId + 16), Right32(signing.XCoordinate), Right32(signing.YCoordinate));
    z.insert(z.end(), message.begin(), message.end());
    const Bytes digest = mass1keytest::Sm3(z);
    ASSERT_EQ(0u, mgr.ECCSignData(app, con, 2, nullptr, 0, digest.data(), 32, &sig));
    // Lc 0x24 = 36 = 2 + 2 + 32: mode 2 sends only the digest, with no identifier fields.
    EXPECT_EQ(
        "80740200000024"
        "0101"
        "0001" +
            Hex(digest) + "0000",
        Sent()[0]);
    EXPECT_TRUE(mass1keytest::OsslSm2Verify(key.get(), message, sig));

    // A signature of a bit length wider than the record, or cut short, is refused untouched.
    struct Case {
        const char* what;
        const char* answer;
    } cases[] = {{"wider than the field", "00000300"},
                 {"cut in s",
                  "00000100"
                  "1111"}};
    for (const Case& c : cases) {
        // answerFor is keyed by the instruction byte, the second byte of the command header (80 74
        // for signing), and replaces the card's reply.
        card.faults.answerFor[0x74] = Unhex(c.answer);
        Struct_ECCSIGNATUREBLOB untouched;
        std::memset(&untouched, 0x3C, sizeof(untouched));
        EXPECT_EQ(mass2test::kMalformed, mgr.ECCSignData(app, con, 2, nullptr, 0, digest.data(), 32, &untouched))
            << c.what;
        // The record is filled with 0x3C beforehand. A refused answer must leave it untouched, not
        // half written.
        EXPECT_EQ(0x3C, untouched.r[0]) << c.what;
    }
    card.faults.answerFor.clear();
    // Both argument errors are caught before anything is sent: no output record, and mode 1 with a
    // null identifier but a length of 16.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR),
              mgr.ECCSignData(app, con, 2, nullptr, 0, digest.data(), 32, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR),
              mgr.ECCSignData(app, con, 1, nullptr, 16, digest.data(), 32, &sig));
}

TEST_F(Mass2EccContainer, ImportedExchangePairDecryptsWhatOpenSslEncrypts) {
    // The enveloped key: the exchange private key in SM4-ECB under a symmetric key that is
    // SM2-encrypted for the container's signing key.
    mass1emu::Sm2Key exchange;
    ASSERT_TRUE(mass1emu::Sm2Generate(exchange));
    const Bytes symKey = Unhex("B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");
    Bytes encryptedKey;
    ASSERT_TRUE(mass2emu::Sm4Ecb(symKey, exchange.d, true, encryptedKey));
    Pkey signingKey = mass1keytest::Sm2FromBlob(signing);
    const Bytes wrapped = mass1keytest::OsslSm2Encrypt(signingKey.get(), symKey);
    // SM2 ciphertext adds 96 bytes (X, Y, HASH) to the 16-byte key.
    ASSERT_EQ(96u + 16u, wrapped.size());

    // The extra 16 bytes give room for the cipher that trails the blob's fixed fields. The
    // 180-byte memcpy below needs that room.
    Bytes envelopeBytes(sizeof(SKF_ENVELOPEDKEYBLOB) + 16, 0);
    auto* envelope = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(envelopeBytes.data());
    envelope->Version = 1;
    envelope->ulSymmAlgID = 0x401;
    envelope->ulBits = 256;
    // The 32-byte encrypted private key goes right-aligned in its 64-byte field, as do the
    // coordinates.
    std::copy(encryptedKey.begin(), encryptedKey.end(), envelope->cbEncryptedPriKey + 32);
    envelope->PubKey.BitLen = 256;
    std::copy(exchange.x.begin(), exchange.x.end(), envelope->PubKey.XCoordinate + 32);
    std::copy(exchange.y.begin(), exchange.y.end(), envelope->PubKey.YCoordinate + 32);
    const Bytes blob = BlobOf(wrapped);
    std::memcpy(&envelope->ECCCipherBlob, blob.data(), blob.size());

    // An envelope that claims more cipher bytes than it holds is not read.
    envelope->ECCCipherBlob.CipherLen = 64;
    EXPECT_EQ(static_cast<uint32_t>(SAR_INDATALENERR),
              mgr.ImportECCKeyPair(app, con, 0x00020400, 256, envelope, envelopeBytes.size()));
    EXPECT_TRUE(Sent().empty());
    envelope->ECCCipherBlob.CipherLen = 16;
    ASSERT_EQ(0u, mgr.ImportECCKeyPair(app, con, 0x00020400, 256, envelope, envelopeBytes.size()));
    const Bytes sent = Unhex(Sent()[0]);
    // 7 + 4 + 12 + 116 + 68 + 36 = 243 bytes, and Lc 0xEC = 236 is that total minus the 7-byte
    // header. 116 matches 32 + 32 + 32 + 4 + 16 for the cipher blob's right halves, and 68 matches
    // 4 + 32 + 32 for the public key.
    ASSERT_EQ(7u + 4 + 12 + 116 + 68 + 36, sent.size());
    EXPECT_EQ(
        "807200000000EC"
        "0101"
        "0001"
        "00020400"
        "00000401"
        "00000100",
        Hex(Bytes(sent.begin(), sent.begin() + 23)));
    // The last 36 bytes are a 32-byte length, 00000020, followed by the encrypted private key.
    EXPECT_EQ("00000020" + Hex(encryptedKey), Hex(Bytes(sent.end() - 36, sent.end())));
    // The emulator keeps the imported private key in the container's eccD[1]. Equality with
    // exchange.d proves the card unwrapped the envelope correctly.
    EXPECT_EQ(Hex(exchange.d), Hex(card.AppById(app)->containers[0].eccD[1]));

    // Data OpenSSL encrypts for the exchange key comes back from the card.
    Pkey exchangeKey = mass1keytest::Sm2FromPoint(exchange.x, exchange.y);
    const Bytes secret = Unhex("5365637265742064617461206F66207365766572616C20626C6F636B73");
    const Bytes forCard = BlobOf(mass1keytest::OsslSm2Encrypt(exchangeKey.get(), secret));
    // The leading 0x01 shows that ECCDecrypt appends to the output rather than replacing it.
    Bytes plain{0x01};
    ASSERT_EQ(0u, mgr.ECCDecrypt(app, con, reinterpret_cast<const Struct_ECCCIPHERBLOB*>(forCard.data()),
                                 forCard.size(), plain));
    EXPECT_EQ("01" + Hex(secret), Hex(plain));
    EXPECT_EQ("807D0000", Sent()[0].substr(0, 8));

    // And a session key wrapped by OpenSSL for it becomes a key of the container.
    const Bytes session = Unhex("C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF");
    const Bytes sessionBlob = BlobOf(mass1keytest::OsslSm2Encrypt(exchangeKey.get(), session));
    uint32_t id = 0;
    ASSERT_EQ(
        0u, mgr.ImportSessionKeyECC(app, con, 0x401, reinterpret_cast<const Struct_ECCCIPHERBLOB*>(sessionBlob.data()),
                                    static_cast<unsigned>(sessionBlob.size()), &id));
    ExpectSessionKey(con, id, session);

    // The answer claims 16 plain bytes but carries two. The decrypt must fail as malformed and
    // leave the output empty.
    card.faults.answerFor[0x7D] = Unhex(
        "00000010"
        "AABB");
    Bytes none;
    EXPECT_EQ(
        mass2test::kMalformed,
        mgr.ECCDecrypt(app, con, reinterpret_cast<const Struct_ECCCIPHERBLOB*>(forCard.data()), forCard.size(), none));
    EXPECT_TRUE(none.empty());
}

TEST_F(Mass2EccContainer, SessionKeysExportedUnderAHostKey) {
    mass1emu::Sm2Key host, other;
    ASSERT_TRUE(mass1emu::Sm2Generate(host));
    ASSERT_TRUE(mass1emu::Sm2Generate(other));
    // Builds a public-key blob for a locally generated key, with 256 bits and right-aligned
    // coordinates, as the card expects.
    auto blobOf = [](const mass1emu::Sm2Key& k) {
        Struct_ECCPUBLICKEYBLOB b;
        std::memset(&b, 0, sizeof(b));
        b.BitLen = 256;
        std::copy(k.x.begin(), k.x.end(), b.XCoordinate + 32);
        std::copy(k.y.begin(), k.y.end(), b.YCoordinate + 32);
        return b;
    };
    const Struct_ECCPUBLICKEYBLOB hostPub = blobOf(host), otherPub = blobOf(other);
    uint32_t id = 0;
    // The 0x99 prefix checks that the exported image is appended after existing bytes.
    Bytes image{0x99};
    ASSERT_EQ(0u, mgr.ECCExportSessionKey(app, con, &hostPub, 0x401, &id, image));
    // Lc 0x4C = 76 = 2 + 2 + 4 + 32 + 32 + 4: identifiers, bit length, the host point and the
    // algorithm 0x401, then an expected length of 0000.
    EXPECT_EQ(
        "8078000000004C"
        "0101"
        "0001"
        "00000100" +
            Hex(host.x) + Hex(host.y) +
            "00000401"
            "0000",
        Sent()[0]);
    // One prefix byte plus a 164-byte blob image plus the 16-byte cipher of the session key.
    ASSERT_EQ(1u + 164u + 16u, image.size());
    Pkey hostKey = mass1keytest::Sm2FromPoint(host.x, host.y, host.d);
    const Bytes key = mass1keytest::OsslSm2Decrypt(hostKey.get(), RawOf(Bytes(image.begin() + 1, image.end())));
    ASSERT_EQ(16u, key.size());
    ExpectSessionKey(con, id, key);

    Bytes again;
    // The Ex form wraps an existing session key, found by its identifier, for another public key.
    // Decrypting it must give the same 16 bytes.
    ASSERT_EQ(0u, mgr.ECCExportSessionKeyEx(app, con, &otherPub, id, again));
    ASSERT_EQ(164u + 16u, again.size());
    Pkey otherKey = mass1keytest::Sm2FromPoint(other.x, other.y, other.d);
    EXPECT_EQ(Hex(key), Hex(mass1keytest::OsslSm2Decrypt(otherKey.get(), RawOf(again))));

    // The identifier must follow the record; a key identifier beyond 16 bits is not sent.
    Sent();
    // Cuts the answer to 121 bytes, the full record of 4 + 64 + 32 + 4 + 16 plus one byte. The key
    // identifier after the record is then incomplete, so the call fails and `kept` keeps 0x55.
    card.faults.truncateTo[0x78] = 4 + 64 + 32 + 4 + 16 + 1;
    uint32_t kept = 0x55;
    Bytes none;
    EXPECT_EQ(mass2test::kMalformed, mgr.ECCExportSessionKey(app, con, &hostPub, 0x401, &kept, none));
    EXPECT_EQ(0x55u, kept);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR),
              mgr.ECCExportSessionKeyEx(app, con, &otherPub, 0x10000 | id, none));
    // A record without cipher bytes is a 164-byte image.
    card.faults.answerFor[0x80] = Unhex("00000100" + Hex(other.x) + Hex(other.y) + std::string(64, 'A') + "00000000");
    ASSERT_EQ(0u, mgr.ECCExportSessionKeyEx(app, con, &otherPub, id, none));
    EXPECT_EQ(164u, none.size());
}

TEST_F(Mass2EccContainer, TwoContainersAgreeOnAKey) {
    Struct_ECCPUBLICKEYBLOB responder;
    const uint16_t other = NewContainer("peer", responder);
    // The two identifiers are 18 and 17 bytes long. The 18 appears as 00000012 in the first
    // command.
    const Bytes idA = Unhex("414C494345313233405941484F4F2E434F4D"), idB = Unhex("42494C4C343536405941484F4F2E434F4D");

    Struct_ECCPUBLICKEYBLOB tempA, tempB;
    std::memset(&tempA, 0xEE, sizeof(tempA));
    std::memset(&tempB, 0xEE, sizeof(tempB));
    uint32_t handle = 0, keyA = 0, keyB = 0;
    ASSERT_EQ(0u, mgr.GenerateAgreementDataWithECC(app, con, 0x401, idA.data(), static_cast<unsigned>(idA.size()),
                                                   &tempA, &handle));
    EXPECT_EQ(256u, +tempA.BitLen);
    EXPECT_EQ(Hex(Bytes(32, 0)), Hex(Bytes(tempA.XCoordinate, tempA.XCoordinate + 32)));
    // The second container answers as responder. It takes the sponsor's public key (`signing`) and
    // temporary key, and returns its own temporary key and a key identifier in one call.
    ASSERT_EQ(0u, mgr.GenerateAgreementDataAndKeyWithECC(app, other, 0x401, &signing, &tempA, idA.data(),
                                                         static_cast<unsigned>(idA.size()), idB.data(),
                                                         static_cast<unsigned>(idB.size()), &tempB, &keyB));
    ASSERT_EQ(0u, mgr.GenerateAgreementKeyWithECC(app, con, handle, &responder, &tempB, idB.data(),
                                                  static_cast<unsigned>(idB.size()), &keyA));
    auto sent = Sent();
    ASSERT_EQ(3u, sent.size());
    // Lc 0x1E = 30 = 2 + 2 + 4 + 4 + 18: identifiers, algorithm, identifier length and idA, then
    // expected length 0000.
    EXPECT_EQ(
        "8082000000001E"
        "0101"
        "0001"
        "00000401"
        "00000012" +
            Hex(idA) + "0000",
        sent[0]);
    // The final key command ends with an expected length of 0004, where the others end with 0000.
    EXPECT_EQ("0004", sent[2].substr(sent[2].size() - 4));
    // The identifiers differ because each lives in its own container. Only the key values must
    // match, which the encryption below checks.
    EXPECT_NE(keyA, keyB);

    // The same block under both keys gives the same ciphertext.
    Struct_BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof(param));
    const Bytes block = Unhex("000102030405060708090A0B0C0D0E0F");
    Bytes underA, underB;
    ASSERT_EQ(0u, mgr.EncryptInit(app, con, keyA, 0x401, param));
    ASSERT_EQ(0u, mgr.Encrypt(app, con, keyA, block.data(), 16, underA));
    ASSERT_EQ(0u, mgr.EncryptInit(app, other, keyB, 0x401, param));
    ASSERT_EQ(0u, mgr.Encrypt(app, other, keyB, block.data(), 16, underB));
    EXPECT_EQ(Hex(underA), Hex(underB));
    EXPECT_NE(Hex(block), Hex(underA));
    // The handle is used up.
    uint32_t again = 0;
    // A second use of the same handle must fail.
    EXPECT_NE(0u, mgr.GenerateAgreementKeyWithECC(app, con, handle, &responder, &tempB, idB.data(),
                                                  static_cast<unsigned>(idB.size()), &again));
}

TEST_F(Mass2EccContainer, AgreementAnswersAndArguments) {
    Struct_ECCPUBLICKEYBLOB temp;
    std::memset(&temp, 0x3C, sizeof(temp));
    uint32_t handle = 0x77, keyId = 0x77;
    const Bytes id(16, 0x31);
    struct Case {
        const char* what;
        const char* answer;
    } cases[] = {{"no handle",
                  "00000100"
                  "1111111111111111111111111111111111111111111111111111111111111111"
                  "2222222222222222222222222222222222222222222222222222222222222222"},
                 {"bit length beyond the field", "00000208"}};
    for (const Case& c : cases) {
        card.faults.answerFor[0x82] = Unhex(c.answer);
        EXPECT_EQ(mass2test::kMalformed,
                  mgr.GenerateAgreementDataWithECC(app, con, 0x401, id.data(), 16, &temp, &handle))
            << c.what;
        // The unary plus turns the field into a plain integer for the comparison. The 0x3C fill
        // and the handle 0x77 must both survive a refused answer.
        EXPECT_EQ(0x3C3C3C3Cu, +temp.BitLen) << c.what;
        EXPECT_EQ(0x77u, handle) << c.what;
    }
    // Three bytes cannot hold the 4-byte key identifier, so keyId must stay 0x77.
    card.faults.answerFor[0x86] = Unhex("000011");
    EXPECT_EQ(mass2test::kMalformed,
              mgr.GenerateAgreementKeyWithECC(app, con, 1, &signing, &signing, id.data(), 16, &keyId));
    EXPECT_EQ(0x77u, keyId);
    Sent();
    // Each call runs while the array is initialised, before the Sent() check at the end, so that
    // check proves that no argument error reached the card.
    struct Null {
        const char* what;
        uint32_t rc;
    } nulls[] = {
        {"data: no key out", mgr.GenerateAgreementDataWithECC(app, con, 0x401, id.data(), 16, nullptr, &handle)},
        {"data: no id", mgr.GenerateAgreementDataWithECC(app, con, 0x401, nullptr, 16, &temp, &handle)},
        {"data and key: no sponsor key",
         mgr.GenerateAgreementDataAndKeyWithECC(app, con, 0x401, nullptr, &signing, id.data(), 16, id.data(), 16, &temp,
                                                &keyId)},
        {"key: no peer temporary key",
         mgr.GenerateAgreementKeyWithECC(app, con, 1, &signing, nullptr, id.data(), 16, &keyId)},
    };
    for (const Null& n : nulls) EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), n.rc) << n.what;
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
