// SM2 on an emulated Mass1 key: signatures OpenSSL verifies (default identifier), ciphertext
// both ways between the key and OpenSSL, the key exchange, the enveloped key pair, and the
// command bytes and answer checks.
#include <gtest/gtest.h>

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/Mass1SymmWithKey.h"
#include "util/ErrorCodes.h"

using namespace mass1keytest;

namespace {

constexpr uint16_t kSponsorFile = 0x1101;
constexpr uint16_t kResponderFile = 0x1102;
constexpr uint16_t kPubFile = 0x1103;

// Hash passes these 16 bytes as the signer's identifier, while OsslSm2Verify gets no identifier,
// so the two sides agree only if this is the identifier OpenSSL assumes by default.
const Bytes kId(kDefaultId, kDefaultId + 16);

// Every call goes through ctx, the emulated Mass1 context from KeyFixture; ctx.Sent() returns the
// commands logged since the last call, so tests call it once to clear the log before the step they
// count.
class Mass1Sm2 : public KeyFixture {
protected:
    // Uses EXPECT rather than ASSERT, so a failed generation is recorded but the test goes on with
    // a zeroed blob.
    Struct_ECCPUBLICKEYBLOB Generate(uint16_t fid) {
        Struct_ECCPUBLICKEYBLOB pub{};
        EXPECT_EQ(0u, CApduMgrMass1ECC::GenerateKeyPair(&ctx, fid, 256, &pub));
        return pub;
    }
    // e = SM3(Z || M) with Z from the key.
    Bytes Hash(const Struct_ECCPUBLICKEYBLOB& pub, const Bytes& msg) {
        // The key computes Z from the public point and identifier; it must be 32 bytes, the SM3
        // size. The message is appended here and hashed locally, giving the 32-byte e that
        // ECC_Sign and ECC_Verify take.
        Bytes z;
        EXPECT_EQ(0u, CApduMgrMass1ECC::PreProcessing1(&ctx, &pub, kId.data(), 16, z));
        EXPECT_EQ(32u, z.size());
        z.insert(z.end(), msg.begin(), msg.end());
        return Sm3(z);
    }
    // Blob coordinates are 64-byte fields with the 32-byte value right-aligned, as the copies to
    // offset 32 elsewhere in this file also show; Right takes that lower half.
    static Bytes X(const Struct_ECCPUBLICKEYBLOB& p) { return Right(p.XCoordinate, 64, 32); }
    static Bytes Y(const Struct_ECCPUBLICKEYBLOB& p) { return Right(p.YCoordinate, 64, 32); }
};

const Bytes kMsg = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'd', 'i', 'g', 'e', 's', 't'};

TEST_F(Mass1Sm2, KeyFileSignatureVerifiesWithOpenSsl) {
    Struct_ECCPUBLICKEYBLOB pub = Generate(kSponsorFile);
    EXPECT_EQ(256u, pub.BitLen);
    Struct_ECCPUBLICKEYBLOB again{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ExportPub(&ctx, kSponsorFile, 256, &again));
    // The blobs are compared as raw bytes, so the zero upper halves and BitLen must match as well
    // as the coordinates.
    EXPECT_EQ(0, std::memcmp(&pub, &again, sizeof(pub)));

    // OpenSSL rebuilds Z and e from kMsg by itself, so a passing verification shows the key's Z
    // agrees with OpenSSL's.
    Bytes e = Hash(pub, kMsg);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Sign(&ctx, kSponsorFile, e.data(), 32, &sig));
    Pkey key = Sm2FromBlob(pub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslSm2Verify(key.get(), kMsg, sig));
    Bytes other = kMsg;
    other[0] ^= 1;
    EXPECT_FALSE(OsslSm2Verify(key.get(), other, sig));
    // The key verifies its own signature and refuses a changed hash.
    EXPECT_EQ(0u, CApduMgrMass1ECC::ECC_Verify(&ctx, kSponsorFile, e.data(), 32, &sig));
    // Flipping one bit of the hash after signing must turn the key's own verdict into SAR_FAIL.
    e[5] ^= 0x40;
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1ECC::ECC_Verify(&ctx, kSponsorFile, e.data(), 32, &sig));
}

TEST_F(Mass1Sm2, OpenSslKeyImportedIntoFilesSignsAndVerifies) {
    mass1emu::Sm2Key k;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    Struct_ECCPRIVATEKEYBLOB prv{};
    prv.BitLen = 256;
    // The scalar goes into the lower 32 bytes; the upper half stays zero from
    // value-initialization.
    std::copy(k.d.begin(), k.d.end(), prv.PrivateKey + 32);
    Struct_ECCPUBLICKEYBLOB pub{};
    pub.BitLen = 256;
    std::copy(k.x.begin(), k.x.end(), pub.XCoordinate + 32);
    std::copy(k.y.begin(), k.y.end(), pub.YCoordinate + 32);
    // The private key goes into kResponderFile and the public key into a separate file, so signing
    // and verifying below use different files.
    ASSERT_EQ(0u, CApduMgrMass1ECC::ImportPrv(&ctx, kResponderFile, &prv));
    ASSERT_EQ(0u, CApduMgrMass1ECC::ImportPub(&ctx, kPubFile, &pub));
    Bytes e = Hash(pub, kMsg);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Sign(&ctx, kResponderFile, e.data(), 32, &sig));
    Pkey key = Sm2FromPoint(k.x, k.y);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslSm2Verify(key.get(), kMsg, sig));
    // Verification uses kPubFile, which holds only the imported public key.
    EXPECT_EQ(0u, CApduMgrMass1ECC::ECC_Verify(&ctx, kPubFile, e.data(), 32, &sig));
    Struct_ECCPUBLICKEYBLOB fromFile{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ExportPub(&ctx, kPubFile, 256, &fromFile));
    // Reading kPubFile back must give exactly the blob imported.
    EXPECT_EQ(0, std::memcmp(&pub, &fromFile, sizeof(pub)));
}

TEST_F(Mass1Sm2, WhatOpenSslEnciphersTheKeyDeciphers) {
    Struct_ECCPUBLICKEYBLOB pub = Generate(kSponsorFile);
    Pkey key = Sm2FromBlob(pub);
    ASSERT_TRUE(key);
    // 17 bytes, so C2 is 17 bytes and the raw ciphertext 96 + 17 = 113.
    const Bytes plain = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', ' ', '0', '1', '2', '3', '4'};
    Bytes raw = OsslSm2Encrypt(key.get(), plain);
    ASSERT_EQ(96 + plain.size(), raw.size());
    // CipherRoom provides an ECCCIPHERBLOB with room for a C2 of the given length;
    // ConvertBufToCipher then splits OpenSSL's raw buffer into the blob's fields for 256 bits.
    CipherRoom room(plain.size());
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, room.get()));
    // A size query decrypts on the key as well, then reports the length.
    ULONG len = 0;
    ctx.Sent();
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Decrypt(&ctx, kSponsorFile, room.get(), nullptr, &len));
    EXPECT_EQ(plain.size(), len);
    auto sent = ctx.Sent();
    ASSERT_EQ(1u, sent.size());
    // The one command carries OpenSSL's raw ciphertext unchanged after A09C, the file 1101 and the
    // length 0x71 = 113 = 96 + 17.
    EXPECT_EQ("A09C110171" + EmuMass1Context::Hex(raw), sent[0]);
    Bytes out(plain.size());
    // With room for 3 bytes the call returns SAR_BUFFER_TOO_SMALL but still sets len to the 17
    // needed.
    len = 3;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, CApduMgrMass1ECC::ECC_Decrypt(&ctx, kSponsorFile, room.get(), out.data(), &len));
    EXPECT_EQ(plain.size(), len);
    len = static_cast<ULONG>(out.size());
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Decrypt(&ctx, kSponsorFile, room.get(), out.data(), &len));
    EXPECT_EQ(plain, out);
}

TEST_F(Mass1Sm2, WhatTheKeyEnciphersOpenSslDeciphers) {
    Struct_ECCPUBLICKEYBLOB pub{};
    // File 0 names a pair whose private key ExportPrv can read back; for kSponsorFile ExportPrv is
    // refused, as CommandBytesAndArgumentChecks shows.
    ASSERT_EQ(0u, CApduMgrMass1ECC::GenerateKeyPair(&ctx, 0, 256, &pub));
    Struct_ECCPRIVATEKEYBLOB prv{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ExportPrv(&ctx, 0, 256, &prv));
    const Bytes plain(16, 0x3C);
    CipherRoom room(plain.size());
    ctx.Sent();
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Encrypt(&ctx, 0, plain.data(), 16, room.get()));
    auto sent = ctx.Sent();
    ASSERT_EQ(1u, sent.size());
    // The header carries file 0000 and length 0x10, the 16 plaintext bytes.
    EXPECT_EQ("A01C000010" + EmuMass1Context::Hex(plain), sent[0]);
    EXPECT_EQ(16u, room.get()->CipherLen);
    Bytes raw(96 + 16);
    // ConvertCipherToBuf returns the raw length, 96 + 16 = 112.
    ASSERT_EQ(112, CUtilEcc::ConvertCipherToBuf(room.get(), 256, raw.data(), static_cast<ULONG>(raw.size())));
    // OpenSSL gets both the public point and the exported scalar, so it can decrypt what the key
    // produced.
    Pkey key = Sm2FromPoint(X(pub), Y(pub), Right(prv.PrivateKey, 64, 32));
    ASSERT_TRUE(key);
    EXPECT_EQ(plain, OsslSm2Decrypt(key.get(), raw));
}

// Answers are checked against what the command must return before anything is copied: a
// ciphertext longer than 96 + the plaintext would run past the room given for C2.
TEST_F(Mass1Sm2, AnswersOfTheWrongLengthAreRefused) {
    const Bytes plain(16, 0x01);
    // Appends the 9000 success status, so only the length or content of the answer is wrong.
    auto withOk = [](Bytes b) {
        b.push_back(0x90);
        b.push_back(0x00);
        return b;
    };
    // ScriptedAnswers counts commands from 1 across every call made through it. Encrypt, decrypt,
    // public-key export and sign each send one command here, so they are answers 1 to 4.
    ScriptedAnswers script(ctx);
    // 113 bytes, one more than the 96 + 16 that a 16-byte plaintext yields.
    script.Replace(1, withOk(Bytes(96 + 17, 0xAB)));
    CipherRoom room(16);
    // The 0xCD fill shows that nothing of the refused answer was copied into the room.
    std::memset(room.bytes.data(), 0xCD, room.bytes.size());
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1ECC::ECC_Encrypt(&script, 0, plain.data(), 16, room.get()));
    for (unsigned char b : room.bytes) ASSERT_EQ(0xCD, b);

    // A plaintext answer longer than CipherLen.
    CipherRoom c(16);
    // The blob says 16 bytes of C2, but the scripted plaintext answer is 17.
    c.get()->CipherLen = 16;
    Bytes out(64);
    ULONG len = static_cast<ULONG>(out.size());
    script.Replace(2, withOk(Bytes(17, 0x11)));
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1ECC::ECC_Decrypt(&script, 0, c.get(), out.data(), &len));
    // A public key answer with a wrong item header.
    Bytes answer{0x58, 0x21};
    answer.resize(34, 0x01);
    answer.push_back(0x59);
    answer.push_back(0x20);
    answer.resize(68, 0x02);
    script.Replace(3, withOk(answer));
    Struct_ECCPUBLICKEYBLOB pub{};
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1ECC::ECC_ExportPub(&script, kSponsorFile, &pub));
    // A signature answer one byte short.
    script.Replace(4, withOk(Bytes(63, 0x05)));
    Struct_ECCSIGNATUREBLOB sig{};
    Bytes e(32, 0x09);
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1ECC::ECC_Sign(&script, 0, e.data(), 32, &sig));
}

TEST_F(Mass1Sm2, KeyExchangeAgreesOnBothSides) {
    Struct_ECCPUBLICKEYBLOB pa = Generate(kSponsorFile), pb = Generate(kResponderFile);
    // Ephemeral pairs of both sides, made by OpenSSL.
    auto eph = [](Struct_ECCPUBLICKEYBLOB& pub, Struct_ECCPRIVATEKEYBLOB& prv) {
        mass1emu::Sm2Key k;
        ASSERT_TRUE(mass1emu::Sm2Generate(k));
        pub = Struct_ECCPUBLICKEYBLOB();
        prv = Struct_ECCPRIVATEKEYBLOB();
        pub.BitLen = prv.BitLen = 256;
        std::copy(k.x.begin(), k.x.end(), pub.XCoordinate + 32);
        std::copy(k.y.begin(), k.y.end(), pub.YCoordinate + 32);
        std::copy(k.d.begin(), k.d.end(), prv.PrivateKey + 32);
    };
    // ra and rb are the ephemeral public points, rA and rB the matching private scalars.
    Struct_ECCPUBLICKEYBLOB ra, rb;
    Struct_ECCPRIVATEKEYBLOB rA, rB;
    eph(ra, rA);
    eph(rb, rB);
    // The responder's identifier is 9 bytes, so identifiers other than 16 bytes are covered too.
    const Bytes idA = kId, idB = {'r', 'e', 's', 'p', 'o', 'n', 'd', 'e', 'r'};
    ctx.Sent();
    Bytes ka, kb;
    // Role 1 is the sponsor; its own static and ephemeral keys and identifier come first, then the
    // peer's public key, ephemeral point and identifier.
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_KeyExchange(&ctx, 1, kSponsorFile, &pa, &ra, &rA, idA.data(), 16, &pb, &rb,
                                                    idB.data(), static_cast<ULONG>(idB.size()), ka));
    auto sent = ctx.Sent();
    ASSERT_EQ(14u, sent.size());
    // For each side there are two point loads of 0x22 = 34 bytes (item header 58 20 or 59 20 plus
    // 32 bytes), then the identifier, 0x10 for A and 0x09 for B; A01E then carries steps 1 to 8.
    const char* heads[] = {"A0948100225820", "A0948200225920", "A00D000010", "A0948100225820", "A0948200225920",
                           "A00D000009",     "A01E010040",     "A01E020020", "A01E030040",     "A01E040040",
                           "A01E050040",     "A01E060020",     "A01E070020", "A01E080102"};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(0u, sent[i].rfind(heads[i], 0)) << i << " " << sent[i];
    // The last step carries only 1101, the sponsor's key file.
    EXPECT_EQ("A01E0801021101", sent[13]);
    // The responder passes its own keys first and the sponsor's second, with role 0.
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_KeyExchange(&ctx, 0, kResponderFile, &pb, &rb, &rB, idB.data(),
                                                    static_cast<ULONG>(idB.size()), &pa, &ra, idA.data(), 16, kb));
    ASSERT_EQ(16u, ka.size());
    EXPECT_EQ(ka, kb);
    // Both claiming to be the sponsor put the Z values in different orders: no agreement.
    Bytes wrong;
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_KeyExchange(&ctx, 1, kResponderFile, &pb, &rb, &rB, idB.data(),
                                                    static_cast<ULONG>(idB.size()), &pa, &ra, idA.data(), 16, wrong));
    EXPECT_NE(ka, wrong);

    // Only an agreed key of 16 bytes is a result: a bare 9000 or a longer answer is refused.
    for (size_t n : {0, 15, 17}) {
        ScriptedAnswers script14(ctx);
        Bytes answer(n, 0x5A);
        answer.push_back(0x90);
        answer.push_back(0x00);
        script14.Replace(14, answer);
        Bytes agreed{0x01};
        EXPECT_EQ(SAR_FAIL,
                  CApduMgrMass1ECC::ECC_KeyExchange(&script14, 1, kSponsorFile, &pa, &ra, &rA, idA.data(), 16, &pb, &rb,
                                                    idB.data(), static_cast<ULONG>(idB.size()), agreed))
            << n;
        EXPECT_EQ(Bytes{0x01}, agreed) << n;
    }

    // A failing step 5 ends the exchange before step 6.
    ScriptedAnswers script(ctx);
    // Command 11 is step 5, A01E05; the 6A80 status must stop the exchange, so exactly 11 commands
    // are counted and the result stays empty.
    script.Replace(11, {0x6A, 0x80});
    Bytes none;
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1ECC::ECC_KeyExchange(&script, 1, kSponsorFile, &pa, &ra, &rA, idA.data(), 16, &pb,
                                                          &rb, idB.data(), static_cast<ULONG>(idB.size()), none));
    EXPECT_EQ(11, script.Count());
    EXPECT_TRUE(none.empty());
}

class Mass1Sm2Envelope : public Mass1Sm2 {
protected:
    // An enveloped key pair for the key of file `fid`: the session key SM2-enciphered to it, the
    // new private key enciphered under the session key with `algId`.
    void Build(uint16_t fid, ULONG algId, const Bytes& session, const Bytes& encryptedD) {
        Struct_ECCPUBLICKEYBLOB pub{};
        ASSERT_EQ(0u, CApduMgrMass1ECC::ExportPub(&ctx, fid, 256, &pub));
        Pkey key = Sm2FromBlob(pub);
        ASSERT_TRUE(key);
        Bytes raw = OsslSm2Encrypt(key.get(), session);
        ASSERT_EQ(96 + session.size(), raw.size());
        // The extra session.size() bytes extend the blob's trailing cipher so a C2 of that length
        // fits. Each Build reallocates storage, so env must be reset from it here.
        storage.assign(sizeof(SKF_ENVELOPEDKEYBLOB) + session.size(), 0);
        env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(storage.data());
        env->Version = 1;
        env->ulSymmAlgID = algId;
        env->ulBits = 256;
        // The enciphered private key is right-aligned at offset 32, like the scalars elsewhere.
        std::copy(encryptedD.begin(), encryptedD.end(), env->cbEncryptedPriKey + 32);
        ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, &env->ECCCipherBlob));
    }
    std::vector<unsigned char> storage;
    SKF_ENVELOPEDKEYBLOB* env = nullptr;
};

TEST_F(Mass1Sm2Envelope, EnvelopedKeyPairOpens) {
    Generate(kSponsorFile);
    const Bytes session(16, 0x6B);
    mass1emu::Sm2Key inner;
    ASSERT_TRUE(mass1emu::Sm2Generate(inner));
    Bytes encD;
    // SM4 in ECB mode over the 32-byte scalar under the session key gives 32 bytes, two blocks.
    ASSERT_TRUE(mass1emu::Sm4Ecb(session, inner.d, true, encD));  // SM4 by OpenSSL
    // The algorithm identifier used with the SM4 ciphertext; the SM1 case below uses 0x00000101.
    Build(kSponsorFile, 0x00000401, session, encD);
    Struct_ECCPRIVATEKEYBLOB prv{};
    ctx.Sent();
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, kSponsorFile, env, &prv));
    EXPECT_EQ(256u, prv.BitLen);
    EXPECT_EQ(inner.d, Right(prv.PrivateKey, 64, 32));
    // The upper 32 bytes of the returned private key field must be zero.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(0, prv.PrivateKey[i]);
    auto sent = ctx.Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0u, sent[0].rfind("A09A110170", 0));  // 96 + 16 bytes of ciphertext
    // The second command sends the 0x20 = 32 enciphered bytes unchanged.
    EXPECT_EQ("A0880F0020" + EmuMass1Context::Hex(encD), sent[1]);

    // SM1 has no public definition: the key enciphers the private key itself, then opens it.
    Bytes encSm1;
    // The scalar is enciphered in two 16-byte halves on the key itself, with 8 as the argument
    // SymmWithKeyMass1 takes for this cipher.
    for (int half = 0; half < 2; ++half) {
        Bytes part(inner.d.begin() + 16 * half, inner.d.begin() + 16 * half + 16);
        ASSERT_EQ(0u, SymmWithKeyMass1(&ctx, 8, session, part, encSm1));
    }
    Build(kSponsorFile, 0x00000101, session, encSm1);
    // The record is cleared so the check below cannot pass on the previous result.
    prv = Struct_ECCPRIVATEKEYBLOB();
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, kSponsorFile, env, &prv));
    EXPECT_EQ(inner.d, Right(prv.PrivateKey, 64, 32));
}

TEST_F(Mass1Sm2Envelope, RefusalsOfTheEnvelope) {
    Generate(kSponsorFile);
    const Bytes session(16, 0x21);
    // 0x00000102 is an identifier the call does not support; the 32 bytes of 0x44 are never used.
    Build(kSponsorFile, 0x00000102, session, Bytes(32, 0x44));
    Struct_ECCPRIVATEKEYBLOB prv{};
    ctx.Sent();
    // An unknown algorithm is found after the session-key command.
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, kSponsorFile, env, &prv));
    // The session-key command has already been sent when the algorithm is refused.
    EXPECT_EQ(1u, ctx.Sent().size());
    // More bits than the record holds: refused before anything is sent.
    env->ulSymmAlgID = 0x00000401;
    // 520 bits is more than the 64-byte private key field holds, 512 bits.
    env->ulBits = 520;
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, kSponsorFile, env, &prv));
    env->ulBits = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, kSponsorFile, env, &prv));
    env->ulBits = 256;
    // A CipherLen of 155 is refused as well; none of these three calls sends a command.
    env->ECCCipherBlob.CipherLen = 155;
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, kSponsorFile, env, &prv));
    EXPECT_TRUE(ctx.Sent().empty());
    // An answer of any length but the enciphered key's leaves the record alone: a bare 9000 is
    // no key of zeros.
    env->ECCCipherBlob.CipherLen = 16;
    // Answers to command 2, the private-key decipher, of one byte too many, one too few and none.
    for (size_t n : {33, 31, 0}) {
        ScriptedAnswers script(ctx);
        Bytes answer(n, 0x77);
        answer.push_back(0x90);
        answer.push_back(0x00);
        script.Replace(2, answer);
        EXPECT_EQ(SAR_FAIL, CApduMgrMass1ECC::ECC_DigitalReEnvelope(&script, kSponsorFile, env, &prv)) << n;
        for (BYTE b : prv.PrivateKey) ASSERT_EQ(0, b) << n;
        EXPECT_EQ(0u, prv.BitLen) << n;
    }
}

TEST_F(Mass1Sm2, CommandBytesAndArgumentChecks) {
    Generate(kSponsorFile);
    ctx.Sent();
    Bytes e(32, 0x5E);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Sign(&ctx, kSponsorFile, e.data(), 32, &sig));
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Verify(&ctx, kSponsorFile, e.data(), 32, &sig));
    auto sent = ctx.Sent();
    ASSERT_EQ(2u, sent.size());
    // The signing command carries file 1101 and the 0x20 = 32 bytes of e.
    EXPECT_EQ("A098110120" + EmuMass1Context::Hex(e), sent[0]);
    // The verify command carries 0x60 = 96 bytes: e, r and s at 32 each.
    EXPECT_EQ("A018110160" + EmuMass1Context::Hex(e) + EmuMass1Context::Hex(Right(sig.r, 64, 32)) +
                  EmuMass1Context::Hex(Right(sig.s, 64, 32)),
              sent[1]);
    // A 20-byte hash is refused before anything is sent.
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_Sign(&ctx, kSponsorFile, e.data(), 20, &sig));
    CipherRoom room(129);
    Bytes big(129, 1);
    // Plaintexts of 129 bytes and of 0 bytes are both refused.
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_Encrypt(&ctx, 0, big.data(), 129, room.get()));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_Encrypt(&ctx, 0, big.data(), 0, room.get()));
    Struct_ECCPRIVATEKEYBLOB prv{};
    // The private key of a key file cannot be exported.
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1ECC::ExportPrv(&ctx, kSponsorFile, 256, &prv));
    room.get()->CipherLen = 155;
    ULONG len = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_Decrypt(&ctx, 0, room.get(), nullptr, &len));
    // None of the refused calls above sent a command.
    EXPECT_TRUE(ctx.Sent().empty());

    // A failing x write ends the public-key import before y.
    Struct_ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ExportPub(&ctx, kSponsorFile, 256, &pub));
    ctx.Sent();
    // The fault forces status 6A84 on the 0x94 point-load command seen above as A094; the call
    // reports it as SAR_NO_ROOM after only the x write.
    ctx.card.AddFault({0x94, mass1emu::Fault::ForceSw, 0x6A84, 0, 1});
    EXPECT_EQ(SAR_NO_ROOM, CApduMgrMass1ECC::ECC_TMP_ImportPub(&ctx, &pub));
    EXPECT_EQ(1u, ctx.Sent().size());
}

// Generation into a key file checks the size, the file and the user's right before the old key
// file is deleted; imports check the size. The stored key signs afterwards.
TEST_F(Mass1Sm2, RefusalsBeforeTheOldKeyGoes) {
    Struct_ECCPUBLICKEYBLOB stored = Generate(kSponsorFile);
    ctx.Sent();
    Struct_ECCPUBLICKEYBLOB pub{};
    Struct_ECCPRIVATEKEYBLOB prv{};
    // 192 bits is not a supported size for either import.
    prv.BitLen = 192;
    pub.BitLen = 192;
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1ECC::ECC_GenerateKeyPair(&ctx, kSponsorFile, 512, &pub));
    // ECC_GenerateKeyPair refuses file 0, which GenerateKeyPair accepts.
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1ECC::ECC_GenerateKeyPair(&ctx, 0, 256, &pub));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1ECC::ImportPrv(&ctx, kSponsorFile, &prv));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1ECC::ImportPub(&ctx, kPubFile, &pub));
    // All four refusals came before any command was sent, so the stored key is untouched.
    EXPECT_TRUE(ctx.Sent().empty());
    // After selecting 3F00 and then DF 0100 the user right is no longer held, as the next result
    // shows.
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(&ctx, 0x0100));
    ctx.Sent();
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1ECC::GenerateKeyPair(&ctx, kSponsorFile, 256, &pub));
    // Only reads beginning 00B08 are sent to check the right, so no delete reaches the old key
    // file.
    for (const auto& apdu : ctx.Sent()) EXPECT_EQ(0u, apdu.rfind("00B08", 0)) << apdu;  // the right's probe only

    // Once the user PIN is verified, the key generated at the start still signs and OpenSSL
    // accepts the result.
    ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(&ctx, 1, kUser, 8));
    Bytes e = Hash(stored, kMsg);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, CApduMgrMass1ECC::ECC_Sign(&ctx, kSponsorFile, e.data(), 32, &sig));
    Pkey key = Sm2FromBlob(stored);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslSm2Verify(key.get(), kMsg, sig));
}

TEST_F(Mass1Sm2, PrivateKeyFilesNeedTheUserPin) {
    Generate(kSponsorFile);
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(&ctx, 0x0100));
    Bytes e(32, 0x01);
    Struct_ECCSIGNATUREBLOB sig{};
    // Signing with a private key file is refused without the user PIN.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1ECC::ECC_Sign(&ctx, kSponsorFile, e.data(), 32, &sig));
    // The public key stays readable.
    Struct_ECCPUBLICKEYBLOB pub{};
    EXPECT_EQ(0u, CApduMgrMass1ECC::ExportPub(&ctx, kSponsorFile, 256, &pub));
}

}  // namespace
