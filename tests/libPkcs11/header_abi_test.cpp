// The packed layout of the module's records, offset by offset, as callers built against
// include/pkcs11.h see them: 4-byte CK_ULONG, 8-byte pointers, one-byte packing.
#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "cryptapilib/ck_attribute.h"
#include "include/pkcs11.h"

// Every pointer offset asserted below assumes 8-byte pointers. On any other build these checks
// stop compilation rather than failing at run time.
static_assert(sizeof(void*) == 8, "the module's layout is that of a 64-bit process");
// CK_ULONG and CK_LONG are 4 bytes wide, so a ULONG field followed by a pointer leaves no gap
// under one-byte packing.
static_assert(sizeof(CK_ULONG) == 4 && sizeof(CK_LONG) == 4, "4-byte CK_ULONG");

// This is a compile-time offset check. Its message is the stringized record.field, so a mismatch
// names the field that moved.
#define AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

// CK_VERSION is two single bytes, major then minor, with nothing between them.
static_assert(sizeof(CK_VERSION) == 2, "");
AT(CK_VERSION, minor, 1);

// The CK_INFO offsets trace as follows: version 2 bytes at 0, manufacturerID 32 bytes at 2, flags
// 4 at 34, libraryDescription 32 at 38, libraryVersion 2 at 70. That totals 72 with no padding.
static_assert(sizeof(CK_INFO) == 72, "");
AT(CK_INFO, manufacturerID, 2);
AT(CK_INFO, flags, 34);
AT(CK_INFO, libraryDescription, 38);
AT(CK_INFO, libraryVersion, 70);

// CK_SLOT_INFO is laid out as slotDescription 64 bytes at 0, manufacturerID 32 at 64, flags at 96,
// then two 2-byte versions at 100 and 102, for a total of 104.
static_assert(sizeof(CK_SLOT_INFO) == 104, "");
AT(CK_SLOT_INFO, manufacturerID, 64);
AT(CK_SLOT_INFO, flags, 96);
AT(CK_SLOT_INFO, hardwareVersion, 100);
AT(CK_SLOT_INFO, firmwareVersion, 102);

// CK_TOKEN_INFO runs label 32, manufacturerID 32, model 16, serialNumber 16, flags at 96, then ten
// 4-byte counters from 100 to 136. After them come the versions at 140 and 142 and a 16-byte
// utcTime at 144, for 160 in all.
static_assert(sizeof(CK_TOKEN_INFO) == 160, "");
AT(CK_TOKEN_INFO, manufacturerID, 32);
AT(CK_TOKEN_INFO, model, 64);
AT(CK_TOKEN_INFO, serialNumber, 80);
AT(CK_TOKEN_INFO, flags, 96);
AT(CK_TOKEN_INFO, ulMaxSessionCount, 100);
AT(CK_TOKEN_INFO, ulSessionCount, 104);
AT(CK_TOKEN_INFO, ulMaxRwSessionCount, 108);
AT(CK_TOKEN_INFO, ulRwSessionCount, 112);
AT(CK_TOKEN_INFO, ulMaxPinLen, 116);
AT(CK_TOKEN_INFO, ulMinPinLen, 120);
AT(CK_TOKEN_INFO, ulTotalPublicMemory, 124);
AT(CK_TOKEN_INFO, ulFreePublicMemory, 128);
AT(CK_TOKEN_INFO, ulTotalPrivateMemory, 132);
AT(CK_TOKEN_INFO, ulFreePrivateMemory, 136);
AT(CK_TOKEN_INFO, hardwareVersion, 140);
AT(CK_TOKEN_INFO, firmwareVersion, 142);
AT(CK_TOKEN_INFO, utcTime, 144);

// The four 4-byte fields are slotID, state, flags and ulDeviceError, giving 16 bytes.
static_assert(sizeof(CK_SESSION_INFO) == 16, "");
AT(CK_SESSION_INFO, state, 4);
AT(CK_SESSION_INFO, flags, 8);
AT(CK_SESSION_INFO, ulDeviceError, 12);

// There are three 4-byte fields: min size, max size and flags.
static_assert(sizeof(CK_MECHANISM_INFO) == 12, "");
AT(CK_MECHANISM_INFO, ulMaxKeySize, 4);
AT(CK_MECHANISM_INFO, flags, 8);

// The pointer sits at 4, unaligned, right after the 4-byte type, and the length follows it at 12.
// Natural alignment would instead put the pointer at 8 and make the record 24 bytes.
static_assert(sizeof(CK_MECHANISM) == 16, "");
AT(CK_MECHANISM, pParameter, 4);
AT(CK_MECHANISM, ulParameterLen, 12);

// CK_ATTRIBUTE has the same shape as CK_MECHANISM: a 4-byte type, an unaligned pointer at 4, and a
// 4-byte length at 12.
static_assert(sizeof(CK_ATTRIBUTE) == 16, "");
AT(CK_ATTRIBUTE, pValue, 4);
AT(CK_ATTRIBUTE, ulValueLen, 12);

// Four 8-byte function pointers fill 0 to 32. The 4-byte flags come at 32 and the 8-byte pReserved
// at 36, which totals 44.
static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 44, "");
AT(CK_C_INITIALIZE_ARGS, DestroyMutex, 8);
AT(CK_C_INITIALIZE_ARGS, LockMutex, 16);
AT(CK_C_INITIALIZE_ARGS, UnlockMutex, 24);
AT(CK_C_INITIALIZE_ARGS, flags, 32);
AT(CK_C_INITIALIZE_ARGS, pReserved, 36);

// ulEffectiveBits takes 4 bytes and the 8-byte iv follows at 4, giving 12.
static_assert(sizeof(CK_RC2_CBC_PARAMS) == 12, "");
AT(CK_RC2_CBC_PARAMS, iv, 4);

// The 2-byte version is followed by 68 function pointers of 8 bytes each, so 2 + 68 * 8 = 546.
static_assert(sizeof(CK_FUNCTION_LIST) == 546, "");
AT(CK_FUNCTION_LIST, C_Initialize, 2);
// C_WaitForSlotEvent is the 68th pointer, index 67, at offset 538.
AT(CK_FUNCTION_LIST, C_WaitForSlotEvent, 2 + 8 * 67);

// The core's PKCS#11 records are the interface's own.
static_assert(std::is_same<decltype(CK_ATTRIBUTE::ulValueLen), uint32_t>::value, "");

namespace {

// The function list in the standard order, written out from the standard.
const char* const kStandardOrder[] = {
    "C_Initialize",
    "C_Finalize",
    "C_GetInfo",
    "C_GetFunctionList",
    "C_GetSlotList",
    "C_GetSlotInfo",
    "C_GetTokenInfo",
    "C_GetMechanismList",
    "C_GetMechanismInfo",
    "C_InitToken",
    "C_InitPIN",
    "C_SetPIN",
    "C_OpenSession",
    "C_CloseSession",
    "C_CloseAllSessions",
    "C_GetSessionInfo",
    "C_GetOperationState",
    "C_SetOperationState",
    "C_Login",
    "C_Logout",
    "C_CreateObject",
    "C_CopyObject",
    "C_DestroyObject",
    "C_GetObjectSize",
    "C_GetAttributeValue",
    "C_SetAttributeValue",
    "C_FindObjectsInit",
    "C_FindObjects",
    "C_FindObjectsFinal",
    "C_EncryptInit",
    "C_Encrypt",
    "C_EncryptUpdate",
    "C_EncryptFinal",
    "C_DecryptInit",
    "C_Decrypt",
    "C_DecryptUpdate",
    "C_DecryptFinal",
    "C_DigestInit",
    "C_Digest",
    "C_DigestUpdate",
    "C_DigestKey",
    "C_DigestFinal",
    "C_SignInit",
    "C_Sign",
    "C_SignUpdate",
    "C_SignFinal",
    "C_SignRecoverInit",
    "C_SignRecover",
    "C_VerifyInit",
    "C_Verify",
    "C_VerifyUpdate",
    "C_VerifyFinal",
    "C_VerifyRecoverInit",
    "C_VerifyRecover",
    "C_DigestEncryptUpdate",
    "C_DecryptDigestUpdate",
    "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate",
    "C_GenerateKey",
    "C_GenerateKeyPair",
    "C_WrapKey",
    "C_UnwrapKey",
    "C_DeriveKey",
    "C_SeedRandom",
    "C_GenerateRandom",
    "C_GetFunctionStatus",
    "C_CancelFunction",
    "C_WaitForSlotEvent",
};

// A Member pairs a function's name with its offset in CK_FUNCTION_LIST, so order and placement are
// checked together.
struct Member {
    const char* name;
    size_t offset;
};

}  // namespace

// CK_PKCS11_FUNCTIONS expands MEMBER_ once per function, in header order, so members lists what
// the header declares in declaration order.
TEST(Pkcs11Header, FunctionListMembersFollowTheStandardOrder) {
    const Member members[] = {
#define MEMBER_(name, params) {#name, offsetof(CK_FUNCTION_LIST, name)},
        CK_PKCS11_FUNCTIONS(MEMBER_)
#undef MEMBER_
    };
    // The counts are compared first, so the loop below cannot index past kStandardOrder.
    ASSERT_EQ(sizeof(members) / sizeof(members[0]), sizeof(kStandardOrder) / sizeof(kStandardOrder[0]));
    for (size_t i = 0; i < sizeof(members) / sizeof(members[0]); ++i) {
        EXPECT_STREQ(members[i].name, kStandardOrder[i]) << i;
        // Each pointer must directly follow the previous one after the 2-byte version. Member 3,
        // for example, must sit at 2 + 24 = 26, so any gap or reordering fails here.
        EXPECT_EQ(members[i].offset, 2 + 8 * i) << members[i].name;
    }
}
