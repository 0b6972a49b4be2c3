/*
 * Builds attribute templates for Mass0 ECC keys: each starts from the generic ECC template, then
 * inserts the Mass0 class, key type and fixed flags.
 */
#include "tokenh_lib/mass0/AttributeTemplatesMass0.h"

#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"

// Private key: not extractable, generated on the key, private; a null list is ignored.
void SetAttributePrvECCMass0(CAttributeList* list) {
    if (!list) return;
    SetAttributePrvECC(list);
    list->InsertULONG(CKA_CLASS, kMass0ClassEccPrivate);
    list->InsertULONG(CKA_KEY_TYPE, kMass0KeyTypeEcc);
    list->InsertBOOL(CKA_EXTRACTABLE, 0);
    list->InsertBOOL(CKA_LOCAL, 1);
    list->InsertBOOL(CKA_PRIVATE, 1);
}

void SetAttributePubECCMass0(CAttributeList* list) {
    if (!list) return;
    SetAttributePubECC(list);
    list->InsertULONG(CKA_CLASS, kMass0ClassEccPublic);
    list->InsertULONG(CKA_KEY_TYPE, kMass0KeyTypeEcc);
    list->InsertBOOL(CKA_EXTRACTABLE, 0);
    list->InsertBOOL(CKA_LOCAL, 1);
    list->InsertBOOL(CKA_PRIVATE, 0);
}
