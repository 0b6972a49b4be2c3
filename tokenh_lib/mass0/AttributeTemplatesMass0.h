#pragma once
#include "tokenh_lib/object/AttributeTypes.h"

class CAttributeList;

// The classes and key type of Mass0 ECC keys (the numbers of the Mass0 object index).
constexpr CK_ULONG kMass0ClassEccPublic = kVendorClassEccPublic;
constexpr CK_ULONG kMass0ClassEccPrivate = kVendorClassEccPrivate;
constexpr CK_ULONG kMass0KeyTypeEcc = 0x100;

// The templates of Mass0 ECC keys: the generic ECC key templates with the Mass0 class and key
// type.
void SetAttributePrvECCMass0(CAttributeList* list);
void SetAttributePubECCMass0(CAttributeList* list);
