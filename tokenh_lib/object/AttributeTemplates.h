#pragma once

class CAttributeList;

// The fixed attribute templates every kind of object starts with. Each calls the template it
// builds on first, then sets its own attributes in a fixed order; setting a type again replaces
// the earlier value in place. The insertion order is the order of a stored record.
void SetAttributeApp(CAttributeList* list);
void SetAttributeKey(CAttributeList* list);
void SetAttributeData(CAttributeList* list);
void SetAttributeContainer(CAttributeList* list);
void SetAttributeCert(CAttributeList* list);
void SetAttributePrv(CAttributeList* list);
void SetAttributePrvECC(CAttributeList* list);
void SetAttributePrvECCMass1(CAttributeList* list);
void SetAttributePrvRSA(CAttributeList* list);
void SetAttributePub(CAttributeList* list);
void SetAttributePubECC(CAttributeList* list);
void SetAttributePubECCMass1(CAttributeList* list);
void SetAttributePubRSA(CAttributeList* list);
