/*
 * Stores key bytes shared by every block cipher variant: SetKey only appends to the stored key,
 * and KeySetup only checks that its length equals GetKeySize.
 */
#include "tokenh_lib/session/ObjectKeySymmBase.h"

#include "util/ErrorCodes.h"

ObjectKeySymmBase::~ObjectKeySymmBase() = default;

ULONG ObjectKeySymmBase::KeySetup() { return m_key.size() == GetKeySize() ? SAR_OK : SAR_INDATALENERR; }

ULONG ObjectKeySymmBase::SetKey(const BYTE* key, ULONG len) {
    if (!key && len) return SAR_INVALIDPARAMERR;
    // Calls add up rather than replace: two 8-byte calls leave a 16-byte key, which a DES KeySetup
    // then refuses.
    if (len) m_key.append(key, len);
    return SAR_OK;
}
