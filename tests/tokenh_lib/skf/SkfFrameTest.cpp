// The parts every SKF export shares: the records of the callers' header, the value forms of the
// log lines and the conversion of what an operation throws.
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "include/skf.h"
#include "log_capture.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/TextException.h"

namespace {

// The records at their exact sizes and offsets, as callers compiled against the header see them.
static_assert(sizeof(BOOL) == 1 && sizeof(ULONG) == 4 && sizeof(HANDLE) == sizeof(void*), "interface types");
static_assert(sizeof(VERSION) == 2, "VERSION");
static_assert(sizeof(DEVINFO) == 294, "DEVINFO");
static_assert(offsetof(DEVINFO, SerialNumber) == 162 && offsetof(DEVINFO, AlgSymCap) == 198 &&
                  offsetof(DEVINFO, MaxBufferSize) == 226 && offsetof(DEVINFO, Reserved) == 230,
              "DEVINFO");
static_assert(sizeof(FILEATTRIBUTE) == 44 && offsetof(FILEATTRIBUTE, FileSize) == 32, "FILEATTRIBUTE");
static_assert(sizeof(BLOCKCIPHERPARAM) == 44 && offsetof(BLOCKCIPHERPARAM, IVLen) == 32 &&
                  offsetof(BLOCKCIPHERPARAM, FeedBitLen) == 40,
              "BLOCKCIPHERPARAM");
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268 && offsetof(RSAPUBLICKEYBLOB, PublicExponent) == 264, "RSAPUBLICKEYBLOB");
static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164 && offsetof(RSAPRIVATEKEYBLOB, Prime1) == 524 &&
                  offsetof(RSAPRIVATEKEYBLOB, Coefficient) == 1036,
              "RSAPRIVATEKEYBLOB");
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132 && offsetof(ECCPUBLICKEYBLOB, YCoordinate) == 68, "ECCPUBLICKEYBLOB");
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
static_assert(sizeof(ECCCIPHERBLOB) == 168 && offsetof(ECCCIPHERBLOB, CipherLen) == 160 &&
                  offsetof(ECCCIPHERBLOB, Cipher) == 164,
              "ECCCIPHERBLOB");
static_assert(sizeof(ENVELOPEDKEYBLOB) == 376 && offsetof(ENVELOPEDKEYBLOB, PubKey) == 76 &&
                  offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208,
              "ENVELOPEDKEYBLOB");

// A caller's packing setting does not change them.
#pragma pack(push, 1)
#undef TOKEN_SKF_RECORDS_H
namespace packed {
#include "include/skf_records.h"
static_assert(sizeof(ECCCIPHERBLOB) == 168 && sizeof(ENVELOPEDKEYBLOB) == 376 && sizeof(DEVINFO) == 294,
              "records under a caller's pack(1)");
}  // namespace packed
#pragma pack(pop)

TEST(SkfLogLine, ValueForms) {
    testlog::InfoLinesOn on;
    HANDLE handle = reinterpret_cast<HANDLE>(0x01000002);
    uint32_t size = 10;
    HANDLE found = reinterpret_cast<HANDLE>(0x0100000A);
    struct Case {
        SkfLogLine line;
        const char* text;
    } cases[] = {
        {SkfLogLine("F").ptr(" hDev = ", handle), "F hDev = 0x1000002"},
        {SkfLogLine("F").ptr(" hDev = ", nullptr), "F hDev = 0"},
        {SkfLogLine("F").dec(", ulRet = ", 0x0A000006), "F, ulRet = 167772166"},
        {SkfLogLine("F").hex(" exit ulRet = ", 0x0A000006), "F exit ulRet = a000006"},
        {SkfLogLine("F").hex(" exit ulRet = ", 0), "F exit ulRet = 0"},
        {SkfLogLine("F").text(" szName = ", "abc").dec(", n = ", 1), "F szName = abc, n = 1"},
        {SkfLogLine("F").text(" szName = ", nullptr).dec(", n = ", 1).label(" more"), "F szName = "},
        {SkfLogLine("F").raw(", bPresent = ", 1), "F, bPresent = \x01"},
        {SkfLogLine("F").decAt(", *pulSize = ", &size), "F, *pulSize = 10"},
        {SkfLogLine("F").decAt(", *pulSize = ", nullptr).label("."), "F."},
        {SkfLogLine("F").ptrAt(", *phDev = ", &found), "F, *phDev = 0x100000a"},
        {SkfLogLine("F").ptrAt(", *phDev = ", nullptr), "F"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.text), c.line.str());
}

TEST(SkfLogLine, MaskShowsNeitherThePinNorItsLength) {
    testlog::InfoLinesOn on;
    const std::string a = SkfLogLine("V").mask(", szPIN = ").str();
    EXPECT_EQ(a, "V, szPIN = ******");
    EXPECT_EQ(a.find("123456"), std::string::npos);
    // The mask is one text for every PIN: a line does not tell a 6-character PIN from a 16.
    EXPECT_EQ(SkfLogLine("V").mask(", szPIN = ").str(), a);
}

TEST(SkfLogLine, NothingIsBuiltForALineThatWouldNotBeWritten) {
    // The test program logs nowhere.
    const std::string off = SkfLogLine("F").ptr(" hDev = ", nullptr).dec(", n = ", 1).str();
    EXPECT_EQ("", off);
}

TEST(SkfGuarded, ThrownFailuresBecomeCodes) {
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, skf::Guarded([]() -> uint32_t { throw CTextException("not implement"); }));
    EXPECT_EQ(SAR_MEMORYERR, skf::Guarded([]() -> uint32_t { throw std::bad_alloc(); }));
    EXPECT_EQ(SAR_FAIL, skf::Guarded([]() -> uint32_t { throw std::logic_error("x"); }));
    EXPECT_EQ(0x1234u, skf::Guarded([] { return 0x1234u; }));
}

}  // namespace
