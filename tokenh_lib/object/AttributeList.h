#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "cryptapilib/ck_attribute.h"
#include "linux/KeyCriticalSection.h"
#include "tokenh_lib/object/Attribute.h"
#include "tokenh_lib/object/AttributeTypes.h"

class CAtttibuteContentBase;
class CAttributeCopyToContent;
class SecureBytes;

// The attributes of one object, under the list's own recursive lock, in insertion order. At most
// one attribute per type is kept: inserting a type that is present replaces its value in place
// (keeping its position); a new type is appended. The order is what a stored record holds.
//
// Every operation takes the lock; the batch insertions hold it across the batch. A pointer given
// out by FindAttribute or GetPtrAttr stays valid only until that attribute is replaced or removed
// or the list is reset; callers that keep one hold the object's own lock. No other lock is taken
// while this one is held.
class CAttributeList {
public:
    CAttributeList();
    ~CAttributeList();
    CAttributeList(const CAttributeList&) = delete;
    CAttributeList& operator=(const CAttributeList&) = delete;

    // The record encoding (owned; the previous one is deleted). Null for lists never stored.
    void SetContentCodec(CAtttibuteContentBase* codec);
    const CAtttibuteContentBase* GetContentCodec() const { return m_codec.get(); }

    CAttribute* FindAttribute(CK_ATTRIBUTE_TYPE type);
    const CAttribute* FindAttribute(CK_ATTRIBUTE_TYPE type) const;
    CAttribute* GetAttributeObjectByType(CK_ATTRIBUTE_TYPE type) { return FindAttribute(type); }
    const CAttribute* GetAttributeObjectByType(CK_ATTRIBUTE_TYPE type) const { return FindAttribute(type); }
    bool HasAttribute(CK_ATTRIBUTE_TYPE type) const { return FindAttribute(type) != nullptr; }

    // GetValueBOOL of the attribute; 0 when absent.
    unsigned char GetBoolAttr(CK_ATTRIBUTE_TYPE type) const;
    // GetValueULONG of the attribute; 0xFFFFFFFF when absent.
    CK_ULONG GetUlongAttr(CK_ATTRIBUTE_TYPE type) const;
    // The value's bytes; null when absent or empty.
    const unsigned char* GetPtrAttr(CK_ATTRIBUTE_TYPE type) const;
    // Copies the value under the lock; false when absent (out is then left empty).
    bool GetValue(CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& out) const;
    bool GetValue(CK_ATTRIBUTE_TYPE type, SecureBytes& out) const;
    // Present with at least one byte.
    bool HasValue(CK_ATTRIBUTE_TYPE type) const;

    void Insert(const CAttribute& attr);
    void Insert(const CK_ATTRIBUTE* entry);
    void Insert(const CK_ATTRIBUTE* entries, unsigned int count);
    void Insert(const CAttributeList& other);
    void Insert(const CAttributeList* other);
    void InsertULONG(CK_ATTRIBUTE_TYPE type, CK_ULONG number);
    void InsertBOOL(CK_ATTRIBUTE_TYPE type, unsigned char value);
    // A null pointer with length 0 gives a present, empty attribute.
    void InsertBYTE(CK_ATTRIBUTE_TYPE type, const unsigned char* data, long length);
    void InsertBYTE(CK_ATTRIBUTE_TYPE type, const char* data, long length);
    void InsertBYTE(CK_ATTRIBUTE_TYPE type, const void* data, long length);

    void SetAttribute(const CAttribute& attr) { Insert(attr); }
    void SetAttribute(const CK_ATTRIBUTE* entries, unsigned int count) { Insert(entries, count); }
    void SetAttribute(const CAttributeList& other) { Insert(other); }
    void SetAttribute(const CAttributeList* other) { Insert(other); }
    void SetAttributeULONG(CK_ATTRIBUTE_TYPE type, CK_ULONG number) { InsertULONG(type, number); }
    void SetAttributeBOOL(CK_ATTRIBUTE_TYPE type, unsigned char value) { InsertBOOL(type, value); }
    void SetAttributeBYTE(CK_ATTRIBUTE_TYPE type, const void* data, long length) { InsertBYTE(type, data, length); }

    // Unlinks and deletes that attribute object when it is in the list.
    void Remove(CAttribute* attr);
    // Unlinks and deletes every attribute of the type.
    void Remove(CK_ATTRIBUTE_TYPE type);
    void RemoveAttribute(CK_ATTRIBUTE_TYPE type) { Remove(type); }
    // Deletes every attribute; the excluded types and the encoding stay.
    void reset();
    // The attributes become copies of the other list's, in its order, in one step under this
    // list's lock (a reader never sees a half-replaced list); the excluded types and the encoding
    // stay. For putting back what a change that failed replaced.
    void ReplaceWith(const CAttributeList& other);
    static void delAttr(CAttribute* attr);

    // Fills a PKCS#11 template: CKR_ARGUMENTS_BAD for a null template; each entry is processed;
    // an absent type gets length 0xFFFFFFFF and CKR_ATTRIBUTE_TYPE_INVALID; the result is the
    // code of the last entry that failed, else CKR_OK.
    CK_RV GetAttribute(CK_ATTRIBUTE* entries, unsigned int count) const;

    // The stored size: the sum of the record lengths of every attribute, plus 4. A list without
    // an encoding is sized with the Mass1 record form (the longer header).
    CK_ULONG GetObjectLength() const;

    bool IsTokenObj() const { return GetBoolAttr(CKA_TOKEN) != 0; }
    bool IsPrivateObj() const { return GetBoolAttr(CKA_PRIVATE) != 0; }
    bool IsModifiable() const { return GetBoolAttr(CKA_MODIFIABLE) != 0; }

    // The list's own excluded types, which the record form never writes.
    bool IsUnCopyToContentType(CK_ATTRIBUTE_TYPE type) const;
    void SetUnCopyToContentType(CK_ATTRIBUTE_TYPE type);
    void RemoveUnCopyToContentType(CK_ATTRIBUTE_TYPE type);

    // Appends the records of the attributes in list order, skipping the excluded types and those
    // the filter (when given) does not copy. The output is not cleared; on failure nothing is
    // appended. CKR_FUNCTION_FAILED when the list has no encoding, else the encoding's code.
    CK_RV CopyObjectToContent(const CAttributeCopyToContent* filter, std::vector<unsigned char>& out) const;
    // Reads every record of the content into the list (replace-or-append); the list is not
    // cleared first. Records before a truncated tail are taken; the tail is not read and gives
    // CKR_ATTRIBUTE_VALUE_INVALID. CKR_FUNCTION_FAILED when the list has no encoding.
    CK_RV PasteObjectFromContent(const std::vector<unsigned char>& content);

    // The types in list order.
    std::vector<CK_ATTRIBUTE_TYPE> Types() const;
    // Traces every attribute in ascending type order (the trace helpers write nothing).
    void Trace() const;

    // The list's lock, for callers that keep a pointer into the list across operations.
    void Lock() const { m_cs.Lock(); }
    void Unlock() const { m_cs.Unlock(); }

private:
    // Replace-or-append under the lock.
    void InsertValue(CK_ATTRIBUTE_TYPE type, const unsigned char* data, size_t length);

    std::unique_ptr<CAtttibuteContentBase> m_codec;
    mutable CKeyCriticalSection m_cs;
    std::vector<CAttribute*> m_attrs;
    std::vector<CK_ATTRIBUTE_TYPE> m_excluded;
};

// Orders attributes by unsigned type.
bool attr_less_second(const CAttribute* a, const CAttribute* b);
