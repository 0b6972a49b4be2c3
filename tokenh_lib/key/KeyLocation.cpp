/*
 * Gives a key's location record, or null when the key is null or its family throws instead of
 * having one.
 */
#include "tokenh_lib/key/KeyLocation.h"

#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "util/TextException.h"

PropertyBase* KeyPropertyOf(CPkcsBase* key) {
    if (!key) return nullptr;
    try {
        return key->GetProperty();
    } catch (const CTextException&) {
        return nullptr;  // a family without location records
    }
}
