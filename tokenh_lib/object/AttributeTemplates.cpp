/*
 * Fills an attribute list with the starting attributes of each object kind. Each template first
 * runs the one it extends: App under Key, Data, Container and Cert; Key under Prv and Pub; Prv
 * under the private ECC and RSA ones; Pub under the public ones. An attribute that a base sets and
 * a later template sets again ends with the later value. Every template does nothing on a null
 * list.
 */
#include "tokenh_lib/object/AttributeTemplates.h"

#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"

namespace {

// Inserts the type with no value (null pointer, length 0), so the attribute holds its place in the
// record before any value is known.
void Empty(CAttributeList* list, CK_ATTRIBUTE_TYPE type) {
    list->InsertBYTE(type, static_cast<const void*>(nullptr), 0);
}

}  // namespace

void SetAttributeApp(CAttributeList* list) {
    if (!list) return;
    list->InsertULONG(CKA_CLASS, CKO_DATA);
    list->InsertBOOL(CKA_TOKEN, 0);
    list->InsertBOOL(CKA_PRIVATE, 0);
    list->InsertBOOL(CKA_MODIFIABLE, 1);
}

// CKA_CLASS goes from App's CKO_DATA to CKO_SECRET_KEY here; CKK_DES stays as the key type unless
// a later template sets another.
void SetAttributeKey(CAttributeList* list) {
    if (!list) return;
    SetAttributeApp(list);
    list->InsertULONG(CKA_CLASS, CKO_SECRET_KEY);
    list->InsertULONG(CKA_KEY_TYPE, CKK_DES);
    list->InsertBOOL(CKA_DERIVE, 0);
    list->InsertBOOL(CKA_LOCAL, 1);
}

// Class and token repeat App's values; application, object ID and value then follow, present but
// empty.
void SetAttributeData(CAttributeList* list) {
    if (!list) return;
    SetAttributeApp(list);
    list->InsertULONG(CKA_CLASS, CKO_DATA);
    list->InsertBOOL(CKA_TOKEN, 0);
    Empty(list, CKA_APPLICATION);
    Empty(list, CKA_OBJECT_ID);
    Empty(list, CKA_VALUE);
}

// A token object labelled with the nine bytes of CONTAINER, with no terminating zero.
void SetAttributeContainer(CAttributeList* list) {
    if (!list) return;
    SetAttributeApp(list);
    list->InsertBOOL(CKA_TOKEN, 1);
    list->InsertULONG(CKA_CLASS, CKO_DATA);
    list->InsertBYTE(CKA_LABEL, "CONTAINER", 9);
    list->InsertBOOL(CKA_MODIFIABLE, 1);
    list->InsertBOOL(CKA_PRIVATE, 0);
}

// The six certificate fields are present but empty, in this order, after the X.509 certificate
// type.
void SetAttributeCert(CAttributeList* list) {
    if (!list) return;
    SetAttributeApp(list);
    list->InsertULONG(CKA_CLASS, CKO_CERTIFICATE);
    list->InsertBOOL(CKA_TOKEN, 1);
    list->InsertULONG(CKA_CERTIFICATE_TYPE, CKC_X_509);
    for (CK_ATTRIBUTE_TYPE t : {CKA_START_DATE, CKA_END_DATE, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE})
        Empty(list, t);
}

// Built on Key, so class and key type are still CKO_SECRET_KEY and CKK_DES until a narrower
// template sets them.
void SetAttributePrv(CAttributeList* list) {
    if (!list) return;
    SetAttributeKey(list);
    list->InsertBOOL(CKA_SENSITIVE, 1);
    list->InsertBOOL(CKA_SECONDARY_AUTH, 0);
    list->InsertULONG(CKA_AUTH_PIN_FLAGS, 0);
    list->InsertBOOL(CKA_SIGN, 1);
    list->InsertBOOL(CKA_SIGN_RECOVER, 1);
    list->InsertBOOL(CKA_UNWRAP, 1);
    list->InsertBOOL(CKA_EXTRACTABLE, 1);
    list->InsertBOOL(CKA_ALWAYS_SENSITIVE, 0);
    list->InsertBOOL(CKA_NEVER_EXTRACTABLE, 0);
    Empty(list, CKA_START_DATE);
    Empty(list, CKA_END_DATE);
}

// CKA_EXTRACTABLE 0 replaces Prv's 1, and CKA_PRIVATE 1 replaces App's 0.
void SetAttributePrvECC(CAttributeList* list) {
    if (!list) return;
    SetAttributePrv(list);
    list->InsertBOOL(CKA_EXTRACTABLE, 0);
    list->InsertBOOL(CKA_LOCAL, 1);
    list->InsertBOOL(CKA_PRIVATE, 1);
}

// Sets class CKO_PRIVATE_KEY and key type CKK_EC, replacing Key's values in place.
void SetAttributePrvECCMass1(CAttributeList* list) {
    if (!list) return;
    SetAttributePrvECC(list);
    list->InsertULONG(CKA_CLASS, CKO_PRIVATE_KEY);
    list->InsertULONG(CKA_KEY_TYPE, CKK_EC);
    list->InsertBOOL(CKA_EXTRACTABLE, 0);
    list->InsertBOOL(CKA_LOCAL, 1);
    list->InsertBOOL(CKA_PRIVATE, 1);
}

// The eight RSA components follow all the Prv attributes, each present but empty.
void SetAttributePrvRSA(CAttributeList* list) {
    if (!list) return;
    SetAttributePrv(list);
    list->InsertULONG(CKA_CLASS, CKO_PRIVATE_KEY);
    list->InsertULONG(CKA_KEY_TYPE, CKK_RSA);
    list->InsertBOOL(CKA_TOKEN, 1);
    // A private key is a private object: its record on a key needs the user's right to read.
    list->InsertBOOL(CKA_PRIVATE, 1);
    for (CK_ATTRIBUTE_TYPE t : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        Empty(list, t);
}

// CKA_EXTRACTABLE is present with no value, CKA_LOCAL 0 replaces Key's 1, and the class becomes
// CKO_PUBLIC_KEY.
void SetAttributePub(CAttributeList* list) {
    if (!list) return;
    SetAttributeKey(list);
    Empty(list, CKA_SUBJECT);
    list->InsertBOOL(CKA_LOCAL, 0);
    Empty(list, CKA_START_DATE);
    Empty(list, CKA_END_DATE);
    Empty(list, CKA_EXTRACTABLE);
    list->InsertULONG(CKA_CLASS, CKO_PUBLIC_KEY);
    list->InsertBOOL(CKA_VERIFY, 1);
    list->InsertBOOL(CKA_WRAP, 1);
    list->InsertBOOL(CKA_VERIFY_RECOVER, 1);
    list->InsertBOOL(CKA_SENSITIVE, 1);
}

// Gives CKA_EXTRACTABLE the value 0 and sets CKA_LOCAL back to 1.
void SetAttributePubECC(CAttributeList* list) {
    if (!list) return;
    SetAttributePub(list);
    list->InsertBOOL(CKA_EXTRACTABLE, 0);
    list->InsertBOOL(CKA_LOCAL, 1);
    list->InsertBOOL(CKA_PRIVATE, 0);
}

// Sets key type CKK_EC in place of Key's CKK_DES.
void SetAttributePubECCMass1(CAttributeList* list) {
    if (!list) return;
    SetAttributePubECC(list);
    list->InsertULONG(CKA_CLASS, CKO_PUBLIC_KEY);
    list->InsertULONG(CKA_KEY_TYPE, CKK_EC);
    list->InsertBOOL(CKA_EXTRACTABLE, 0);
    list->InsertBOOL(CKA_LOCAL, 1);
    list->InsertBOOL(CKA_PRIVATE, 0);
}

// A token object with key type CKK_RSA; unlike PubECC, it keeps CKA_EXTRACTABLE empty and
// CKA_LOCAL 0.
void SetAttributePubRSA(CAttributeList* list) {
    if (!list) return;
    SetAttributePub(list);
    list->InsertULONG(CKA_CLASS, CKO_PUBLIC_KEY);
    list->InsertBOOL(CKA_TOKEN, 1);
    list->InsertULONG(CKA_KEY_TYPE, CKK_RSA);
}
