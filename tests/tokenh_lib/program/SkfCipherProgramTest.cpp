// The session-key, MAC, hash and host RSA exports as a program that loads libtoken-lib.so meets
// them, checked against OpenSSL: SM4 in ECB and CBC with host keys and a software token's keys,
// the CBC-MAC, digests, and RSA with the caller's key blobs.
#include <gtest/gtest.h>

#include "tokenh_lib/program/SkfProgramSupport.h"

using namespace skfprogram;

namespace {

const Bytes kKey = Pattern(16, 1);
const Bytes kIv = Pattern(16, 2);

class SkfCipherProgram : public ::testing::Test {
protected:
    // A software token: a device with no key behind it, whose cipher and digests run on the host.
    void SetUp() override { ASSERT_EQ(0u, SKF(SKF_ConnectDev)("PFX:/nonexistent/program.pfx", &dev)); }
    void TearDown() override { SKF(SKF_DisConnectDev)(dev); }
    DEVHANDLE dev = nullptr;
};

TEST_F(SkfCipherProgram, Sm4EcbAndCbcMatchOpenSsl) {
    for (DEVHANDLE source : {static_cast<DEVHANDLE>(nullptr), dev}) {
        for (ULONG alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
            for (ULONG padding : {0u, 1u}) {
                SCOPED_TRACE(testing::Message()
                             << (source ? "device" : "host") << " alg " << alg << " pad " << padding);
                HANDLE key = nullptr;
                ASSERT_EQ(0u, SKF(SKF_SetSymmKey)(source, kKey.data(), alg, &key));
                const Bytes plain = Pattern(padding ? 77 : 80, alg + padding);
                const BLOCKCIPHERPARAM p = Param(kIv, padding);
                const Bytes expect = Sm4(alg, kKey, kIv, plain, true, padding != 0);
                Bytes cipher, back;
                ASSERT_EQ(0u, OneShot(key, true, p, plain, cipher));
                EXPECT_EQ(expect, cipher);
                ASSERT_EQ(0u, InPieces(key, false, p, cipher, back, 13));
                EXPECT_EQ(plain, back);
                ASSERT_EQ(0u, InPieces(key, true, p, plain, cipher, 21));
                EXPECT_EQ(expect, cipher);
                ASSERT_EQ(0u, OneShot(key, false, p, cipher, back));
                EXPECT_EQ(plain, back);
                EXPECT_EQ(0u, SKF(SKF_CloseHandle)(key));
            }
        }
    }
}

TEST_F(SkfCipherProgram, MacIsOpenSslsLastCbcBlock) {
    HANDLE key = nullptr, mac = nullptr;
    ASSERT_EQ(0u, SKF(SKF_SetSymmKey)(dev, kKey.data(), SGD_SM4_MAC, &key));
    const Bytes data = Pattern(64, 3);
    const Bytes cbc = Sm4(SGD_SM4_CBC, kKey, kIv, data, true, false);
    const BLOCKCIPHERPARAM p = Param(kIv, 0);
    ASSERT_EQ(0u, SKF(SKF_MacInit)(key, &p, &mac));
    Bytes out(16);
    ULONG n = 16;
    ASSERT_EQ(0u, SKF(SKF_MacUpdate)(mac, data.data(), 40));
    ASSERT_EQ(0u, SKF(SKF_MacUpdate)(mac, data.data() + 40, 24));
    ASSERT_EQ(0u, SKF(SKF_MacFinal)(mac, out.data(), &n));
    EXPECT_EQ(Bytes(cbc.end() - 16, cbc.end()), out);
    SKF(SKF_CloseHandle)(mac);
    SKF(SKF_CloseHandle)(key);
}

TEST_F(SkfCipherProgram, DigestsMatchOpenSsl) {
    const Bytes data = Pattern(300, 4);
    for (ULONG alg : {SGD_SM3, SGD_SHA1, SGD_SHA256}) {
        SCOPED_TRACE(alg);
        const EVP_MD* md = alg == SGD_SM3 ? EVP_sm3() : alg == SGD_SHA1 ? EVP_sha1() : EVP_sha256();
        HANDLE hash = nullptr;
        ASSERT_EQ(0u, SKF(SKF_DigestInit)(dev, alg, nullptr, nullptr, 0, &hash));
        ASSERT_EQ(0u, SKF(SKF_DigestUpdate)(hash, data.data(), 100));
        ASSERT_EQ(0u, SKF(SKF_DigestUpdate)(hash, data.data() + 100, 200));
        Bytes out(32);
        ULONG n = 32;
        ASSERT_EQ(0u, SKF(SKF_DigestFinal)(hash, out.data(), &n));
        out.resize(n);
        EXPECT_EQ(Digest(md, data), out);
        SKF(SKF_CloseHandle)(hash);
    }
    // The library logged the hash exports under their own source file.
    size_t lines = 0;
    for (const auto& l : programtest::LogLines())
        lines += l.where.rfind("SKF_DigestMgr.cpp:", 0) == 0 && l.message.rfind("SKF_DigestUpdate, hHash = ", 0) == 0;
    EXPECT_EQ(6u, lines);
}

TEST_F(SkfCipherProgram, RsaWithTheCallersBlobsAgreesWithOpenSsl) {
    RSAPUBLICKEYBLOB pub;
    RSAPRIVATEKEYBLOB prv;
    Pkey key = RsaKey(2048, &pub, &prv);
    ASSERT_TRUE(key);
    const Bytes msg = {'r', 'e', 't', 'u', 'r', 'n'};
    // OpenSSL's signature verifies here.
    const Bytes sig = OsslSignSha256(key.get(), msg);
    const Bytes info = Sha256DigestInfo(msg);
    EXPECT_EQ(0u, SKF(SKF_RSAVerify)(dev, &pub, info.data(), static_cast<ULONG>(info.size()), sig.data(), 256));
    Bytes other = info;
    other.back() ^= 1;
    EXPECT_EQ(SAR_FAIL, SKF(SKF_RSAVerify)(dev, &pub, other.data(), static_cast<ULONG>(other.size()), sig.data(), 256));
    // A type-1 block made here and opened with the private blob verifies with OpenSSL.
    Bytes block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[256 - info.size() - 1] = 0x00;
    std::copy(info.begin(), info.end(), block.end() - info.size());
    ULONG n = 0;
    ASSERT_EQ(0u, SKF(SKF_ExtRSAPriKeyOperation)(dev, &prv, block.data(), 256, nullptr, &n));
    ASSERT_EQ(256u, n);
    Bytes mine(256);
    ASSERT_EQ(0u, SKF(SKF_ExtRSAPriKeyOperation)(dev, &prv, block.data(), 256, mine.data(), &n));
    EXPECT_TRUE(OsslVerifySha256(key.get(), msg, mine));
    Bytes opened(256);
    ASSERT_EQ(0u, SKF(SKF_ExtRSAPubKeyOperation)(dev, &pub, mine.data(), 256, opened.data(), &n));
    EXPECT_EQ(block, opened);
}

}  // namespace

namespace {

// The keys whose digests can start with the SM2 value Z: the Mass1 key (Z from the key, the digest
// on the host) and the Mass2 key (the whole digest on the card).
const char* const kZKeys[] = {"/dev/sg3_zqw_sk_ukey", "/dev/sg4"};

TEST(SkfKeysProgram, Sm3WithZMatchesOpenSslsSm2Digest) {
    for (const char* name : kZKeys) {
        SCOPED_TRACE(name);
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)(name, &dev));
        ECCPUBLICKEYBLOB pub;
        Pkey key = Sm2Key(&pub);
        const Bytes msg = Pattern(200, 8);
        HANDLE hash = nullptr;
        ASSERT_EQ(0u, SKF(SKF_DigestInit)(dev, SGD_SM3, &pub, reinterpret_cast<const BYTE*>(kDefaultId), 16, &hash));
        Bytes e(32);
        ULONG n = 32;
        ASSERT_EQ(0u, SKF(SKF_Digest)(hash, msg.data(), static_cast<ULONG>(msg.size()), e.data(), &n));
        EXPECT_TRUE(IsOpenSslSm2Digest(key.get(), msg, e));
        SKF(SKF_CloseHandle)(hash);
        SKF(SKF_DisConnectDev)(dev);
    }
}

// The Mass2 card keeps the session keys SKF_SetSymmKey makes on it.
TEST(SkfKeysProgram, Mass2SessionKeysMatchOpenSslsSm4) {
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)("/dev/sg4", &dev));
    for (ULONG alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
        SCOPED_TRACE(alg);
        HANDLE key = nullptr;
        ASSERT_EQ(0u, SKF(SKF_SetSymmKey)(dev, kKey.data(), alg, &key));
        const Bytes plain = Pattern(100, alg);
        const BLOCKCIPHERPARAM p = Param(kIv, 1);
        Bytes cipher, back;
        ASSERT_EQ(0u, OneShot(key, true, p, plain, cipher));
        EXPECT_EQ(Sm4(alg, kKey, kIv, plain, true, true), cipher);
        ASSERT_EQ(0u, InPieces(key, false, p, cipher, back, 24));
        EXPECT_EQ(plain, back);
        SKF(SKF_CloseHandle)(key);
    }
    SKF(SKF_DisConnectDev)(dev);
}

// An SM2 signature with a caller's private key blob, over the digest with Z, verifies with OpenSSL
// and with the key's own check of the caller's public key blob.
TEST(SkfKeysProgram, ExternalSm2SignatureVerifiesWithOpenSsl) {
    for (const char* name : kZKeys) {
        SCOPED_TRACE(name);
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)(name, &dev));
        ECCPUBLICKEYBLOB pub;
        ECCPRIVATEKEYBLOB prv;
        Pkey key = Sm2Key(&pub, &prv);
        const Bytes msg = {'f', 'i', 'l', 'i', 'n', 'g'};
        HANDLE hash = nullptr;
        ASSERT_EQ(0u, SKF(SKF_DigestInit)(dev, SGD_SM3, &pub, reinterpret_cast<const BYTE*>(kDefaultId), 16, &hash));
        Bytes e(32);
        ULONG n = 32;
        ASSERT_EQ(0u, SKF(SKF_Digest)(hash, msg.data(), static_cast<ULONG>(msg.size()), e.data(), &n));
        SKF(SKF_CloseHandle)(hash);
        ECCSIGNATUREBLOB sig{};
        ASSERT_EQ(0u, SKF(SKF_ExtECCSign)(dev, &prv, e.data(), 32, &sig));
        EXPECT_TRUE(OsslSm2Verify(key.get(), msg, sig));
        EXPECT_EQ(0u, SKF(SKF_ExtECCVerify)(dev, &pub, e.data(), 32, &sig));
        e[0] ^= 1;
        EXPECT_NE(0u, SKF(SKF_ECCVerify)(dev, &pub, e.data(), 32, &sig));
        SKF(SKF_DisConnectDev)(dev);
    }
}

}  // namespace
