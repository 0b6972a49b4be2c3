#pragma once
#include <cstddef>

#include "include/pkcs11.h"

// The mechanisms the module lists for every slot, with their key sizes and flags, served by
// C_GetMechanismList and C_GetMechanismInfo. The operations accept a few mechanisms more than
// the table lists (SHA-256 digests and signatures, MD2 signatures, RC2 with padding, AES, the
// on-key SSF33 cipher); the table is not consulted by them.
class CP11MechanismTable {
public:
    struct Row {
        CK_MECHANISM_TYPE type;
        CK_MECHANISM_INFO info;
    };

    static size_t Count();
    // The row of a mechanism, or null.
    static const Row* Find(CK_MECHANISM_TYPE type);

    // pulCount null: CKR_ARGUMENTS_BAD. Otherwise *pulCount becomes the number of rows; a null
    // list asks only for it; a list with room for fewer gives CKR_BUFFER_TOO_SMALL; else the
    // types are copied in table order.
    static CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
    // pInfo null: CKR_ARGUMENTS_BAD; a type without a row: CKR_MECHANISM_INVALID.
    static CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);
};
