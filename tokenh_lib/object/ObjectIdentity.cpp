/*
 * Gives an attribute list a new random identity and tells whether a list has one.
 */
#include "tokenh_lib/object/ObjectIdentity.h"

#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/SecureRandom.h"

namespace {
constexpr size_t kIdentitySize = 16;
}

bool GiveNewIdentity(CAttributeList* list) {
    if (!list) return false;
    unsigned char identity[kIdentitySize];
    // When the random fill fails, the list is left exactly as it was.
    if (!SecureRandomFill(identity, sizeof(identity))) return false;
    list->InsertBYTE(CKA_OBJECT_IDENTITY, identity, static_cast<long>(sizeof(identity)));
    return true;
}

bool HasIdentity(const CAttributeList* list) { return list && list->HasValue(CKA_OBJECT_IDENTITY); }
