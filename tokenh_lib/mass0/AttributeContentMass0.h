/*
 * Declares the codec for Mass0 attribute records.
 */
#pragma once
#include <cstddef>

#include "cryptapilib/ck_attribute.h"
#include "tokenh_lib/object/AttributeContent.h"

// Mass0 records: type LE32, length LE16, value (at most 65535 bytes).
class CAttributeContentMass0 : public CAtttibuteContentBase {
public:
    using CAtttibuteContentBase::GetContent;
    using CAtttibuteContentBase::SetContent;
    // Four type bytes and two length bytes; the using-declarations keep the base's other
    // GetContent and SetContent overloads visible beside these overrides.
    static constexpr size_t kHeader = 6;
    CK_RV GetContent(const CAttribute& attr, unsigned char* out, CK_ULONG* length) const override;
    CK_RV SetContent(CAttribute& attr, const unsigned char* data, size_t available, size_t* used) const override;
    CK_ULONG GetContentLen(const CAttribute& attr) const override;
};
