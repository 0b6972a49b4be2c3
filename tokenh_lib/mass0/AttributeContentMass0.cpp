/*
 * Reads and writes single attributes as Mass0 records through the shared record helpers, and sizes
 * a record as its header plus the value.
 */
#include "tokenh_lib/mass0/AttributeContentMass0.h"

#include "tokenh_lib/object/Attribute.h"

CK_RV CAttributeContentMass0::GetContent(const CAttribute& attr, unsigned char* out, CK_ULONG* length) const {
    return WriteAttributeRecord(attr, 2, out, length);
}

CK_RV CAttributeContentMass0::SetContent(CAttribute& attr, const unsigned char* data, size_t available,
                                         size_t* used) const {
    return ReadAttributeRecord(attr, 2, data, available, used);
}

// A 20-byte value needs a 26-byte record.
CK_ULONG CAttributeContentMass0::GetContentLen(const CAttribute& attr) const {
    return static_cast<CK_ULONG>(kHeader + attr.GetAttrLen());
}
