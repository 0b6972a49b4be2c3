/*
 * Encodes and decodes single attribute records in a type, length, value form and adapts that form
 * to the codec interface. WriteAttributeRecord and ReadAttributeRecord take the length-field width
 * as a parameter, so one pair serves both widths, and CAttributeContentMass1 fixes that width at
 * 4. The base class's vector overloads run the size-then-fill pattern through the virtual pointer
 * overloads. CAttributeCopyToContent keeps a list of types, without repeats, that the record
 * writer skips.
 */
#include "tokenh_lib/object/AttributeContent.h"

#include <algorithm>
#include <cstring>

#include "tokenh_lib/object/Attribute.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ByteReader.h"

namespace {

void PutLE(unsigned char* out, uint32_t v, size_t width) {
    // Writes the low `width` bytes of v, least significant first; for example, v = 0x0102 with
    // width 2 gives 02 01.
    for (size_t i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

CK_RV WriteAttributeRecord(const CAttribute& attr, size_t width, unsigned char* out, CK_ULONG* length) {
    if (!length) return CKR_ARGUMENTS_BAD;
    if (attr.GetAttrType() == CAttribute::kUnset) return CKR_ATTRIBUTE_TYPE_INVALID;
    const size_t n = attr.GetAttrLen();
    // A 70000-byte value is refused under width 2 rather than written with a cut-off length.
    if (width == 2 && n > 0xFFFF) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Example: width 4 and a 3-byte value give 4 + 4 + 3 = 11 bytes.
    const CK_ULONG total = static_cast<CK_ULONG>(4 + width + n);
    if (!out) {
        *length = total;
        return CKR_OK;
    }
    if (*length < total) {
        *length = total;
        return CKR_BUFFER_TOO_SMALL;
    }
    PutLE(out, attr.GetAttrType(), 4);
    PutLE(out + 4, static_cast<uint32_t>(n), width);
    if (n) std::memcpy(out + 4 + width, attr.GetAttrValue(), n);
    *length = total;
    return CKR_OK;
}

CK_RV ReadAttributeRecord(CAttribute& attr, size_t width, const unsigned char* data, size_t available, size_t* used) {
    ByteReader r(data, available);
    // Sized for the widest header, 4 + 4 bytes.
    uint8_t head[8] = {};
    // readBytes moves the reader past the header, so current() below points at the value. The
    // attribute is not touched until both checks pass.
    if (!r.readBytes(head, 4 + width)) return CKR_ATTRIBUTE_VALUE_INVALID;
    uint32_t type = 0, n = 0;
    for (size_t i = 0; i < 4; ++i) type |= static_cast<uint32_t>(head[i]) << (8 * i);
    for (size_t i = 0; i < width; ++i) n |= static_cast<uint32_t>(head[4 + i]) << (8 * i);
    if (r.remaining() < n) return CKR_ATTRIBUTE_VALUE_INVALID;
    attr.SetAttrType(type);
    attr.SetAttrValueBYTE(r.current(), static_cast<long>(n));
    // The caller advances by this to reach the next record.
    if (used) *used = 4 + width + n;
    return CKR_OK;
}

CK_RV CAtttibuteContentBase::GetContent(const CAttribute& attr, std::vector<unsigned char>& out) const {
    CK_ULONG n = 0;
    // The first call only sizes the record, and the second fills a buffer of exactly that size.
    CK_RV rv = GetContent(attr, nullptr, &n);
    if (rv != CKR_OK) return rv;
    out.resize(n);
    return GetContent(attr, out.data(), &n);
}

CK_RV CAtttibuteContentBase::SetContent(CAttribute& attr, const std::vector<unsigned char>& in) const {
    size_t used = 0;
    // Only the record at the start is read; the used count and any trailing bytes are dropped.
    return SetContent(attr, in.data(), in.size(), &used);
}

CK_RV CAttributeContentMass1::GetContent(const CAttribute& attr, unsigned char* out, CK_ULONG* length) const {
    return WriteAttributeRecord(attr, 4, out, length);
}

CK_RV CAttributeContentMass1::SetContent(CAttribute& attr, const unsigned char* data, size_t available,
                                         size_t* used) const {
    return ReadAttributeRecord(attr, 4, data, available, used);
}

CK_ULONG CAttributeContentMass1::GetContentLen(const CAttribute& attr) const {
    // kHeader is the 4-byte type plus the 4-byte length that GetContent writes.
    return static_cast<CK_ULONG>(kHeader + attr.GetAttrLen());
}

bool CAttributeCopyToContent::isCopyToContentAttr(CK_ATTRIBUTE_TYPE type) const {
    return std::find(m_excluded.begin(), m_excluded.end(), type) == m_excluded.end();
}

void CAttributeCopyToContent::Exclude(CK_ATTRIBUTE_TYPE type) {
    // A type already excluded is not added twice.
    if (isCopyToContentAttr(type)) m_excluded.push_back(type);
}
