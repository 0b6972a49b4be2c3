// The log lines of the session-key, MAC, hash, RSA and ECC exports in the log file, compared
// exactly. A program of its own: the logging set-up reads its configuration once per process.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SkfLogFile.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace {

using namespace skflog;

// Registers a global environment with gtest; the variable only keeps the returned pointer so that
// the registration runs during static initialisation.
const auto* const kRemove = ::testing::AddGlobalTestEnvironment(new RemoveLogDirectory());

// Source file names that each expected line is paired with in ExpectLines, one for each export
// family.
const char kEnc[] = "SKF_Encrypt.cpp";
const char kMac[] = "SKF_MacMgr.cpp";
const char kDig[] = "SKF_DigestMgr.cpp";
const char kRsa[] = "SKF_RSAMgr.cpp";
const char kEcc[] = "SKF_ECCMgr.cpp";
const char kCon[] = "SKF_ConMgr.cpp";

// A 16-byte SM4 key; the last test checks that none of its bytes reach the log file.
const BYTE kKey[16] = {0xC3, 0x5E, 0x91, 0x07, 0x2A, 0xD4, 0x66, 0xB8, 0x19, 0xF0, 0x4C, 0xA3, 0x7D, 0x28, 0xE5, 0x9B};

class SkfCipherLog : public ::testing::Test {
protected:
    void SetUp() override {
        Log();  // logging is set up before the first line
        // Connecting to a PFX path that does not exist still returns 0, and every test then works
        // on this device handle.
        ASSERT_EQ(0u, SKF_ConnectDev("PFX:/nonexistent/log.pfx", &dev));
        // The lines taken here are dropped, which keeps the connect's own lines out of the lists
        // each test compares.
        Log().TakeSkf();
    }
    void TearDown() override { SKF_DisConnectDev(dev); }
    DEVHANDLE dev = nullptr;
};

TEST_F(SkfCipherLog, SessionKeyAndEncryptionButNotDecryption) {
    HANDLE key = nullptr;
    // A null device handle is accepted here and is logged as "hDev = 0".
    ASSERT_EQ(0u, SKF_SetSymmKey(nullptr, kKey, SGD_SM4_CBC, &key));
    BLOCKCIPHERPARAM p{};
    p.IVLen = 16;
    p.PaddingType = 1;
    // FeedBitLen and PaddingType appear in the EncryptInit line, but IVLen does not.
    p.FeedBitLen = 7;
    BYTE data[20] = {}, out[48];
    ULONG n = sizeof(out);
    ASSERT_EQ(0u, SKF_EncryptInit(key, p));
    // A null output pointer makes this a size query; the line records the pointer of n, not its
    // value.
    ASSERT_EQ(0u, SKF_Encrypt(key, data, 20, nullptr, &n));
    ASSERT_EQ(0u, SKF_EncryptUpdate(key, data, 20, out, &n));
    // EncryptUpdate overwrote n, so it is reset to the buffer size before the final call.
    n = sizeof(out);
    ASSERT_EQ(0u, SKF_EncryptFinal(key, out, &n));
    ULONG m = sizeof(out);
    // None of the decryption calls add a line to the expected list below, not even the
    // DecryptFinal refused for an unknown handle.
    ASSERT_EQ(0u, SKF_DecryptInit(key, p));
    ASSERT_EQ(0u, SKF_Decrypt(key, out, 16, nullptr, &m));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DecryptFinal(reinterpret_cast<HANDLE>(0x7ffffff5), out, &m));
    HANDLE other = nullptr;
    // The session key passed as a device is refused with SAR_INVALIDHANDLEERR; its exit line
    // records that code in decimal and prints *phKey as 0.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_SetSymmKey(key, kKey, SGD_SM4_ECB, &other));
    SKF_CloseHandle(key);
    // The handle's text form is taken once, after close, since the variable still holds the same
    // value.
    const std::string k = P(key);
    ExpectLines(
        Log().TakeSkf(),
        {{kEnc, "SKF_SetSymmKey, hDev = 0, pbKey = " + P(kKey) + ", ulAlgID = 1026, phKey = " + P(&key)},
         {kEnc, "SKF_SetSymmKey, exit, ulRet = 0, *phKey = " + k},
         {kEnc, "SKF_EncryptInit, hKey = " + k + ", EncryptParam.FeedBitLen = 7, EncryptParam.PaddingType = 1"},
         {kEnc, "SKF_EncryptInit, exit, ulRet = 0"},
         {kEnc, "SKF_Encrypt, hKey = " + k + ", pbData = " + P(data) +
                    ", ulDataLen = 20, pbEncryptedData = 0, pulEncryptedLen = " + P(&n)},
         {kEnc, "SKF_Encrypt, exit, ulRet = 0"},
         {kEnc, "SKF_EncryptUpdate, hKey = " + k + ", pbData = " + P(data) +
                    ", ulDataLen = 20, pbEncryptedData = " + P(out) + ", pulEncryptedLen = " + P(&n)},
         {kEnc, "SKF_EncryptUpdate, exit, ulRet = 0"},
         {kEnc, "SKF_EncryptFinal, hKey = " + k + ", pbEncryptedData = " + P(out) + ", pulEncryptedDataLen = " + P(&n)},
         {kEnc, "SKF_EncryptFinal, exit, ulRet = 0"},
         // The session key is not a device; the output keeps what it held.
         {kEnc, "SKF_SetSymmKey, hDev = " + k + ", pbKey = " + P(kKey) + ", ulAlgID = 1025, phKey = " + P(&other)},
         {kEnc, "SKF_SetSymmKey, exit, ulRet = 167772165, *phKey = 0"},
         {kEnc, "SKF_CloseHandle, hHandle = " + k},
         {kEnc, "SKF_CloseHandle, exit"}});
}

TEST_F(SkfCipherLog, MacAndDigest) {
    HANDLE key = nullptr, mac = nullptr, hash = nullptr;
    ASSERT_EQ(0u, SKF_SetSymmKey(nullptr, kKey, SGD_SM4_MAC, &key));
    BLOCKCIPHERPARAM p{};
    BYTE data[32] = {}, out[32];
    ULONG n = sizeof(out);
    // Dropping the SetSymmKey lines makes the compared list start at MacInit.
    Log().TakeSkf();
    // The MAC lines use exact forms of their own: "MacParam " and "phMac " have no equals sign,
    // the exit lines have no comma before ulRet, and the update and final lines record only the
    // handle.
    ASSERT_EQ(0u, SKF_MacInit(key, &p, &mac));
    ASSERT_EQ(0u, SKF_Mac(mac, data, 32, out, &n));
    ASSERT_EQ(0u, SKF_MacUpdate(mac, data, 16));
    n = sizeof(out);
    ASSERT_EQ(0u, SKF_MacFinal(mac, out, &n));
    // A device handle is not a session key, so MacInit refuses it with the same invalid-handle
    // code.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_MacInit(dev, &p, &mac));
    ASSERT_EQ(0u, SKF_DigestInit(dev, SGD_SHA256, nullptr, nullptr, 0, &hash));
    n = sizeof(out);
    ASSERT_EQ(0u, SKF_Digest(hash, data, 3, out, &n));
    // The first hash handle is kept, because the next DigestInit overwrites hash and the log must
    // show both.
    const HANDLE first = hash;
    ASSERT_EQ(0u, SKF_DigestInit(dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    ASSERT_EQ(0u, SKF_DigestUpdate(hash, data, 5));
    // Four bytes cannot hold an SM3 result (32 bytes), so DigestFinal returns SAR_BUFFER_TOO_SMALL
    // and its exit line records that code.
    n = 4;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_DigestFinal(hash, out, &n));
    const std::string k = P(key), m = P(mac), h = P(hash);
    ExpectLines(Log().TakeSkf(),
                {{kMac, "SKF_MacInit, hKey = " + k + ", MacParam " + P(&p) + ", phMac " + P(&mac)},
                 {kMac, "SKF_MacInit, exit ulRet = 0"},
                 {kMac, "SKF_Mac, hMac = " + m},
                 {kMac, "SKF_Mac, exit ulRet = 0"},
                 {kMac, "SKF_MacUpdate, hMac = " + m},
                 {kMac, "SKF_MacUpdate, exit ulRet = 0"},
                 {kMac, "SKF_MacFinal, hMac = " + m},
                 {kMac, "SKF_MacFinal, exit ulRet = 0"},
                 {kMac, "SKF_MacInit, hKey = " + P(dev) + ", MacParam " + P(&p) + ", phMac " + P(&mac)},
                 {kMac, "SKF_MacInit, exit ulRet = 167772165"},
                 {kDig, "SKF_DigestInit, hDev = " + P(dev) +
                            ", ulAlgID = 4, pPubKey = 0, pucID = 0, ulIDLen = 0, phHash = " + P(&hash)},
                 {kDig, "SKF_DigestInit, exit, ulRet = 0"},
                 {kDig, "SKF_Digest, hHash = " + P(first) + ", pbData = " + P(data) +
                            ", ulDataLen = 3, pbHashData = " + P(out) + ", pulHashLen = " + P(&n)},
                 {kDig, "SKF_Digest, exit, ulRet = 0"},
                 {kDig, "SKF_DigestInit, hDev = " + P(dev) +
                            ", ulAlgID = 1, pPubKey = 0, pucID = 0, ulIDLen = 0, phHash = " + P(&hash)},
                 {kDig, "SKF_DigestInit, exit, ulRet = 0"},
                 {kDig, "SKF_DigestUpdate, hHash = " + h + ", pbData = " + P(data) + ", ulDataLen = 5"},
                 {kDig, "SKF_DigestUpdate, exit, ulRet = 0"},
                 {kDig, "SKF_DigestFinal, hHash = " + h + ", pHashData = " + P(out) + ", pulHashLen = " + P(&n)},
                 {kDig, "SKF_DigestFinal, exit, ulRet = 167772192"}});
    // The handles are closed after the comparison, so their close lines fall outside the list
    // compared above.
    SKF_CloseHandle(mac);
    SKF_CloseHandle(key);
    SKF_CloseHandle(hash);
    SKF_CloseHandle(first);
}

TEST_F(SkfCipherLog, RsaAndEccWithTheCallersBlobs) {
    RSAPUBLICKEYBLOB pub{};
    pub.BitLen = 1024;
    // The modulus field here is 256 bytes wide. A 1024-bit modulus fills its last 128 bytes,
    // starting at index 128 with 0xC1, and byte 255 makes it odd.
    pub.Modulus[256 - 128] = 0xC1;
    pub.Modulus[255] = 0x01;
    pub.PublicExponent[3] = 3;
    // The line prints the value behind pulOutputLen in hex ("0x7"), not its address; the null
    // output makes the call a size query answered with 128.
    ULONG n = 7;
    ASSERT_EQ(0u, SKF_ExtRSAPubKeyOperation(dev, &pub, kKey, 16, nullptr, &n));
    EXPECT_EQ(128u, n);
    BYTE sig[128] = {};
    // A 129-byte signature is longer than the 128-byte modulus and is refused before any
    // arithmetic.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_RSAVerify(dev, &pub, kKey, 16, sig, 129));
    RSAPRIVATEKEYBLOB prv{};
    // With a null length pointer, the entry line ends at pbOutput.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ExtRSAPriKeyOperation(dev, &prv, kKey, 16, sig, nullptr));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_GenExtRSAKey(dev, 2048, &prv));
    ECCPUBLICKEYBLOB ecc{};
    ECCSIGNATUREBLOB es{};
    // An all-zero ECC blob is a parameter error for both verify exports; the ExtECCVerify entry
    // line carries only hDev.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ExtECCVerify(dev, &ecc, kKey, 16, &es));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ECCVerify(dev, &ecc, kKey, 16, &es));
    const std::string d = P(dev);
    ExpectLines(Log().TakeSkf(),
                {{kRsa, "SKF_ExtRSAPubKeyOperation, hDev = " + d + ", pRSAPubKeyBlob = " + P(&pub) +
                            ", pbInput = " + P(kKey) + ", ulInputLen = 16, pbOutput = 0, * pulOutputLen = 0x7"},
                 {kRsa, "SKF_ExtRSAPubKeyOperation exit, ulRet = 0"},
                 {kRsa, "SKF_RSAVerify, hDev = " + d + ", pRSAPubKeyBlob = " + P(&pub) + ", pbData = " + P(kKey) +
                            ", ulDataLen = 16, pbSignature = " + P(sig) + ", ulSigLen = 129"},
                 {kRsa, "SKF_RSAVerify exit, ulRet = 167772166"},
                 {kRsa, "SKF_ExtRSAPriKeyOperation, hDev = " + d + ", pRSAPriKeyBlob = " + P(&prv) +
                            ", pbInput = " + P(kKey) + ", ulInputLen = 16, pbOutput = " + P(sig)},
                 {kRsa, "SKF_ExtRSAPriKeyOperation exit, ulRet = 167772166"},
                 {kRsa, "SKF_GenExtRSAKey, hDev = " + d + ", ulBitsLen = 2048, pBlob = " + P(&prv)},
                 {kRsa, "SKF_GenExtRSAKey exit, ulRet = 167772163"},
                 {kEcc, "SKF_ExtECCVerify hDev = " + d},
                 {kEcc, "SKF_ExtECCVerify, exit, ulRet = 167772166"},
                 {kEcc, "SKF_ECCVerify hDev = " + d + ", pECCPubKeyBlob = " + P(&ecc) + ", pbData = " + P(kKey) +
                            ", ulDataLen = 16, pSignature = " + P(&es)},
                 {kEcc, "SKF_ECCVerify, exit, ulRet = 167772166"}});
}

// The container, RSA and ECC families on handles that name nothing: each line's labels and value
// forms, the renamed lines of SKF_ImportPrivateKey1, and the exports that leave out their exit line.
TEST_F(SkfCipherLog, ContainerRsaAndEccLines) {
    // These handles name nothing, so each call fails its handle lookup (kMiss) unless a parameter
    // check refuses it first.
    const HCONTAINER c = reinterpret_cast<HCONTAINER>(0x7ffffff9);
    const std::string cs = P(c);
    BYTE data[8] = {};
    ULONG n = 8;
    ULONG type = 0;
    HANDLE key = nullptr;
    RSAPUBLICKEYBLOB rsa{};
    ECCPUBLICKEYBLOB ecc{};
    ECCSIGNATUREBLOB sig{};
    ECCCIPHERBLOB cipher{};
    const ULONG kMiss = SAR_INVALIDHANDLEERR;
    // The application's container exports: the name as text, a null name ending the line.
    const HAPPLICATION a = reinterpret_cast<HAPPLICATION>(0x7ffffff7);
    const std::string as = P(a);
    HCONTAINER made = nullptr;
    char names[4];
    // The size is logged back unchanged as "*pulSize = 3" after the call fails.
    ULONG size = 3;
    EXPECT_EQ(kMiss, SKF_CreateContainer(a, "C1", &made));
    // An empty name is refused as a parameter error, ahead of the handle lookup that refuses "C1".
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CreateContainer(a, "", &made));
    EXPECT_EQ(kMiss, SKF_DeleteContainer(a, "C2"));
    // A null container name ends the entry line right after "szContainerName = ".
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenContainer(a, nullptr, &made));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenContainer(a, "C3", nullptr));
    EXPECT_EQ(kMiss, SKF_EnumContainer(a, names, &size));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumContainer(a, nullptr, nullptr));
    EXPECT_EQ(kMiss, SKF_CloseContainer(c));
    EXPECT_EQ(kMiss, SKF_GetContainerType(c, &type));
    // bSignFlag is written as a raw byte: TRUE as 0x01, and FALSE in the next call as a NUL
    // character.
    EXPECT_EQ(kMiss, SKF_ImportCertificate(c, TRUE, data, 8));
    EXPECT_EQ(kMiss, SKF_ExportCACertificate(c, nullptr, &n));
    // SKF_ImportPrivateKey1 logs itself under the name SKF_ImportPrivateKey.
    EXPECT_EQ(kMiss, SKF_ImportPrivateKey1(c, FALSE, data, 8));
    EXPECT_EQ(kMiss, SKF_ExportPrivateKey1(c, 1, data, &n));
    EXPECT_EQ(kMiss, SKF_ImportSessionKey(c, SGD_SM4_ECB, data, 8, &key));
    EXPECT_EQ(kMiss, SKF_RSASignData(c, data, 8, data, &n));
    EXPECT_EQ(kMiss, SKF_RSADecrypt(c, data, 8, data, &n));  // fails before the padding: no exit line
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_RSAImportPubKeyBlob(c, data, 8));
    // An all-zero RSA blob is refused as a parameter error, and the exit line prints the session
    // key as 0.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_RSAExportSessionKey(c, SGD_SM4_CBC, &rsa, data, &n, &key));
    EXPECT_EQ(kMiss, SKF_RSADevVerify(c, data, 8, data, 8));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_GenECCKeyPair(c, SGD_SM2_2, &ecc));  // no exit line
    EXPECT_EQ(kMiss, SKF_ECCDecrypt(c, &cipher, nullptr, &n));
    // The ECC lines join label and value with no " = " (for example "pbData" followed by the
    // pointer), and the expected strings keep that form.
    EXPECT_EQ(kMiss, SKF_SM2_Sign(c, 1, data, 8, &sig));
    EXPECT_EQ(kMiss, SKF_SM2_Decrypt(c, 0, &cipher, data, &n));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenerateKeyWithECC(c, &ecc, &ecc, data, 8, &key));
    // The data buffer and the pointer of n appear in many lines, so their text forms are built
    // once.
    const std::string d = P(data), np = P(&n);
    ExpectLines(
        Log().TakeSkf(),
        {{kCon, "SKF_CreateContainer, hApplication = " + as + ", szContainerName = C1, phContainer = " + P(&made)},
         {kCon, "SKF_CreateContainer, exit, ulRet = 167772165"},
         {kCon, "SKF_CreateContainer, hApplication = " + as + ", szContainerName = , phContainer = " + P(&made)},
         {kCon, "SKF_CreateContainer, exit, ulRet = 167772166"},
         {kCon, "SKF_DeleteContainer, hApplication = " + as + ", szContainerName = C2"},
         {kCon, "SKF_DeleteContainer, exit, ulRet = 167772165"},
         {kCon, "SKF_OpenContainer, hApplication = " + as + ", szContainerName = "},
         {kCon, "SKF_OpenContainer, exit, ulRet = 167772166"},
         {kCon, "SKF_OpenContainer, hApplication = " + as + ", szContainerName = C3, phContainer = 0"},
         {kCon, "SKF_OpenContainer, exit, ulRet = 167772166"},
         {kCon,
          "SKF_EnumContainer, hApplication = " + as + ", szContainerName = " + P(names) + ", pulSize = " + P(&size)},
         {kCon, "SKF_EnumContainer, exit, ulRet = 167772165, *pulSize = 3"},
         {kCon, "SKF_EnumContainer, hApplication = " + as + ", szContainerName = 0, pulSize = 0"},
         {kCon, "SKF_EnumContainer, exit, ulRet = 167772166"},
         {kCon, "SKF_CloseContainer, hContainer = " + cs},
         {kCon, "SKF_CloseContainer, exit, ulRet = 167772165"},
         {kCon, "SKF_GetContainerType, hContainer = " + cs + ", pulContainerType = " + P(&type)},
         {kCon, "SKF_GetContainerType, exit, ulRet = 167772165, *pulContainerType = 0"},
         {kCon, "SKF_ImportCertificate, hContainer = " + cs + ", bSignFlag = \x01, pbCert = " + d + ", ulCertLen = 8"},
         {kCon, "SKF_ImportCertificate, exit, ulRet = 167772165"},
         {kCon, "SKF_ExportCACertificate, hContainer = " + cs + ", pbCert = 0, pulCertLen = " + np},
         {kCon, "SKF_ExportCACertificate, exit, ulRet = 167772165"},
         {kCon, std::string("SKF_ImportPrivateKey, hContainer = ") + cs + ", bSignFlag = " + std::string(1, '\0') +
                    ", pbBlob = " + d + ", ulBlobLen = 8"},
         {kCon, "SKF_ImportPrivateKey, exit, ulRet = 167772165"},
         {kCon,
          "SKF_ExportPrivateKey1, hContainer = " + cs + ", bSignFlag = \x01, pbBlob = " + d + ", ulBlobLen = " + np},
         {kCon, "SKF_ExportPrivateKey1, exit, ulRet = 167772165"},
         {kCon, "SKF_ImportSessionKey, hContainer = " + cs + ", ulAlgID = 1025, pbWrapedData = " + d +
                    ", ulWrapedLen = 8, phKey = " + P(&key)},
         {kCon, "SKF_ImportSessionKey, exit, ulRet = 167772165"},
         {kRsa, "SKF_RSASignData, hContainer = " + cs + ", pbData = " + d + ", ulDataLen = 8, pbSignature = " + d +
                    ", pulSigLen = " + np},
         {kRsa, "SKF_RSASignData exit, ulRet = 167772165"},
         {kRsa, "SKF_RSADecrypt, hContainer = " + cs + ", pbCipherText = " + d +
                    ", ulCipherTextLen = 8, pbPlainText = " + d + ", pulPlainTextLen = " + np},
         {kRsa, "SKF_RSAImportPubKeyBlob, hContainer = " + cs + ", pbData = " + d + ", ulDataLen = 8"},
         {kRsa, "SKF_RSAImportPubKeyBlob exit, ulRet = 167772163"},
         {kRsa, "SKF_RSAExportSessionKey, hContainer = " + cs + ", ulAlgID = 1026, pPubKey = " + P(&rsa) +
                    ", pbData = " + d + ", pulDataLen = " + np + ", phSessionKey = " + P(&key)},
         {kRsa, "SKF_RSAExportSessionKey exit, ulRet = 167772166, *phSessionKey = 0"},
         {kRsa, "SKF_RSADevVerify, hContainer = " + cs + ", pbData = " + d + ", ulDataLen = 8, pbSignature = " + d +
                    ", ulSigLen = 8"},
         {kRsa, "SKF_RSADevVerify exit, ulRet = 167772165"},
         {kEcc, "SKF_GenECCKeyPair, hContainer = " + cs + ", ulAlgId = 131584, pBlob = " + P(&ecc)},
         {kEcc, "SKF_ECCDecrypt hContainer = " + cs + ", pCipherText = " + P(&cipher) + ", pbPlainText0" +
                    ", pulPlainTextLen" + np},
         {kEcc, "SKF_ECCDecrypt, exit, ulRet = 167772165"},
         {kEcc,
          "SKF_SM2_Sign hContainer = " + cs + ", ulKeyType = 1, pbData" + d + ", ulDataLen = 8, pSignature" + P(&sig)},
         {kEcc, "SKF_SM2_Sign, exit, ulRet = 167772165"},
         {kEcc, "SKF_SM2_Decrypt hContainer = " + cs + ", ulKeyType = 0, pCipher" + P(&cipher) + ", pbPlain" + d +
                    ", pulPlainLen" + np},
         {kEcc, "SKF_SM2_Decrypt, exit, ulRet = 167772165"},
         {kEcc, "SKF_GenerateKeyWithECC hAgreementHandle = " + cs},
         {kEcc, "SKF_GenerateKeyWithECC, exit, ulRet = 167772166"}});
}

// The key bytes of SKF_SetSymmKey never reach the log, in any form.
TEST_F(SkfCipherLog, NoLineCarriesTheKeyBytes) {
    HANDLE key = nullptr;
    // The key is set on the real device handle this time, and the entry line is checked for below
    // so the search runs over a file that holds the call.
    ASSERT_EQ(0u, SKF_SetSymmKey(dev, kKey, SGD_SM4_ECB, &key));
    SKF_CloseHandle(key);
    const std::string all = Log().WholeFile();
    EXPECT_NE(all.find("SKF_SetSymmKey, hDev = " + P(dev)), std::string::npos);
    std::string upper, lower;
    // Builds the key in upper- and lower-case hex; the first 8 digits (4 bytes) of either must not
    // appear anywhere in the file.
    for (BYTE b : kKey) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02X", b);
        upper += two;
        std::snprintf(two, sizeof(two), "%02x", b);
        lower += two;
    }
    EXPECT_EQ(all.find(upper.substr(0, 8)), std::string::npos);
    EXPECT_EQ(all.find(lower.substr(0, 8)), std::string::npos);
    // The first 4 key bytes as raw characters must not appear either.
    EXPECT_EQ(all.find(std::string(reinterpret_cast<const char*>(kKey), 4)), std::string::npos);
}

}  // namespace
