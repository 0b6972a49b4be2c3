/*
 * Builds the storage record for a Mass2 object: the generic steps are bound to the object, and
 * each attribute, value and index step set here is a Mass2 step that sends nothing. The caller
 * owns the returned record.
 */
#include "tokenh_lib/mass2/StorageMass2.h"

CPkcsStorage* MakeStorageMass2(CPkcsBase* object) {
    CPkcsStorage* s = new CPkcsStorage();
    s->SetGenericSteps(object);
    s->loadAttr.reset(new BehavorObjectLoadAttrMass2());
    s->saveAttr.reset(new BehavorObjectSaveAttrMass2());
    s->deleteAttr.reset(new BehavorObjectDeleteAttrMass2());
    s->loadValue.reset(new BehavorObjectLoadValueMass2());
    s->saveValue.reset(new BehavorObjectSaveValueMass2());
    s->deleteValue.reset(new BehavorObjectDeleteValueMass2());
    s->saveIndex.reset(new BehavorObjectSaveIndexFileMass2());
    s->deleteIndex.reset(new BehavorObjectDeleteIndexFileMass2());
    return s;
}
