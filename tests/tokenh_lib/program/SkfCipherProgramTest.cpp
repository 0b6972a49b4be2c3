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
                SCOPED_TRACE(testing::Message() << (source ? "device" : "host") << " alg " << alg << " pad "
                                                << padding);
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
