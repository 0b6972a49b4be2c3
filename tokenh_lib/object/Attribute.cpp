/*
 * Implements an attribute whose value is an owned byte vector. Every write of a value passes
 * through Assign, either directly or through SetAttrValueBYTE, which turns a null pointer or a
 * length of 0 or below into ClearValue. This keeps the wipe-before-release rule in one place.
 * Numbers are decoded little-endian and booleans come from the first byte. ExportValue and
 * GetAttribute apply two size-query output protocols to the same value, and the static helpers
 * search and trace raw templates without needing an attribute object.
 */
#include "tokenh_lib/object/Attribute.h"

#include <cstring>

#include "tokenh_lib/object/AttributeNames.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/Endian.h"
#include "util/ErrorCodes.h"
#include "util/HelpUtil.h"
#include "util/SecureMemory.h"

CAttribute::CAttribute() : m_type(kUnset) {}

// A null entry leaves the type unset and the value empty.
CAttribute::CAttribute(const CK_ATTRIBUTE* entry) : m_type(kUnset) {
    if (entry) SetAttr(*entry);
}

// Routed through SetAttrValueBYTE, so null data or a length of 0 or below gives an empty value
// that still carries the given type.
CAttribute::CAttribute(CK_ATTRIBUTE_TYPE type, const void* data, long length) : m_type(type) {
    SetAttrValueBYTE(data, length);
}

CAttribute::CAttribute(const CAttribute& other) : m_type(other.m_type) {
    Assign(other.m_value.data(), other.m_value.size());
}

CAttribute& CAttribute::operator=(const CAttribute& other) {
    // Without this check, a = a would let Assign wipe the very bytes it then copies from.
    if (this != &other) {
        m_type = other.m_type;
        Assign(other.m_value.data(), other.m_value.size());
    }
    return *this;
}

// The whole capacity is wiped, not just the size, because clear() and shorter values keep the
// buffer, so bytes of an earlier longer value can lie past the current size.
CAttribute::~CAttribute() { SecureWipe(m_value.data(), m_value.capacity()); }

void CAttribute::Assign(const unsigned char* data, size_t length) {
    // The old bytes are wiped before the vector may move or shrink.
    SecureWipe(m_value.data(), m_value.capacity());
    // Growing swaps in an empty vector reserved to the exact length, and the old buffer, already
    // wiped, is released when `bigger` leaves this block. Example: capacity 4 and a 16-byte value
    // give a fresh 16-byte buffer. When the value fits, assign reuses the current buffer.
    if (length > m_value.capacity()) {
        std::vector<unsigned char> bigger;
        bigger.reserve(length);
        m_value.swap(bigger);
    }
    m_value.assign(data, data + length);
}

unsigned char* CAttribute::GetAttrValue(size_t offset) {
    return offset < m_value.size() ? m_value.data() + offset : nullptr;
}

const unsigned char* CAttribute::GetAttrValue(size_t offset) const {
    return offset < m_value.size() ? m_value.data() + offset : nullptr;
}

CK_ATTRIBUTE CAttribute::GetAttr() const {
    CK_ATTRIBUTE a;
    a.type = m_type;
    // The entry aliases this attribute's own buffer, so it is invalidated by any later set, clear
    // or destruction. The const_cast is needed only because pValue is not const.
    a.pValue = m_value.empty() ? nullptr : const_cast<unsigned char*>(m_value.data());
    a.ulValueLen = GetAttrLen();
    return a;
}

void CAttribute::SetAttr(const CK_ATTRIBUTE& entry) {
    m_type = entry.type;
    // Both conditions are needed: a null pointer with a length, or a pointer with length 0, gives
    // an empty value and nothing is read. The type is taken in either case.
    if (entry.pValue && entry.ulValueLen)
        Assign(static_cast<const unsigned char*>(entry.pValue), entry.ulValueLen);
    else
        ClearValue();
}

void CAttribute::SetAttr(const CK_ATTRIBUTE* entry) {
    if (entry) SetAttr(*entry);
}

void CAttribute::SetAttrValueBYTE(const unsigned char* data, long length) {
    // Taking a signed length lets a negative value count as empty instead of becoming a huge
    // size_t.
    if (!data || length <= 0)
        ClearValue();
    else
        Assign(data, static_cast<size_t>(length));
}

void CAttribute::SetAttrValueBYTE(const char* data, long length) {
    SetAttrValueBYTE(reinterpret_cast<const unsigned char*>(data), length);
}

void CAttribute::SetAttrValueBYTE(const void* data, long length) {
    SetAttrValueBYTE(static_cast<const unsigned char*>(data), length);
}

void CAttribute::SetAttrValueULONG(CK_ULONG number) {
    unsigned char le[4];
    // The number is cut to 32 bits and always stored as 4 bytes; for example, 0x1234 becomes 34 12
    // 00 00.
    StoreLE32(le, static_cast<uint32_t>(number));
    Assign(le, sizeof(le));
}

// The byte is stored exactly as given, so a value of 2 stays 2 rather than being turned into 1.
void CAttribute::SetAttrValueBOOL(unsigned char value) { Assign(&value, 1); }

CK_ULONG CAttribute::GetValueULONG() const {
    if (m_value.empty()) return 0xFFFFFFFF;
    CK_ULONG n = 0;
    // A short value is decoded from the bytes it has; for example, 01 02 gives 0x0201. A longer
    // value uses only its first 4 bytes.
    const size_t count = m_value.size() < 4 ? m_value.size() : 4;
    for (size_t i = 0; i < count; ++i) n |= static_cast<CK_ULONG>(m_value[i]) << (8 * i);
    return n;
}

unsigned char CAttribute::GetValueBOOL() const { return m_value.empty() ? 0 : m_value[0]; }

unsigned char CAttribute::GetValueBYTE() const { return m_value.empty() ? 0xFF : m_value[0]; }

void CAttribute::ClearValue() {
    SecureWipe(m_value.data(), m_value.capacity());
    // clear() keeps the wiped buffer, so the next Assign of equal or smaller size reuses it.
    m_value.clear();
}

uint32_t CAttribute::ExportValue(void* out, CK_ULONG* length) const {
    if (!length) return SAR_INVALIDPARAMERR;
    const CK_ULONG n = GetAttrLen();
    // A null output is a size query: only *length is set.
    if (!out) {
        *length = n;
        return SAR_OK;
    }
    if (*length < n) {
        *length = n;
        return SAR_BUFFER_TOO_SMALL;
    }
    // The copy is skipped for an empty value, whose data() may be null. On success *length becomes
    // the exact size even when the buffer is larger; for example, 32 becomes 4 for a 4-byte value.
    if (n) std::memcpy(out, m_value.data(), n);
    *length = n;
    return SAR_OK;
}

CK_RV CAttribute::GetAttribute(CK_ATTRIBUTE* entry) const {
    if (!entry) return CKR_ARGUMENTS_BAD;
    const CK_ULONG n = GetAttrLen();
    // A null pValue is the PKCS#11 size query.
    if (!entry->pValue) {
        entry->ulValueLen = n;
        return CKR_OK;
    }
    if (entry->ulValueLen < n) {
        entry->ulValueLen = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (n) std::memcpy(entry->pValue, m_value.data(), n);
    entry->ulValueLen = n;
    return CKR_OK;
}

bool CAttribute::Equals(const CK_ATTRIBUTE* entry) const {
    if (!entry || entry->type != m_type || entry->ulValueLen != GetAttrLen()) return false;
    // Once the lengths match at zero, the entry's pointer is irrelevant.
    if (entry->ulValueLen == 0) return true;
    // A nonzero length with no bytes cannot match.
    if (!entry->pValue) return false;
    // m_value.size() equals ulValueLen here because of the length check above.
    return std::memcmp(entry->pValue, m_value.data(), m_value.size()) == 0;
}

const CK_ATTRIBUTE* CAttribute::FindAttrInTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count,
                                                   CK_ATTRIBUTE_TYPE type) {
    if (!entries) return nullptr;
    // The count is trusted as given; a count of 0 skips the loop.
    for (CK_ULONG i = 0; i < count; ++i)
        if (entries[i].type == type) return &entries[i];
    return nullptr;
}

CK_ATTRIBUTE* CAttribute::FindAttrInTemplate(CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    // Reuses the const search and casts back, since the result points into the caller's own
    // non-const array.
    return const_cast<CK_ATTRIBUTE*>(FindAttrInTemplate(static_cast<const CK_ATTRIBUTE*>(entries), count, type));
}

void CAttribute::Trace() const {
    const char* name = GetAttributeName(m_type);
    // A type with no known name is traced as zero characters rather than passing null to strlen.
    CHelpUtil::TraceChars(name, name ? static_cast<int>(std::strlen(name)) : 0);
    CHelpUtil::TraceBytes(m_value.data(), static_cast<int>(m_value.size()));
}

void CAttribute::Trace_Attr(const CK_ATTRIBUTE* entry) {
    // Only the value bytes are traced; an entry with a null value traces nothing.
    if (entry && entry->pValue)
        CHelpUtil::TraceBytes(static_cast<const unsigned char*>(entry->pValue), static_cast<int>(entry->ulValueLen));
}

void CAttribute::Trace_Template(const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (!entries) return;
    for (CK_ULONG i = 0; i < count; ++i) Trace_Attr(&entries[i]);
}
