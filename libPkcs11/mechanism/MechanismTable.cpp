/*
 * Serves C_GetMechanismList and C_GetMechanismInfo from a fixed array of rows, each a mechanism
 * type with its minimum and maximum key size and its flags. Lookups scan the array linearly, and
 * the list is returned in array order.
 */
#include "libPkcs11/mechanism/MechanismTable.h"

namespace {

constexpr CK_FLAGS kEncDec = CKF_ENCRYPT | CKF_DECRYPT;
// The RSA cipher rows also advertise signing and verifying.
constexpr CK_FLAGS kRsaCipher = CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;

// Digest rows carry 0 for both key sizes, since they use no key.
const CP11MechanismTable::Row kRows[] = {
    {CKM_RSA_X_509, {1024, 2048, kRsaCipher}},
    {CKM_MD5_RSA_PKCS, {1024, 2048, kSignVerify}},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, {1024, 2048, CKF_GENERATE_KEY_PAIR | CKF_HW}},
    {CKM_RSA_PKCS, {1024, 2048, kRsaCipher}},
    {CKM_SHA1_RSA_PKCS, {1024, 2048, kSignVerify | CKF_HW}},
    {CKM_RC2_KEY_GEN, {40, 128, CKF_GENERATE}},
    {CKM_RC2_ECB, {40, 128, kEncDec}},
    {CKM_RC2_CBC, {40, 128, kEncDec}},
    {CKM_RC4_KEY_GEN, {40, 128, CKF_GENERATE}},
    {CKM_RC4, {40, 128, kEncDec}},
    {CKM_DES_KEY_GEN, {64, 64, CKF_GENERATE}},
    {CKM_DES_ECB, {64, 64, kEncDec}},
    {CKM_DES_CBC, {64, 64, kEncDec}},
    {CKM_DES_CBC_PAD, {64, 64, kEncDec}},
    {CKM_DES3_KEY_GEN, {192, 192, CKF_GENERATE}},
    {CKM_DES3_ECB, {192, 192, kEncDec}},
    {CKM_DES3_CBC, {192, 192, kEncDec}},
    {CKM_DES3_CBC_PAD, {192, 192, kEncDec}},
    {CKM_MD2, {0, 0, CKF_DIGEST}},
    {CKM_MD5, {0, 0, CKF_DIGEST}},
    {CKM_SHA_1, {0, 0, CKF_DIGEST}},
};

}  // namespace

// Computed from the array size at compile time; the array holds 21 rows.
size_t CP11MechanismTable::Count() { return sizeof(kRows) / sizeof(kRows[0]); }

// The first match wins, so a duplicated type would hide its later row.
const CP11MechanismTable::Row* CP11MechanismTable::Find(CK_MECHANISM_TYPE type) {
    for (const Row& row : kRows) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

CK_RV CP11MechanismTable::GetMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    const CK_ULONG count = static_cast<CK_ULONG>(Count());
    if (!pMechanismList) {
        *pulCount = count;
        return CKR_OK;
    }
    // For example, *pulCount of 10 becomes 21 with CKR_BUFFER_TOO_SMALL, and nothing is written
    // into the list.
    if (*pulCount < count) {
        *pulCount = count;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG i = 0; i < count; ++i) pMechanismList[i] = kRows[i].type;
    *pulCount = count;
    return CKR_OK;
}

CK_RV CP11MechanismTable::GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    const Row* row = Find(type);
    if (!row) return CKR_MECHANISM_INVALID;
    *pInfo = row->info;
    return CKR_OK;
}
