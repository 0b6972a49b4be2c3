/*
 * Checks two status-word mappings and the wrong-PIN test against fixed tables. Each row of kCases
 * gives a code, either a card status word or a small number from 0 to 15, and what CMDToSAR and
 * CMDToSAR_2 must return for it. The second test feeds IsWrongPinStatus values on both sides of
 * the 63C0 to 63CF range.
 */
#include <gtest/gtest.h>

#include "tokenh_lib/apdu/StatusWordMap.h"
#include "util/ErrorCodes.h"

namespace {

struct MapCase {
    unsigned long code;
    uint32_t viaCMDToSAR;
    uint32_t viaCMDToSAR_2;
};

// The two mappings part only at 6A89, 6A8B and 6B00; 9000 and 7 both give 0 from each.
const MapCase kCases[] = {
    {0x9000, 0, 0},
    {0x6581, 0x0A00000E, 0x0A00000E},
    {0x6981, 0x0A00002D, 0x0A00002D},
    {0x6982, 0x0A00002D, 0x0A00002D},
    {0x6983, 0x0A000025, 0x0A000025},
    {0x6A82, 0x0A000031, 0x0A000031},
    {0x6A83, 0x0A000031, 0x0A000031},
    {0x6A84, 0x0A000030, 0x0A000030},
    {0x6A89, 0x0A00002F, 0x6A89},
    {0x6A93, 0x6A93, 0x6A93},
    {0x6A9B, 0x0A00000A, 0x0A00000A},
    {0x6E02, 0x0A000033, 0x0A000033},
    {0x6900, 0x0A000001, 0x0A000001},
    {0x6984, 0x0A000001, 0x0A000001},
    {0x6986, 0x0A000001, 0x0A000001},
    {0x6988, 0x0A000001, 0x0A000001},
    {0x6A80, 0x0A000001, 0x0A000001},
    {0x6A81, 0x0A000001, 0x0A000001},
    {0x6A86, 0x0A000001, 0x0A000001},
    {0x6A8B, 0x0A000001, 0x0A00002E},
    {0x6B00, 0x0A000001, 0x6B00},
    {0x6D00, 0x0A000001, 0x0A000001},
    {0x6E00, 0x0A000001, 0x0A000001},
    {0x6F00, 0x0A000001, 0x0A000001},
    {1, 0x0A000001, 0x0A000001},
    {2, 0x0A000006, 0x0A000006},
    {3, 0x0A000020, 0x0A000020},
    {4, 0x0A000003, 0x0A000003},
    {5, 0x0A000001, 0x0A000001},
    {6, 0x0A000001, 0x0A000001},
    {7, 0, 0},
    {8, 0x0A000001, 0x0A000001},
    {9, 0x0A000001, 0x0A000001},
    {10, 0x0A000001, 0x0A000001},
    {11, 0x0A00000E, 0x0A00000E},
    {12, 0x0A000005, 0x0A000005},
    {13, 0x0A000007, 0x0A000007},
    {14, 0x0A00001B, 0x0A00001B},
    // Not in the table: handed on as they are (63Cx becomes the PIN code in the PIN commands).
    {0x63C3, 0x63C3, 0x63C3},
    {0x6A88, 0x6A88, 0x6A88},
    {0, 0, 0},
    {15, 15, 15},
};

TEST(StatusWordMap, EveryCodeMapsAsTheTableSays) {
    for (const MapCase& c : kCases) {
        // The code is printed in hex so a mismatch names its row, since EXPECT_EQ keeps looping
        // after a failure.
        EXPECT_EQ(CMDToSAR(c.code), c.viaCMDToSAR) << std::hex << c.code;
        EXPECT_EQ(CMDToSAR_2(c.code), c.viaCMDToSAR_2) << std::hex << c.code;
    }
}

TEST(StatusWordMap, AWrongPinIs63CxAlone) {
    struct Case {
        uint32_t rc;
        bool wrongPin;
    };
    // Only 63C0 to 63CF count. A neighbour on either side, a code with bits above the low 16 such
    // as 163C3 or 0A0063C3, and 0 are all refused.
    const Case cases[] = {
        {0x63C0, true},  {0x63C5, true},   {0x63CF, true},      {0x63BF, false},     {0x63D0, false},
        {0x6300, false}, {0x163C3, false}, {0x0A0063C3, false}, {0x0A000024, false}, {0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWrongPinStatus(c.rc), c.wrongPin) << std::hex << c.rc;
}

}  // namespace
