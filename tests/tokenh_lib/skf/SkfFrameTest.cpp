// The parts every SKF export shares: the records of the callers' header, the value forms of the
// log lines, the conversion of what an operation throws and the shell that writes an export's
// lines around its operation.
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/skf.h"
#include "log_capture.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/InfoLog.h"
#include "util/TextException.h"

namespace {

// The records at their exact sizes and offsets, as callers compiled against the header see them.
static_assert(sizeof(BOOL) == 1 && sizeof(ULONG) == 4 && sizeof(HANDLE) == sizeof(void*), "interface types");
// Each assert breaks the build if a record's size or a field's offset moves; offsets are checked
// at several points, so a shift in any earlier field is caught.
static_assert(sizeof(VERSION) == 2, "VERSION");
// 294 is not a multiple of 4, so this record ends with no padding out to 4-byte alignment.
static_assert(sizeof(DEVINFO) == 294, "DEVINFO");
// Reserved runs from 230 to the end at 294, which is 64 bytes, and MaxBufferSize takes the 4 bytes
// before it.
static_assert(offsetof(DEVINFO, SerialNumber) == 162 && offsetof(DEVINFO, AlgSymCap) == 198 &&
                  offsetof(DEVINFO, MaxBufferSize) == 226 && offsetof(DEVINFO, Reserved) == 230,
              "DEVINFO");
// FileSize and whatever follows it fill the last 12 bytes, from 32 to 44.
static_assert(sizeof(FILEATTRIBUTE) == 44 && offsetof(FILEATTRIBUTE, FileSize) == 32, "FILEATTRIBUTE");
// FeedBitLen is the last 4 bytes (40 to 44), and IVLen plus anything after it takes the 8 bytes
// from 32 to 40.
static_assert(sizeof(BLOCKCIPHERPARAM) == 44 && offsetof(BLOCKCIPHERPARAM, IVLen) == 32 &&
                  offsetof(BLOCKCIPHERPARAM, FeedBitLen) == 40,
              "BLOCKCIPHERPARAM");
// PublicExponent takes the last 4 bytes, from 264 to 268.
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268 && offsetof(RSAPUBLICKEYBLOB, PublicExponent) == 264, "RSAPUBLICKEYBLOB");
// Coefficient runs from 1036 to the end at 1164, which is 128 bytes.
static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164 && offsetof(RSAPRIVATEKEYBLOB, Prime1) == 524 &&
                  offsetof(RSAPRIVATEKEYBLOB, Coefficient) == 1036,
              "RSAPRIVATEKEYBLOB");
// YCoordinate runs from 68 to 132, a 64-byte field, so a 256-bit coordinate sits in its last 32
// bytes, as the ECC tests copy it at +32.
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132 && offsetof(ECCPUBLICKEYBLOB, YCoordinate) == 68, "ECCPUBLICKEYBLOB");
// 68 = 4 + 64: room for a 4-byte bit length and one 64-byte key field.
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
// Cipher starts right after the 4-byte CipherLen, and the record's size ends 4 bytes after that
// start.
static_assert(sizeof(ECCCIPHERBLOB) == 168 && offsetof(ECCCIPHERBLOB, CipherLen) == 160 &&
                  offsetof(ECCCIPHERBLOB, Cipher) == 164,
              "ECCCIPHERBLOB");
// 208 - 76 = 132, the public blob's size, and 376 - 208 = 168, the cipher blob's size: the two
// records sit back to back with no gap, and the cipher blob ends the record.
static_assert(sizeof(ENVELOPEDKEYBLOB) == 376 && offsetof(ENVELOPEDKEYBLOB, PubKey) == 76 &&
                  offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208,
              "ENVELOPEDKEYBLOB");

// A caller's packing setting does not change them.
#pragma pack(push, 1)
#undef TOKEN_SKF_RECORDS_H
namespace packed {
#include "include/skf_records.h"
// The #undef lets the record header be read a second time inside this namespace, so callers built
// with pack(1) and without it agree on these sizes.
static_assert(sizeof(ECCCIPHERBLOB) == 168 && sizeof(ENVELOPEDKEYBLOB) == 376 && sizeof(DEVINFO) == 294,
              "records under a caller's pack(1)");
}  // namespace packed
#pragma pack(pop)

// A null pointer prints as 0, not 0x0, and hex carries no 0x. A null text ends the line so later
// parts are dropped, while a null decAt or ptrAt drops only its own field.
TEST(SkfLogLine, ValueForms) {
    // Without this, str() returns an empty string, as the test below shows.
    testlog::InfoLinesOn on;
    // Prints as 0x1000002: there are no leading zeros.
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
    // Each case's line was built when the array was filled, so this only compares the finished
    // text.
    for (const Case& c : cases) EXPECT_EQ(std::string(c.text), c.line.str());
}

TEST(SkfLogLine, MaskShowsNeitherThePinNorItsLength) {
    testlog::InfoLinesOn on;
    // mask takes only the label, so no PIN ever reaches the line.
    const std::string a = SkfLogLine("V").mask(", szPIN = ").str();
    EXPECT_EQ(a, "V, szPIN = ******");
    EXPECT_EQ(a.find("123456"), std::string::npos);
    // The mask is one text for every PIN: a line does not tell a 6-character PIN from a 16.
    EXPECT_EQ(SkfLogLine("V").mask(", szPIN = ").str(), a);
}

// No InfoLinesOn is in force here, so str() gives an empty string even for a line with fields.
TEST(SkfLogLine, NothingIsBuiltForALineThatWouldNotBeWritten) {
    // The test program logs nowhere.
    const std::string off = SkfLogLine("F").ptr(" hDev = ", nullptr).dec(", n = ", 1).str();
    EXPECT_EQ("", off);
}

// A CTextException gives SAR_NOTSUPPORTYETERR and bad_alloc gives SAR_MEMORYERR. Any other std
// exception gives SAR_FAIL, and a normal return passes through unchanged.
TEST(SkfGuarded, ThrownFailuresBecomeCodes) {
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, skf::Guarded([]() -> uint32_t { throw CTextException("not implement"); }));
    EXPECT_EQ(SAR_MEMORYERR, skf::Guarded([]() -> uint32_t { throw std::bad_alloc(); }));
    EXPECT_EQ(SAR_FAIL, skf::Guarded([]() -> uint32_t { throw std::logic_error("x"); }));
    EXPECT_EQ(0x1234u, skf::Guarded([] { return 0x1234u; }));
}

// Each ExportLog tags its lines with its file name and "] ". The form chooses how the exit line
// shows the result: 0x0A000006 gives 167772166 in decimal, a000006 in hexadecimal, or nothing at
// all.
TEST(SkfExportLog, EachFormWritesItsLinesAroundTheGuardedOperation) {
    const skf::ExportLog dec{"SKF_One.cpp", 1, ", exit, ulRet = ", skf::ExportLog::kDecimal};
    const skf::ExportLog hex{"SKF_Two.cpp", 2, " exit ulRet = ", skf::ExportLog::kHexadecimal};
    const skf::ExportLog none{"SKF_Three.cpp", 3, ", exit", skf::ExportLog::kNoResult};
    // The log collects lines across all cases; the loop below compares only the new ones from each
    // case.
    testlog::TaggedLines log;
    size_t linesWhenRun = 0;
    bool ran = false;
    uint32_t out = 0;
    // The operation: notes how many lines were written before it ran, leaves 7 in `out`.
    auto op = [&](uint32_t rc) {
        // rc is copied because op's parameter is gone when Logged later calls the returned lambda.
        return [&, rc] {
            ran = true;
            // The count taken here lets the loop check that only the entry line came before the
            // operation.
            linesWhenRun = log.Lines().size();
            out = 7;
            return rc;
        };
    };
    // This reads out after the operation set it to 7, so "*pulOut = 7" shows that fields run after
    // the operation and after the result.
    auto fields = [&](SkfLogLine& exit) { exit.decAt(", *pulOut = ", &out); };
    auto entry = [] { return SkfLogLine("SKF_F").label(", a = 1"); };
    const std::string one = "SKF_One.cpp] ", two = "SKF_Two.cpp] ", three = "SKF_Three.cpp] ";
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t rc;
        bool ran;
        std::vector<std::string> lines;
    } cases[] = {
        {"plain, decimal",
         [&] { return dec.Logged("SKF_F", entry(), op(0x0A000006)); },
         0x0A000006,
         true,
         {one + "SKF_F, a = 1", one + "SKF_F, exit, ulRet = 167772166"}},
        {"plain, hexadecimal",
         [&] { return hex.Logged("SKF_F", entry(), op(0x0A000006)); },
         0x0A000006,
         true,
         {two + "SKF_F, a = 1", two + "SKF_F exit ulRet = a000006"}},
        {"no result on the exit line",
         [&] { return none.Logged("SKF_F", entry(), op(5)); },
         5,
         true,
         {three + "SKF_F, a = 1", three + "SKF_F, exit"}},
        {"the name the lines carry",
         [&] { return dec.Logged("SKF_G", SkfLogLine("SKF_G"), op(0)); },
         0,
         true,
         {one + "SKF_G", one + "SKF_G, exit, ulRet = 0"}},
        {"fields after the result show what the operation left",
         [&] { return hex.Logged("SKF_F", entry(), op(0x20), fields); },
         0x20,
         true,
         {two + "SKF_F, a = 1", two + "SKF_F exit ulRet = 20, *pulOut = 7"}},
        {"a thrown failure is the guard's code, with its exit line",
         [&] {
             // The guard turns the throw into SAR_NOTSUPPORTYETERR, and 0x0A000003 is written on
             // the exit line as 167772163.
             return dec.Logged("SKF_F", entry(), [&]() -> uint32_t {
                 ran = true;
                 linesWhenRun = log.Lines().size();
                 throw CTextException("not implement");
             });
         },
         SAR_NOTSUPPORTYETERR,
         true,
         {one + "SKF_F, a = 1", one + "SKF_F, exit, ulRet = 167772163"}},
        {"a check that passes",
         [&] {
             // A check that returns 0 lets the operation run, and the operation's code becomes the
             // result.
             return dec.Checked(
                 "SKF_F", entry(), [] { return 0u; }, op(3));
         },
         3,
         true,
         {one + "SKF_F, a = 1", one + "SKF_F, exit, ulRet = 3"}},
        {"a check that rejects: no operation, no exit line",
         [&] {
             // A nonzero check code is returned as it is. The operation never runs and no exit
             // line is written.
             return dec.Checked(
                 "SKF_F", entry(), [] { return 0xA2u; }, op(0));
         },
         0xA2,
         false,
         {one + "SKF_F, a = 1"}},
        {"a check that throws is guarded too",
         [&] {
             // Unlike a rejecting check, a throwing check still gets an exit line: SAR_MEMORYERR,
             // 0x0A00000E, which is 167772174.
             return dec.Checked(
                 "SKF_F", entry(), []() -> uint32_t { throw std::bad_alloc(); }, op(0));
         },
         SAR_MEMORYERR,
         false,
         {one + "SKF_F, a = 1", one + "SKF_F, exit, ulRet = 167772174"}},
        {"an exit line the result asks for",
         [&] { return dec.LoggedIf("SKF_F", entry(), op(4), [](uint32_t rc) { return rc == 4; }); },
         4,
         true,
         {one + "SKF_F, a = 1", one + "SKF_F, exit, ulRet = 4"}},
        {"an exit line the result does not ask for",
         [&] { return dec.LoggedIf("SKF_F", entry(), op(6), [](uint32_t rc) { return rc == 4; }); },
         6,
         true,
         {one + "SKF_F, a = 1"}},
    };
    // seen counts the lines from earlier cases, so each case is judged only on the lines it added.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ran = false;
        linesWhenRun = 0;
        out = 0;
        EXPECT_EQ(c.rc, c.call());
        EXPECT_EQ(c.ran, ran);
        const std::vector<std::string> all = log.Lines();
        // Keeps the begin() + seen below from passing end() if lines were ever lost.
        ASSERT_GE(all.size(), seen);
        EXPECT_EQ(c.lines, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()));
        // The entry line is out before the operation starts.
        if (c.ran) EXPECT_EQ(seen + 1, linesWhenRun);
        // Advance past this case's lines so that the next case sees only its own.
        seen = all.size();
    }
}

}  // namespace
