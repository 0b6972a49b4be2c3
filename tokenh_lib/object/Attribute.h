#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptapilib/ck_attribute.h"

// One PKCS#11-style attribute: a 32-bit type and an owned byte value. Numbers are held as 4 bytes
// little-endian (a 32-bit CK_ULONG), booleans as 1 byte. An empty value is a valid value (present
// with length 0). The value may hold key material, so every value the attribute lets go of
// (replaced, cleared or destroyed) is wiped first.
class CAttribute {
public:
    // Type 0xFFFFFFFF means "unset".
    static constexpr CK_ATTRIBUTE_TYPE kUnset = 0xFFFFFFFF;

    CAttribute();
    // Copies the entry's type and ulValueLen bytes of its value (none for length 0 or a null
    // value pointer).
    explicit CAttribute(const CK_ATTRIBUTE* entry);
    CAttribute(CK_ATTRIBUTE_TYPE type, const void* data, long length);
    CAttribute(const CAttribute& other);
    CAttribute& operator=(const CAttribute& other);
    virtual ~CAttribute();

    CK_ATTRIBUTE_TYPE GetAttrType() const { return m_type; }
    void SetAttrType(CK_ATTRIBUTE_TYPE type) { m_type = type; }
    CK_ULONG GetAttrLen() const { return static_cast<CK_ULONG>(m_value.size()); }
    // A pointer into the value at `offset`; null when the value is empty or the offset is not
    // below the length.
    unsigned char* GetAttrValue(size_t offset = 0);
    const unsigned char* GetAttrValue(size_t offset = 0) const;
    const std::vector<unsigned char>& Value() const { return m_value; }
    // A view of the attribute as a template entry (no copy; null value pointer when empty).
    CK_ATTRIBUTE GetAttr() const;

    void SetAttr(const CK_ATTRIBUTE& entry);
    void SetAttr(const CK_ATTRIBUTE* entry);
    // A length of 0 or below, or a null pointer, gives an empty value.
    void SetAttrValueBYTE(const unsigned char* data, long length);
    void SetAttrValueBYTE(const char* data, long length);
    void SetAttrValueBYTE(const void* data, long length);
    void SetAttrValueULONG(CK_ULONG number);
    void SetAttrValueBOOL(unsigned char value);

    // 0xFFFFFFFF when empty; else the first min(length, 4) bytes as a little-endian number.
    CK_ULONG GetValueULONG() const;
    // 0 when empty; else the first byte.
    unsigned char GetValueBOOL() const;
    // 0xFF when empty; else the first byte.
    unsigned char GetValueBYTE() const;
    void ClearValue();

    // GM/T 0016 output protocol: 0x0A000006 for a null length pointer; a null output gives the
    // length and 0; a short output the length and 0x0A000020; else the value is copied.
    uint32_t ExportValue(void* out, CK_ULONG* length) const;
    // PKCS#11 protocol for one template entry: a null value pointer gives the length; a buffer
    // of at least the length receives the value; a shorter one gets the needed length and
    // CKR_BUFFER_TOO_SMALL (nothing copied).
    CK_RV GetAttribute(CK_ATTRIBUTE* entry) const;
    // Same type, same length and same bytes.
    bool Equals(const CK_ATTRIBUTE* entry) const;

    // The first entry of that type; null for a null template, a count of 0 or no match.
    static const CK_ATTRIBUTE* FindAttrInTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type);
    static CK_ATTRIBUTE* FindAttrInTemplate(CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type);

    // Diagnostic tracing through the trace helpers, which write nothing.
    void Trace() const;
    static void Trace_Attr(const CK_ATTRIBUTE* entry);
    static void Trace_Template(const CK_ATTRIBUTE* entries, CK_ULONG count);

private:
    void Assign(const unsigned char* data, size_t length);

    CK_ATTRIBUTE_TYPE m_type;
    std::vector<unsigned char> m_value;
};
