// RSA on an emulated Mass1 key: keys made or imported on the key, checked against OpenSSL; the
// command bytes of both sizes; the host-side padding and its checks; envelopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "algrithm/Pkcs1Format.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSASized.h"
#include "tokenh_lib/mass1/Mass1SymmWithKey.h"
#include "util/ErrorCodes.h"

using namespace mass1keytest;
using mass1emu::Fault;

namespace {

// Both are key files in the application's directory, used by the tests below. The private key file
// also answers public operations and ExportPub.
constexpr uint16_t kPrivFile = 0x1102;
constexpr uint16_t kPubFile = 0x1103;

// The command groups of the two key sizes.
const CMass1RsaCommands& Rsa1024() { return *Mass1RsaCommandsFor(1024); }
// Mass1RsaCommandsFor is dereferenced unchecked, so it is asked only for the two sizes it serves.
// Tests use these to call one size's commands directly.
const CMass1RsaCommands& Rsa2048() { return *Mass1RsaCommandsFor(2048); }

// Runs each test at 1024 and at 2048 bits through the size-dispatching CApduMgrMass1RSA calls.
class Mass1Rsa : public KeyFixture, public ::testing::WithParamInterface<ULONG> {
protected:
    ULONG bits() const { return GetParam(); }
    // The modulus length in bytes: 128 for 1024 bits, 256 for 2048.
    size_t k() const { return bits() / 8; }

    // With rc null a failure fails the test here. Otherwise the code is handed back for the caller
    // to check. The signature is cut to the length the call reported.
    Bytes Sign(uint16_t fid, const Bytes& data, ULONG* rc = nullptr) {
        Bytes sig(k());
        ULONG len = static_cast<ULONG>(sig.size());
        ULONG r = CApduMgrMass1RSA::RSA_Sign(&ctx, bits(), fid, data.data(), static_cast<ULONG>(data.size()),
                                             sig.data(), &len);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(0u, r);
        sig.resize(len);
        return sig;
    }
    ULONG Verify(uint16_t fid, const Bytes& data, const Bytes& sig) {
        return CApduMgrMass1RSA::RSA_Verify(&ctx, bits(), fid, data.data(), static_cast<ULONG>(data.size()), sig.data(),
                                            static_cast<ULONG>(sig.size()));
    }
};

INSTANTIATE_TEST_SUITE_P(Sizes, Mass1Rsa, ::testing::Values(1024u, 2048u));

TEST_P(Mass1Rsa, KeyFilePairSignsWhatOpenSslVerifies) {
    Struct_RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, kPrivFile, bits(), &pub));
    // The public blob reports algorithm 0x00010000, the requested bit length and exponent 65537 as
    // four big-endian bytes.
    EXPECT_EQ(0x00010000u, pub.AlgID);
    EXPECT_EQ(bits(), pub.BitLen);
    EXPECT_EQ(0, std::memcmp(pub.PublicExponent, "\x00\x01\x00\x01", 4));
    // The modulus read back from the file is the one generation reported.
    Struct_RSAPUBLICKEYBLOB again{};
    // ExportPub reads the modulus back from the private key file; the whole blob must equal the
    // one generation filled.
    ASSERT_EQ(0u, CApduMgrMass1RSA::ExportPub(&ctx, kPrivFile, bits(), &again));
    EXPECT_EQ(0, std::memcmp(&pub, &again, sizeof(pub)));

    const Bytes msg = {'t', 'a', 'x', ' ', 'r', 'e', 't', 'u', 'r', 'n'};
    Bytes sig = Sign(kPrivFile, Sha256DigestInfo(msg));
    ASSERT_EQ(k(), sig.size());
    Pkey key = RsaFromBlob(pub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslVerifySha256(key.get(), msg, sig));
    EXPECT_EQ(0u, Verify(kPrivFile, Sha256DigestInfo(msg), sig));
    Bytes other = Sha256DigestInfo(msg);
    // Flipping the last bit of the DigestInfo must make the otherwise valid signature fail.
    other.back() ^= 1;
    EXPECT_EQ(SAR_FAIL, Verify(kPrivFile, other, sig));
    // The recovered block is compared whole: the key's own private operation on the type 1 block
    // with one byte changed (the first, a middle, the last) gives a signature that fails.
    Bytes block(k());
    const Bytes info = Sha256DigestInfo(msg);
    // Pad type 1 builds the k-byte block 00 01 FF..FF 00 DigestInfo that a valid signature
    // recovers to.
    ASSERT_EQ(pkcs1::PadResult::kOk, pkcs1::Pad(1, info.data(), info.size(), block.data(), k()));
    for (size_t at : {size_t(0), k() / 2, k() - 1}) {
        Bytes changed = block, forged(k());
        changed[at] ^= 0x01;
        ULONG len = static_cast<ULONG>(forged.size());
        // RSA_Decrypt is the card's raw private operation. Applied to the changed block it gives a
        // value whose public operation recovers exactly that block, and Verify must reject it. At
        // byte 0 the leading 00 becomes 01.
        ASSERT_EQ(0u, CApduMgrMass1RSA::RSA_Decrypt(&ctx, bits(), kPrivFile, changed.data(), static_cast<ULONG>(k()),
                                                    forged.data(), &len));
        forged.resize(len);
        EXPECT_EQ(SAR_FAIL, Verify(kPrivFile, info, forged)) << "block byte " << at;
    }
}

TEST_P(Mass1Rsa, WhatOpenSslEnciphersTheKeyDeciphers) {
    Struct_RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, kPrivFile, bits(), &pub));
    Pkey key = RsaFromBlob(pub);
    ASSERT_TRUE(key);
    const Bytes secret = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
    // OpenSSL pads with type 2. The card returns the whole k-byte block, and the padding is
    // removed on the host by Type2Unpad.
    Bytes ct = OsslRsaEncrypt(key.get(), secret);
    ASSERT_EQ(k(), ct.size());
    Bytes block(k());
    ULONG len = static_cast<ULONG>(block.size());
    ASSERT_EQ(0u, CApduMgrMass1RSA::RSA_Decrypt(&ctx, bits(), kPrivFile, ct.data(), static_cast<ULONG>(ct.size()),
                                                block.data(), &len));
    ASSERT_EQ(k(), len);
    Bytes plain(k());
    size_t n = 0;
    ASSERT_TRUE(pkcs1::Type2Unpad(block.data(), len, plain.data(), plain.size(), &n));
    ASSERT_EQ(secret.size(), n);
    plain.resize(n);
    EXPECT_EQ(secret, plain);
}

TEST_P(Mass1Rsa, ImportedOpenSslKeysWorkInFilesAndInTheSlot) {
    Struct_RSAPRIVATEKEYBLOB prv;
    Pkey ossl = OsslRsaKey(bits(), prv);
    Struct_RSAPUBLICKEYBLOB pub{};
    // The public blob is assembled from the private blob's algorithm, bit length, modulus and
    // exponent.
    pub.AlgID = prv.AlgID;
    pub.BitLen = prv.BitLen;
    std::memcpy(pub.Modulus, prv.Modulus, sizeof(pub.Modulus));
    std::memcpy(pub.PublicExponent, prv.PublicExponent, 4);
    const Bytes msg = {'i', 'n', 'v', 'o', 'i', 'c', 'e'};

    // Key files: the private key signs, the public key file verifies.
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPrv(&ctx, kPrivFile, &prv));
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPub(&ctx, kPubFile, &pub));
    Bytes sig = Sign(kPrivFile, Sha256DigestInfo(msg));
    EXPECT_TRUE(OsslVerifySha256(ossl.get(), msg, sig));
    EXPECT_EQ(0u, Verify(kPubFile, Sha256DigestInfo(msg), sig));
    Struct_RSAPUBLICKEYBLOB fromFile{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::ExportPub(&ctx, kPubFile, bits(), &fromFile));
    EXPECT_EQ(0, std::memcmp(&pub, &fromFile, sizeof(pub)));

    // The temporary slot: the same key handed over for one operation.
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPrv(&ctx, 0, &prv));
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPub(&ctx, 0, &pub));
    Bytes slotSig = Sign(0, Sha256DigestInfo(msg));
    EXPECT_EQ(sig, slotSig);  // PKCS#1 v1.5 signatures are deterministic
    EXPECT_EQ(0u, Verify(0, Sha256DigestInfo(msg), slotSig));
}

TEST_P(Mass1Rsa, TemporarySlotPairExportsAConsistentKey) {
    Struct_RSAPUBLICKEYBLOB pub{};
    // Generates into the temporary slot. Export there fills every field the card reports, and the
    // private blob is first filled with 0x5C so untouched fields show.
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, 0, bits(), &pub));
    Struct_RSAPRIVATEKEYBLOB prv;
    std::memset(&prv, 0x5C, sizeof(prv));
    ASSERT_EQ(0u, CApduMgrMass1RSA::ExportPrv(&ctx, 0, bits(), &prv));
    EXPECT_EQ(0, std::memcmp(pub.Modulus, prv.Modulus, sizeof(pub.Modulus)));
    EXPECT_EQ(bits(), prv.BitLen);
    for (BYTE b : prv.PrivateExponent) ASSERT_EQ(0x5C, b);  // not reported by the card, left alone
    // n = p q, and e dP = 1 mod (p - 1), by OpenSSL's arithmetic.
    const size_t h = k() / 2;
    BN_CTX* bc = BN_CTX_new();
    BIGNUM* n = BN_bin2bn(prv.Modulus + 256 - k(), static_cast<int>(k()), nullptr);
    BIGNUM* p = BN_bin2bn(prv.Prime1 + 128 - h, static_cast<int>(h), nullptr);
    BIGNUM* q = BN_bin2bn(prv.Prime2 + 128 - h, static_cast<int>(h), nullptr);
    BIGNUM* dp = BN_bin2bn(prv.Prime1Exponent + 128 - h, static_cast<int>(h), nullptr);
    BIGNUM* t = BN_new();
    BN_mul(t, p, q, bc);
    EXPECT_EQ(0, BN_cmp(t, n));
    // Checks dP × 65537 mod (p − 1) = 1, with p decremented in place first.
    BN_mul_word(dp, 65537);
    BN_sub_word(p, 1);
    BN_mod(t, dp, p, bc);
    EXPECT_TRUE(BN_is_one(t));
    for (BIGNUM* b : {n, p, q, dp, t}) BN_free(b);
    BN_CTX_free(bc);
}

// The whole recovered block is checked: a block that ends in the data behind a zero byte but is
// not 00 01 FF..FF 00 data does not verify.
TEST_P(Mass1Rsa, VerificationComparesTheWholeBlock) {
    Struct_RSAPRIVATEKEYBLOB prv;
    Pkey ossl = OsslRsaKey(bits(), prv);
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPrv(&ctx, kPrivFile, &prv));
    const Bytes data(20, 0xA5);
    // Raises any block to the private exponent with no padding, so any block can be turned into a
    // value that recovers to it.
    auto forge = [&](const Bytes& block) {  // block^d with OpenSSL's private key
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, ossl.get(), nullptr);
        Bytes sig(k());
        size_t len = sig.size();
        EXPECT_EQ(1, EVP_PKEY_decrypt_init(c));
        EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING));
        EXPECT_EQ(1, EVP_PKEY_decrypt(c, sig.data(), &len, block.data(), block.size()));
        EVP_PKEY_CTX_free(c);
        return sig;
    };
    // Builds a k-byte block as 00, type, filler, 00, data. For 1024 bits, k = 128, the separator
    // is at 128 − 20 − 1 = 107 and the 20 data bytes fill 108..127.
    auto block = [&](BYTE type, BYTE filler) {
        Bytes b(k(), filler);
        b[0] = 0x00;
        b[1] = type;
        b[k() - data.size() - 1] = 0x00;
        std::copy(data.begin(), data.end(), b.end() - static_cast<long>(data.size()));
        return b;
    };
    // A proper type 1 block verifies; each case below changes one feature and must fail.
    EXPECT_EQ(0u, Verify(kPrivFile, data, forge(block(0x01, 0xFF))));
    // In place of the raw public operation: OpenSSL's own raw encryption gives the block back.
    struct Case {
        const char* what;
        Bytes block;
    };
    Bytes garbage = block(0x01, 0xFF);
    garbage[5] = 0x37;  // a padding byte that is not FF
    Bytes early = block(0x01, 0xFF);
    early[12] = 0x00;  // a zero inside the padding: the data would seem to start early
    Bytes longer = block(0x01, 0xFF);
    // A second zero just before the separator, at k − 22, leaves the data where it was but breaks
    // the run of FF bytes.
    longer[k() - data.size() - 2] = 0x00;  // data preceded by one more zero byte
    for (const Case& c : {Case{"type 2", block(0x02, 0x5A)}, Case{"bad padding byte", garbage},
                          Case{"zero inside the padding", early}, Case{"extra leading zero", longer}}) {
        EXPECT_EQ(SAR_FAIL, Verify(kPrivFile, data, forge(c.block))) << c.what;
    }
}

// Type 1 padding needs at least 00 01, eight FF bytes and 00 around the data. k − 2 bytes leave
// room for two, so the length is refused; empty data is refused as a bad argument.
TEST_P(Mass1Rsa, SigningRefusesDataWithoutRoomForPadding) {
    Struct_RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, kPrivFile, bits(), &pub));
    ULONG rc = 0;
    Sign(kPrivFile, Bytes(k() - 2, 1), &rc);
    EXPECT_EQ(SAR_INDATALENERR, rc);
    Sign(kPrivFile, Bytes(), &rc);
    EXPECT_EQ(SAR_INVALIDPARAMERR, rc);
    EXPECT_EQ(SAR_INVALIDPARAMERR, Verify(kPrivFile, Bytes(), Bytes(k(), 1)));
}

TEST_P(Mass1Rsa, EnvelopesRoundTrip) {
    Struct_RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, kPrivFile, bits(), &pub));
    Pkey key = RsaFromBlob(pub);
    ASSERT_TRUE(key);
    const Bytes session = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                           0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    const Bytes wrapped = OsslRsaEncrypt(key.get(), session);
    const Bytes plain = {'e', 'n', 'v', 'e', 'l', 'o', 'p', 'e', 'd', ' ', 'd', 'a', 't', 'a', '!', '!',
                         's', 'e', 'c', 'o', 'n', 'd', ' ', 'b', 'l', 'o', 'c', 'k', '.', '.', '.', '.'};
    // SM4 by OpenSSL.
    Bytes sm4;
    ASSERT_TRUE(mass1emu::Sm4Ecb(session, plain, true, sm4));
    Bytes out;
    ASSERT_EQ(0u, CApduMgrMass1RSA::RSA_DigitalReEnvelope(&ctx, 0x00000401, bits(), kPrivFile, wrapped.data(),
                                                          static_cast<ULONG>(wrapped.size()), sm4.data(),
                                                          static_cast<ULONG>(sm4.size()), out));
    EXPECT_EQ(plain, out);
    // SM1 and SSF33 have no public definition: enciphered by the key itself, then opened.
    for (auto alg : {std::make_pair<BYTE, ULONG>(8, 0x00000101), std::make_pair<BYTE, ULONG>(6, 0x00000201)}) {
        Bytes block(plain.begin(), plain.begin() + 16), enc;
        ASSERT_EQ(0u, SymmWithKeyMass1(&ctx, alg.first, session, block, enc));
        ASSERT_EQ(16u, enc.size());
        EXPECT_NE(block, enc);
        out.clear();
        ASSERT_EQ(0u, CApduMgrMass1RSA::RSA_DigitalReEnvelope(&ctx, alg.second, bits(), kPrivFile, wrapped.data(),
                                                              static_cast<ULONG>(wrapped.size()), enc.data(), 16, out));
        EXPECT_EQ(block, out);
    }
}

// --- command bytes ---

class Mass1RsaCommands : public KeyFixture {
protected:
    void GenerateFile(ULONG bits) {
        Struct_RSAPUBLICKEYBLOB pub{};
        ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, kPrivFile, bits, &pub));
        n.assign(pub.Modulus + 256 - bits / 8, pub.Modulus + 256);
        ctx.Sent();
    }
    Bytes n;
};

// A 2048-bit private operation goes out as two 128-byte halves and an empty closing command. P1
// carries file byte 0x11 under the part flags: 0x40 | 0x11 = 0x51, 0x80 | 0x11 = 0x91, 0xC0 | 0x11
// = 0xD1.
TEST_F(Mass1RsaCommands, Rsa2048PrivateOperationInThreeParts) {
    GenerateFile(2048);
    Bytes in(256, 0x11), out(256);
    ULONG len = 256;
    ASSERT_EQ(
        0u, Rsa2048().KeyOperation(&ctx, CMass1RsaCommands::kInsPrivate, kPrivFile, in.data(), 256, out.data(), &len));
    EXPECT_EQ(256u, len);
    auto sent = ctx.Sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("A088510280" + std::string(256, '1'), sent[0]);
    EXPECT_EQ("A088910280" + std::string(256, '1'), sent[1]);
    EXPECT_EQ("A088D10200", sent[2]);
    // The result is the whole block: the public operation gives the input back.
    Bytes back(256);
    ULONG backLen = 256;
    ASSERT_EQ(0u, Rsa2048().KeyOperation(&ctx, CMass1RsaCommands::kInsPublic, kPrivFile, out.data(), 256, back.data(),
                                         &backLen));
    // The public operation on the private result gives back the 0x11 block, so the result is the
    // whole 256-byte block.
    EXPECT_EQ(in, back);
}

TEST_F(Mass1RsaCommands, Rsa1024PublicOperationInOneCommand) {
    GenerateFile(1024);
    Bytes in(128, 0x22), out(128);
    ULONG len = 128;
    ASSERT_EQ(0u,
              Rsa1024().KeyOperation(&ctx, CMass1RsaCommands::kInsPublic, kPrivFile, in.data(), 128, out.data(), &len));
    auto sent = ctx.Sent();
    ASSERT_EQ(1u, sent.size());
    // A 1024-bit operation fits one command, with the whole file identifier 0x1102 in P1 P2 and Lc
    // 0x80.
    EXPECT_EQ("A008110280" + std::string(256, '2'), sent[0]);
}

TEST_F(Mass1RsaCommands, KeyOperationLengthsAndSizeQueries) {
    Bytes in(256, 1), out(256);
    ULONG len = 256;
    // A 255-byte input to the 2048-bit group is refused. A null output only reports the 256 bytes
    // needed. A length of 100 gets SAR_BUFFER_TOO_SMALL and is set to 256.
    EXPECT_EQ(SAR_INDATALENERR,
              Rsa2048().KeyOperation(&ctx, CMass1RsaCommands::kInsPublic, kPrivFile, in.data(), 255, out.data(), &len));
    len = 0;
    EXPECT_EQ(0u,
              Rsa2048().KeyOperation(&ctx, CMass1RsaCommands::kInsPublic, kPrivFile, in.data(), 256, nullptr, &len));
    EXPECT_EQ(256u, len);
    len = 100;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL,
              Rsa2048().KeyOperation(&ctx, CMass1RsaCommands::kInsPublic, kPrivFile, in.data(), 256, out.data(), &len));
    EXPECT_EQ(256u, len);
    // A null input or a null length pointer is reported as SAR_INVALIDHANDLEERR. No command in
    // this test reaches the card.
    EXPECT_EQ(SAR_INVALIDHANDLEERR,
              Rsa1024().KeyOperation(&ctx, CMass1RsaCommands::kInsPrivate, kPrivFile, nullptr, 128, out.data(), &len));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, Rsa1024().KeyOperation(&ctx, CMass1RsaCommands::kInsPrivate, kPrivFile, in.data(),
                                                           128, out.data(), nullptr));
    EXPECT_EQ(SAR_INDATALENERR, Rsa1024().ImportModulus(&ctx, in.data(), 127, false));
    EXPECT_EQ(SAR_INVALIDPARAMERR, Rsa1024().ImportModulus(&ctx, nullptr, 128, false));
    EXPECT_TRUE(ctx.Sent().empty());
}

TEST_F(Mass1RsaCommands, ModulusExportsAndGenerationAnswers) {
    GenerateFile(2048);
    Bytes out;
    ASSERT_EQ(0u, Rsa2048().ExportN(&ctx, kPrivFile, out));
    EXPECT_EQ(n, out);
    auto sent = ctx.Sent();
    ASSERT_EQ(2u, sent.size());
    // A 2048-bit modulus export reads the two halves with P1 0x91 and 0xD1 and Le 0x82.
    EXPECT_EQ("A006910282", sent[0]);
    EXPECT_EQ("A006D10282", sent[1]);

    // A generation answer one byte short of 6E 80 and 128 bytes.
    ctx.card.AddFault({0x02, Fault::TruncateData, 0, 129, 1});
    Struct_RSAPUBLICKEYBLOB pub{};
    EXPECT_EQ(SAR_FAIL, Rsa1024().GenerateKey(&ctx, 0x1104, &pub));
    // A modulus answer with a byte too many does not reach the blob.
    ScriptedAnswers script(ctx);
    Bytes tooLong{0x6E, 0x80};
    tooLong.resize(2 + 129, 0x77);
    tooLong.push_back(0x90);
    tooLong.push_back(0x00);
    // The scripted modulus answer has 129 bytes after 6E 80. ExportN fails and out stays empty
    // instead of taking a partial or oversized modulus.
    script.Replace(1, tooLong);
    out.clear();
    EXPECT_EQ(SAR_FAIL, Rsa1024().ExportN(&script, kPrivFile, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(Mass1RsaCommands, TemporarySlotImportsAndExports) {
    Struct_RSAPRIVATEKEYBLOB prv;
    Pkey ossl = OsslRsaKey(1024, prv);
    // A 1024-bit private import into the slot sends five commands, A0 84 82..86 with Lc 0x42. Each
    // is 5 + 66 bytes, which is 142 hex digits.
    ASSERT_EQ(0u, Rsa1024().ImportPrv(&ctx, &prv, true));
    auto sent = ctx.Sent();
    ASSERT_EQ(5u, sent.size());
    const char* heads[] = {"A08482004270", "A08483004271", "A08484004250", "A08485004251", "A08486004249"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(0u, sent[i].rfind(heads[i], 0)) << sent[i];
        EXPECT_EQ(2u * (5 + 0x42), sent[i].size());
    }
    // A failing second import stops the sequence.
    ScriptedAnswers script(ctx);
    // With the second answer made 6A80, the import fails and no third command is sent: the script
    // counts two.
    script.Replace(2, {0x6A, 0x80});
    EXPECT_EQ(SAR_FAIL, Rsa1024().ImportPrv(&script, &prv, true));
    EXPECT_EQ(2, script.Count());

    // RSA-2048: seven exports, P1 82 to 88 with Le 80; d is not touched.
    ctx.Sent();
    // TmpExportPrv leaves PrivateExponent at its 0xEE fill and refuses a null blob.
    ASSERT_EQ(0u, Rsa2048().TmpGenerateKeyPair(&ctx));
    Struct_RSAPRIVATEKEYBLOB big;
    std::memset(&big, 0xEE, sizeof(big));
    ASSERT_EQ(0u, Rsa2048().TmpExportPrv(&ctx, &big));
    sent = ctx.Sent();
    ASSERT_EQ(8u, sent.size());
    EXPECT_EQ("A004800000", sent[0]);
    for (int i = 0; i < 7; ++i) {
        char want[16];
        std::snprintf(want, sizeof(want), "A004%02X0080", 0x82 + i);
        EXPECT_EQ(want, sent[1 + i]);
    }
    for (BYTE b : big.PrivateExponent) ASSERT_EQ(0xEE, b);
    EXPECT_EQ(SAR_INVALIDPARAMERR, Rsa2048().TmpExportPrv(&ctx, nullptr));
}

TEST_F(Mass1RsaCommands, TemporarySlotPairOf2048Bits) {
    Struct_RSAPUBLICKEYBLOB pub{};
    // Generation into slot 0 at 2048 bits sends one generate command, then reads the 256-byte
    // modulus as two 128-byte halves with P1 0x82 and 0x83.
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, 0, 2048, &pub));
    auto sent = ctx.Sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("A004800000", sent[0]);
    EXPECT_EQ("A004820080", sent[1]);
    EXPECT_EQ("A004830080", sent[2]);
    EXPECT_EQ(0x00010000u, pub.AlgID);
    EXPECT_EQ(2048u, pub.BitLen);
    EXPECT_EQ(0, std::memcmp(pub.PublicExponent, "\x00\x01\x00\x01", 4));
    EXPECT_NE(0, pub.Modulus[0] & 0x80);  // a full 2048-bit modulus fills the field
}

TEST_F(Mass1RsaCommands, DispatchRefusals) {
    Struct_RSAPUBLICKEYBLOB pub{};
    Struct_RSAPRIVATEKEYBLOB prv{};
    // 512 bits, a private export from a key file, and 3072-bit imports to the slot or a file are
    // all refused before any command.
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1RSA::GenerateKeyPair(&ctx, 0, 512, &pub));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1RSA::ExportPrv(&ctx, kPrivFile, 1024, &prv));
    prv.BitLen = 3072;
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1RSA::ImportPrv(&ctx, 0, &prv));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, CApduMgrMass1RSA::ImportPrv(&ctx, kPrivFile, &prv));
    EXPECT_TRUE(ctx.Sent().empty());
    Bytes out;
    Bytes data(16, 0);
    // Algorithm 0x00000102 is refused on the host, so nothing is sent.
    EXPECT_EQ(SAR_NOTSUPPORTYETERR,
              CApduMgrMass1RSA::RSA_DecryptWithEnvelope(&ctx, 0x00000102, 1024, data.data(), 16, out));
    EXPECT_TRUE(ctx.Sent().empty());
    // With no envelope opened the key has no session key; the command still goes out.
    EXPECT_NE(0u, CApduMgrMass1RSA::RSA_DecryptWithEnvelope(&ctx, 0x00000401, 1024, data.data(), 16, out));
    auto sent = ctx.Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].rfind("A0880F0010", 0));
}

// An import the key cannot take is refused before the key file is deleted and made again: the
// key stored there still signs afterwards.
TEST_F(Mass1RsaCommands, RefusedImportsLeaveTheStoredKey) {
    Struct_RSAPRIVATEKEYBLOB stored;
    Pkey ossl = OsslRsaKey(1024, stored);
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPrv(&ctx, kPrivFile, &stored));
    Struct_RSAPUBLICKEYBLOB storedPub{};
    storedPub.AlgID = 0x00010000;
    storedPub.BitLen = 1024;
    std::memcpy(storedPub.Modulus, stored.Modulus, sizeof(storedPub.Modulus));
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPub(&ctx, kPubFile, &storedPub));
    ctx.Sent();

    Struct_RSAPRIVATEKEYBLOB big;
    Pkey bigKey = OsslRsaKey(2048, big);
    auto prv = [&](std::function<void(Struct_RSAPRIVATEKEYBLOB&)> change) {
        Struct_RSAPRIVATEKEYBLOB b = stored;
        change(b);
        return b;
    };
    auto pub = [&](std::function<void(Struct_RSAPUBLICKEYBLOB&)> change) {
        Struct_RSAPUBLICKEYBLOB b = storedPub;
        change(b);
        return b;
    };
    struct PrvCase {
        const char* what;
        Struct_RSAPRIVATEKEYBLOB blob;
        uint16_t fid;
        ULONG rc;
    } prvCases[] = {
        {"3072 bits", prv([](Struct_RSAPRIVATEKEYBLOB& b) { b.BitLen = 3072; }), kPrivFile, SAR_NOTSUPPORTYETERR},
        {"zeroed", Struct_RSAPRIVATEKEYBLOB(), kPrivFile, SAR_NOTSUPPORTYETERR},
        {"zero components", prv([](Struct_RSAPRIVATEKEYBLOB& b) { std::memset(b.Coefficient, 0, 128); }), kPrivFile,
         SAR_INVALIDPARAMERR},
        {"even prime", prv([](Struct_RSAPRIVATEKEYBLOB& b) { b.Prime2[127] &= 0xFE; }), kPrivFile, SAR_INVALIDPARAMERR},
        // RSA-2048 commands carry part flags in P1's top bits: the file identifier stays below them.
        {"2048 bits in file 0x5102", big, 0x5102, SAR_INVALIDPARAMERR},
    };
    for (const auto& c : prvCases) {
        EXPECT_EQ(c.rc, CApduMgrMass1RSA::ImportPrv(&ctx, c.fid, &c.blob)) << c.what;
        EXPECT_TRUE(ctx.Sent().empty()) << c.what;
    }
    struct PubCase {
        const char* what;
        Struct_RSAPUBLICKEYBLOB blob;
        ULONG rc;
    } pubCases[] = {
        {"3072 bits", pub([](Struct_RSAPUBLICKEYBLOB& b) { b.BitLen = 3072; }), SAR_NOTSUPPORTYETERR},
        {"zeroed", Struct_RSAPUBLICKEYBLOB(), SAR_NOTSUPPORTYETERR},
        {"modulus short of 1024 bits", pub([](Struct_RSAPUBLICKEYBLOB& b) { b.Modulus[128] = 0x7F; }),
         SAR_INVALIDPARAMERR},
        {"even modulus", pub([](Struct_RSAPUBLICKEYBLOB& b) { b.Modulus[255] &= 0xFE; }), SAR_INVALIDPARAMERR},
    };
    for (const auto& c : pubCases) {
        EXPECT_EQ(c.rc, CApduMgrMass1RSA::ImportPub(&ctx, kPubFile, &c.blob)) << c.what;
        EXPECT_TRUE(ctx.Sent().empty()) << c.what;
    }

    const Bytes msg = {'k', 'e', 'p', 't'};
    Bytes sig(128);
    ULONG len = 128;
    const Bytes di = Sha256DigestInfo(msg);
    ASSERT_EQ(0u, CApduMgrMass1RSA::RSA_Sign(&ctx, 1024, kPrivFile, di.data(), static_cast<ULONG>(di.size()),
                                             sig.data(), &len));
    EXPECT_TRUE(OsslVerifySha256(ossl.get(), msg, sig));
    EXPECT_EQ(0u, CApduMgrMass1RSA::RSA_Verify(&ctx, 1024, kPubFile, di.data(), static_cast<ULONG>(di.size()),
                                               sig.data(), len));
}

// Generation into a key file checks what it can before the old file goes: its arguments and the
// user's right, which writing the key file asks for.
TEST_F(Mass1RsaCommands, GenerationChecksBeforeTheOldKeyGoes) {
    GenerateFile(1024);
    Struct_RSAPUBLICKEYBLOB old{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::ExportPub(&ctx, kPrivFile, 1024, &old));
    ctx.Sent();
    Struct_RSAPUBLICKEYBLOB pub{};
    // A null blob, file 0 and a 2048-bit file 0x4102 whose P1 reaches the flags are refused with
    // nothing sent.
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1RSA::RSAGenerateKey(&ctx, 1024, kPrivFile, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1RSA::RSAGenerateKey(&ctx, 1024, 0, &pub));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1RSA::RSAGenerateKey(&ctx, 2048, 0x4102, &pub));
    EXPECT_TRUE(ctx.Sent().empty());
    // Without the user's right (a new session of the directory; then the administrator's) only the
    // right is probed: no file is created or deleted.
    struct Session {
        const char* what;
        const char* pin;
        BYTE ref;
    } sessions[] = {{"nobody", nullptr, 0}, {"administrator", kAdmin, 0}};
    for (const auto& s : sessions) {
        // Selecting the MF and then the DF again starts a new session of the directory without the
        // user right.
        ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
        ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(&ctx, 0x0100));
        if (s.pin) ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(&ctx, s.ref, s.pin, 8));
        ctx.Sent();
        EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1RSA::GenerateKeyPair(&ctx, kPrivFile, 1024, &pub)) << s.what;
        // Every command sent must begin 00 B0 8x, the ISO 7816 READ BINARY by short file
        // identifier. No create or delete goes out.
        for (const auto& apdu : ctx.Sent()) EXPECT_EQ(0u, apdu.rfind("00B08", 0)) << s.what << ": " << apdu;
    }
    ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(&ctx, 1, kUser, 8));
    Struct_RSAPUBLICKEYBLOB now{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::ExportPub(&ctx, kPrivFile, 1024, &now));
    // After the user logs in, the exported modulus is still the old one, so no refused generation
    // replaced the key.
    EXPECT_EQ(0, std::memcmp(&old, &now, sizeof(old)));
}

// A key that hands every answer out in pieces of 40 bytes (61xx, GET RESPONSE ...): the moduli,
// signatures and CRT components come through whole.
TEST_F(Mass1RsaCommands, ChainedAnswersCarryWholeBlocks) {
    // Every answer is now handed out in 40-byte pieces. A 256-byte signature alone needs ceil(256
    // / 40) = 7 of them, fetched with 00 C0 00 00 GET RESPONSE.
    ctx.card.SetChainAnswers(true, 40);
    Struct_RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, kPrivFile, 2048, &pub));
    const Bytes msg = {'c', 'h', 'a', 'i', 'n'}, di = Sha256DigestInfo(msg);
    Bytes sig(256);
    ULONG len = 256;
    ASSERT_EQ(0u, CApduMgrMass1RSA::RSA_Sign(&ctx, 2048, kPrivFile, di.data(), static_cast<ULONG>(di.size()),
                                             sig.data(), &len));
    ASSERT_EQ(256u, len);
    Pkey key = RsaFromBlob(pub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslVerifySha256(key.get(), msg, sig));
    Struct_RSAPRIVATEKEYBLOB prv{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::GenerateKeyPair(&ctx, 0, 1024, &pub));
    ASSERT_EQ(0u, CApduMgrMass1RSA::ExportPrv(&ctx, 0, 1024, &prv));
    // The slot pair reassembled from chained answers agrees on the modulus between the public and
    // private exports.
    EXPECT_EQ(0, std::memcmp(pub.Modulus, prv.Modulus, sizeof(pub.Modulus)));
    auto sent = ctx.Sent();
    auto isGetResponse = [](const std::string& a) { return a.rfind("00C00000", 0) == 0; };
    EXPECT_LT(10, std::count_if(sent.begin(), sent.end(), isGetResponse));
}

// RSA-2048 commands that address a key file put their part flags in the top bits of P1: a file
// identifier reaching into them is refused, never folded into the flags.
TEST_F(Mass1RsaCommands, Rsa2048FileIdentifiersStayBelowThePartFlags) {
    Bytes in(256, 1), out(256);
    ULONG len = 256;
    Bytes vec;
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              Rsa2048().KeyOperation(&ctx, CMass1RsaCommands::kInsPrivate, 0x4102, in.data(), 256, out.data(), &len));
    // 0x4102, 0x8102 and 0xC102 have P1 bytes 0x41, 0x81 and 0xC1, which collide with the flags
    // 0x40, 0x80 and 0xC0. Each is refused before sending.
    EXPECT_EQ(SAR_INVALIDPARAMERR, Rsa2048().KeyOperation(&ctx, CMass1RsaCommands::kInsPublic, 0x8102, in, vec));
    EXPECT_EQ(SAR_INVALIDPARAMERR, Rsa2048().ExportN(&ctx, 0xC102, vec));
    EXPECT_EQ(SAR_INVALIDPARAMERR, Rsa2048().DigitalDeEnvelope(&ctx, 0x4102, in.data(), 256, vec));
    EXPECT_TRUE(ctx.Sent().empty());
    // RSA-1024 carries the whole identifier in P1 P2.
    Struct_RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, Rsa1024().GenerateKey(&ctx, 0x4102, &pub));
    ASSERT_EQ(0u, Rsa1024().ExportN(&ctx, 0x4102, vec));
    // The 1024-bit modulus comes back as the last 128 bytes of the 256-byte field.
    EXPECT_EQ(Bytes(pub.Modulus + 128, pub.Modulus + 256), vec);
}

TEST_F(Mass1RsaCommands, PublicKeyImportOverAnExistingFile) {
    Struct_RSAPRIVATEKEYBLOB prv;
    Pkey ossl = OsslRsaKey(1024, prv);
    Struct_RSAPUBLICKEYBLOB pub{};
    pub.AlgID = 0x00010000;
    pub.BitLen = 1024;
    std::memcpy(pub.Modulus, prv.Modulus, sizeof(pub.Modulus));
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPub(&ctx, kPubFile, &pub));
    ctx.Sent();
    // Importing into an existing public key file: the create answer 6A89 leads to a delete, a
    // second create, a SELECT of 0x1103, then 0x82 = 130 bytes of 6E 80 and the 128-byte modulus.
    ASSERT_EQ(0u, CApduMgrMass1RSA::ImportPub(&ctx, kPubFile, &pub));
    auto sent = ctx.Sent();
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ("80E01103072A0082F0220000", sent[0]);  // answered 6A89
    EXPECT_EQ("80EE0001021103", sent[1]);
    EXPECT_EQ("80E01103072A0082F0220000", sent[2]);
    EXPECT_EQ("00A40000021103", sent[3]);
    EXPECT_EQ(0u, sent[4].rfind("A0840100826E80", 0));
}

TEST_F(Mass1RsaCommands, Rsa2048EnvelopeStopsAtTheFailingPart) {
    GenerateFile(2048);
    Bytes wrapped(256, 0x01), out;
    ScriptedAnswers script(ctx);
    // With the second answer made 6A84, the 2048-bit envelope fails with SAR_NO_ROOM after two
    // commands, and out stays empty.
    script.Replace(2, {0x6A, 0x84});
    EXPECT_EQ(SAR_NO_ROOM, Rsa2048().DigitalDeEnvelope(&script, kPrivFile, wrapped.data(), 256, out));
    EXPECT_EQ(2, script.Count());
    EXPECT_TRUE(out.empty());
    // 128 bytes is not the 256-byte block of a 2048-bit key, so it is refused by length.
    EXPECT_EQ(SAR_INDATALENERR, Rsa2048().DigitalDeEnvelope(&ctx, kPrivFile, wrapped.data(), 128, out));
}

TEST_F(Mass1RsaCommands, PrivateKeyFilesNeedTheUserPin) {
    GenerateFile(1024);
    // Leaving the directory ends the rights of its session.
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(&ctx, 0x0100));
    Bytes in(128, 0x01), out(128);
    ULONG len = 128;
    // Without the user PIN in the new session, the private operation on the key file is refused
    // with SAR_USER_NOT_LOGGED_IN.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN,
              CApduMgrMass1RSA::RSA_Decrypt(&ctx, 1024, kPrivFile, in.data(), 128, out.data(), &len));
}

}  // namespace
