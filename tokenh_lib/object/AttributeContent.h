#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cryptapilib/ck_attribute.h"

class CAttribute;

// The record form in which an object's attributes are kept on a key: records written back to back,
// no header, no count, no padding. Each record is the type (4 bytes, little-endian), the value
// length (2 bytes on Mass0 keys, 4 on Mass1 keys, little-endian) and the value bytes.
class CAtttibuteContentBase {
public:
    virtual ~CAtttibuteContentBase() = default;

    // Writes one record. CKR_ARGUMENTS_BAD for a null length pointer; CKR_ATTRIBUTE_TYPE_INVALID
    // for an unset attribute; CKR_ATTRIBUTE_VALUE_INVALID for a value the length field cannot
    // state; a null output asks for the record length; a short output gets the record length and
    // CKR_BUFFER_TOO_SMALL.
    virtual CK_RV GetContent(const CAttribute& attr, unsigned char* out, CK_ULONG* length) const = 0;
    // Reads the record at the start of `data` (`available` bytes) into the attribute and stores
    // the record length in *used. A header or value that would run past `available` is not read:
    // the attribute stays unchanged and the result is CKR_ATTRIBUTE_VALUE_INVALID.
    virtual CK_RV SetContent(CAttribute& attr, const unsigned char* data, size_t available, size_t* used) const = 0;
    // The record length of the attribute.
    virtual CK_ULONG GetContentLen(const CAttribute& attr) const = 0;

    // The vector is sized to the record length (zero-filled when it grows) and receives the record.
    CK_RV GetContent(const CAttribute& attr, std::vector<unsigned char>& out) const;
    // The record at the vector's start.
    CK_RV SetContent(CAttribute& attr, const std::vector<unsigned char>& in) const;
};

// One record with a length field of `width` bytes (2 or 4), as the record forms write it (with the
// results of GetContent) and read it (with those of SetContent).
CK_RV WriteAttributeRecord(const CAttribute& attr, size_t width, unsigned char* out, CK_ULONG* length);
CK_RV ReadAttributeRecord(CAttribute& attr, size_t width, const unsigned char* data, size_t available, size_t* used);

// Mass1 records: type LE32, length LE32, value. The Mass2 and .PFX families keep their
// attributes in the same form, and attribute lists without a form of their own are sized by it.
class CAttributeContentMass1 : public CAtttibuteContentBase {
public:
    using CAtttibuteContentBase::GetContent;
    using CAtttibuteContentBase::SetContent;
    static constexpr size_t kHeader = 8;
    CK_RV GetContent(const CAttribute& attr, unsigned char* out, CK_ULONG* length) const override;
    CK_RV SetContent(CAttribute& attr, const unsigned char* data, size_t available, size_t* used) const override;
    CK_ULONG GetContentLen(const CAttribute& attr) const override;
};

// The per-object filter of the record form: the types listed are NOT written, because their
// values live elsewhere on the key (a key file or a value file).
class CAttributeCopyToContent {
public:
    CAttributeCopyToContent() = default;
    CAttributeCopyToContent(std::initializer_list<CK_ATTRIBUTE_TYPE> excluded) : m_excluded(excluded) {}
    virtual ~CAttributeCopyToContent() = default;

    // True exactly when the type is not in the excluded list.
    virtual bool isCopyToContentAttr(CK_ATTRIBUTE_TYPE type) const;
    void Exclude(CK_ATTRIBUTE_TYPE type);
    const std::vector<CK_ATTRIBUTE_TYPE>& Excluded() const { return m_excluded; }

private:
    std::vector<CK_ATTRIBUTE_TYPE> m_excluded;
};
