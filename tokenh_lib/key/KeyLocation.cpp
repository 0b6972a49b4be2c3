#include "tokenh_lib/key/KeyLocation.h"

#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "util/TextException.h"

namespace {

PropertyBase* PropertyOf(CPkcsBase* key) {
    if (!key) return nullptr;
    try {
        return key->GetProperty();
    } catch (const CTextException&) {
        return nullptr;  // a family without location records
    }
}

}  // namespace

uint16_t Mass0ValueFile(CPkcsBase* key) {
    const PropertyMass0* p = dynamic_cast<const PropertyMass0*>(PropertyOf(key));
    return p ? p->ValueFileId() : 0;
}

uint16_t Mass1ValueFile(CPkcsBase* key) {
    const PropertyMass1* p = dynamic_cast<const PropertyMass1*>(PropertyOf(key));
    return p && p->slot != PropertyMass1::kNoSlot ? p->GetObjectFileID(PropertyMass1::kValueFile) : 0;
}
