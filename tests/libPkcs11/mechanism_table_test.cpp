// The mechanism list and information served for every slot.
#include <gtest/gtest.h>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/MechanismTable.h"

namespace {

// A Row is the expected CK_MECHANISM_INFO of one listed type, in table order.
struct Row {
    CK_MECHANISM_TYPE type;
    CK_ULONG min, max;
    CK_FLAGS flags;
};

// The 21 rows in their order, with the flags as numbers.
const Row kExpected[] = {
    {0x003, 1024, 2048, 0x2B00}, {0x005, 1024, 2048, 0x2800}, {0x000, 1024, 2048, 0x10001}, {0x001, 1024, 2048, 0x2B00},
    {0x006, 1024, 2048, 0x2801}, {0x100, 40, 128, 0x8000},    {0x101, 40, 128, 0x300},      {0x102, 40, 128, 0x300},
    {0x110, 40, 128, 0x8000},    {0x111, 40, 128, 0x300},     {0x120, 64, 64, 0x8000},      {0x121, 64, 64, 0x300},
    {0x122, 64, 64, 0x300},      {0x125, 64, 64, 0x300},      {0x131, 192, 192, 0x8000},    {0x132, 192, 192, 0x300},
    {0x133, 192, 192, 0x300},    {0x136, 192, 192, 0x300},    {0x200, 0, 0, 0x400},         {0x210, 0, 0, 0x400},
    {0x220, 0, 0, 0x400},
};
// There are 21 rows, the count that GetMechanismList must report.
constexpr CK_ULONG kRows = sizeof(kExpected) / sizeof(kExpected[0]);

}  // namespace

// This checks the length protocol. A null list reports the count. A too-small buffer gets
// CKR_BUFFER_TOO_SMALL with the needed count and no entries written. A larger buffer gets the
// entries and the count shrinks to 21.
TEST(MechanismTable, ListFollowsTheLengthProtocol) {
    CK_ULONG count = 0;
    // A null count pointer is refused, even with a null list.
    EXPECT_EQ(CP11MechanismTable::GetMechanismList(nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(CP11MechanismTable::GetMechanismList(nullptr, &count), CKR_OK);
    EXPECT_EQ(count, kRows);

    // The array has room for one extra entry, for the oversized call below.
    CK_MECHANISM_TYPE list[kRows + 1];
    // This is a sentinel in the last slot a short write could reach. It must survive the too-small
    // call untouched.
    list[kRows - 1] = 0xDEAD;
    count = kRows - 1;
    EXPECT_EQ(CP11MechanismTable::GetMechanismList(list, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(list[kRows - 1], 0xDEADu);

    // The buffer is given as one entry larger than needed. The count comes back as exactly 21.
    count = kRows + 1;
    ASSERT_EQ(CP11MechanismTable::GetMechanismList(list, &count), CKR_OK);
    ASSERT_EQ(count, kRows);
    for (CK_ULONG i = 0; i < kRows; ++i) EXPECT_EQ(list[i], kExpected[i].type) << i;
}

// Every listed type must return its row's min, max and flags. A null info pointer and types
// outside the list are refused.
TEST(MechanismTable, InfoOfEveryRowAndRefusals) {
    for (const Row& row : kExpected) {
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(CP11MechanismTable::GetMechanismInfo(row.type, &info), CKR_OK) << row.type;
        // Unary + turns the packed field into a plain value. EXPECT_EQ takes its arguments by
        // reference, and a reference cannot bind to a field of a one-byte-packed record.
        EXPECT_EQ(+info.ulMinKeySize, row.min) << row.type;
        EXPECT_EQ(+info.ulMaxKeySize, row.max) << row.type;
        EXPECT_EQ(+info.flags, row.flags) << row.type;
    }
    CK_MECHANISM_INFO info{};
    // A null info pointer is refused as bad arguments.
    EXPECT_EQ(CP11MechanismTable::GetMechanismInfo(CKM_MD5, nullptr), CKR_ARGUMENTS_BAD);
    // Accepted by the operations but not listed.
    for (CK_MECHANISM_TYPE unlisted :
         {CKM_AES_ECB, CKM_SHA256, CKM_SHA256_RSA_PKCS, CKM_RC2_CBC_PAD, CKM_VENDOR_SSF33_ECB, CKM_SHA224}) {
        // These types are accepted by the operations but are not in the table, so GetMechanismInfo
        // rejects them.
        EXPECT_EQ(CP11MechanismTable::GetMechanismInfo(unlisted, &info), CKR_MECHANISM_INVALID) << unlisted;
    }
}
