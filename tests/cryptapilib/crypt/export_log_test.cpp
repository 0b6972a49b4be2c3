/*
 * Checks the lines the exported Crypt functions log on entry and exit, captured through
 * LogCapture: their exact text, that each names the interface source file, and that some functions
 * log nothing. The last test drives CCryptExportLog directly to show how it formats each kind of
 * parameter and result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cryptapilib/crypt/CryptLog.h"
#include "include/cryptapi.h"
#include "log_capture.h"
#include "util/Settings.h"

namespace {

// An address as the log shows it, written here independently of the library's formatter.
std::string Addr(const void* p) {
    // 32 bytes hold "0x", up to 16 hex digits and the terminator.
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Every captured line must name the interface source: the full path ends with that suffix and the
// base name is the file name alone.
void ExpectFromInterfaceFile(const std::vector<LogCapture::Line>& lines) {
    for (const LogCapture::Line& l : lines) {
        EXPECT_TRUE(EndsWith(l.fullFile, "cryptapilib/crypt/cryptapi.cpp")) << l.fullFile;
        EXPECT_EQ("cryptapi.cpp", l.baseFile);
    }
}

TEST(CryptExportLog, GetCertInfoLogsItsParametersAndResult) {
    const unsigned char cert[4] = {0x30, 0x02, 0x05, 0x00};
    int32_t intOut = 0, outLen = 10;
    char info[10];
    LogCapture log;
    // Out-of-range values such as length -4 and info number 27 are logged exactly as passed, and
    // each pointer is logged as its address.
    const int rc = GetCertInfo(-4, cert, 27, &intOut, &outLen, info);
    EXPECT_EQ(1, rc);
    const std::vector<std::string> expected = {
        "GetCertInfo, nCertLen = -4, Cert = " + Addr(cert) + ", CertInfoNo = 27, IntOutData = " + Addr(&intOut) +
            ", OutDataLen = " + Addr(&outLen) + ", CertInfo = " + Addr(info),
        "GetCertInfo exit, nRet = 1",
    };
    EXPECT_EQ(expected, log.Texts());
    ExpectFromInterfaceFile(log.Lines());
}

TEST(CryptExportLog, GetCertStatusLogsOnlyItsNameOnEntry) {
    uint32_t status = 0;
    LogCapture log;
    EXPECT_EQ(CRYPT_ERR_UNSUPPORTED, Crypt_GetCertStatus(nullptr, nullptr, 0, 0, &status));
    // With no parameters logged, the entry line is the name followed by a single space, and the
    // result is logged as its number, 23.
    const std::vector<std::string> expected = {"Crypt_GetCertStatus ", "Crypt_GetCertStatus exit, nRet = 23"};
    EXPECT_EQ(expected, log.Texts());
    ExpectFromInterfaceFile(log.Lines());
}

TEST(CryptExportLog, FindUserCertIsNotSupportedForAnyHandle) {
    uint32_t len = 0;
    // No context has this handle; the call still returns not-supported and logs the value as
    // lowercase hex.
    void* notAContext = reinterpret_cast<void*>(uintptr_t(0x7F000001));
    LogCapture log;
    EXPECT_EQ(int(CRYPT_ERR_NOT_SUPPORTED), Crypt_FindUserCert(notAContext, nullptr, 0, 2, nullptr, &len));
    const std::vector<std::string> expected = {
        "Crypt_FindUserCert, hProv = 0x7f000001, pbUserInfo = 0x0, cbUserInfo = 0, dwKeySpec = 2, pbCert = 0x0, "
        "pcbCert = " +
            Addr(&len),
        // 0x0A000003 as a signed decimal number
        "Crypt_FindUserCert exit, nRet = 167772163",
    };
    EXPECT_EQ(expected, log.Texts());
}

TEST(CryptExportLog, Base64AndErrorTextWriteNoLine) {
    LogCapture log;
    char text[8];
    uint32_t len = sizeof(text);
    // These three utility calls succeed but must leave the capture empty.
    EXPECT_EQ(0, Crypt_BinaryToBase64String(reinterpret_cast<const uint8_t*>("abc"), 3, 64, text, &len));
    uint8_t bin[3];
    len = sizeof(bin);
    EXPECT_EQ(0, Crypt_Base64StringToBinary("YWJj", 4, bin, &len));
    EXPECT_EQ(0, Crypt_GetErrorMsg(0, text, sizeof(text)));
    EXPECT_TRUE(log.Texts().empty());
}

TEST(CryptExportLog, FrameFormatsEachKindOfParameter) {
    LogCapture log;
    const char* pin = "12345678";
    CCryptExportLog frame("cryptapilib/crypt/cryptapi.cpp", 7, "Crypt_Login");
    // Secret takes no value and prints a fixed mask, a null Text prints nothing after "= ", Num
    // prints unsigned and Int signed decimal.
    frame.Ptr("hProv", reinterpret_cast<void*>(uintptr_t(0x1000002)))
        .Secret("pPwd")
        .Text("pszContainer", "SLOT2/CTAS")
        .Text("pszProvider", nullptr)
        .Num("dwProvType", 4294967295u)
        .Int("dwFlags", -2)
        .Enter();
    // Exit returns its argument unchanged.
    EXPECT_EQ(-7, frame.Exit(-7));
    EXPECT_EQ(4294967295u, frame.ExitUnsigned(4294967295u));
    // The second argument replaces the default ", exit, nRet = " text between the name and the
    // value.
    EXPECT_EQ(0, frame.Exit(0, " Exit nRet = "));
    frame.EnterNameOnly();
    const std::vector<std::string> expected = {
        "Crypt_Login, hProv = 0x1000002, pPwd = ********, pszContainer = SLOT2/CTAS, pszProvider = , "
        "dwProvType = 4294967295, dwFlags = -2",
        "Crypt_Login exit, nRet = -7",
        "Crypt_Login exit, ulRet = 4294967295",
        "Crypt_Login Exit nRet = 0",
        "Crypt_Login ",
    };
    EXPECT_EQ(expected, log.Texts());
    // The PIN text appears in no logged line.
    for (const std::string& line : log.Texts()) EXPECT_EQ(std::string::npos, line.find(pin));
}

}  // namespace
