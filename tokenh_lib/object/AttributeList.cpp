/*
 * Implements the locked, insertion-ordered attribute list of one object and its stored record
 * form. Every write ends in InsertValue, which finds the attribute by type and overwrites its
 * value, or appends a new heap-allocated CAttribute, so each insertion path keeps one attribute
 * per type. Public reads take the recursive lock and then call FindAttribute, which takes it
 * again. The list owns its attributes and its codec. CopyObjectToContent and
 * PasteObjectFromContent turn the list into and out of back-to-back records through that codec,
 * and GetObjectLength sizes it.
 */
#include "tokenh_lib/object/AttributeList.h"

#include <algorithm>

#include "tokenh_lib/object/AttributeContent.h"
#include "util/SecureMemory.h"

namespace {

// The Mass1 form sizes lists that have no encoding of their own.
const CAttributeContentMass1 kSizingCodec;

}  // namespace

// Gives Trace its ascending type order; attributes of equal type compare as equivalent.
bool attr_less_second(const CAttribute* a, const CAttribute* b) { return a->GetAttrType() < b->GetAttrType(); }

CAttributeList::CAttributeList() = default;

CAttributeList::~CAttributeList() {
    // Deleting each attribute runs CAttribute's destructor, which wipes its value.
    for (CAttribute* a : m_attrs) delete a;
}

void CAttributeList::SetContentCodec(CAtttibuteContentBase* codec) {
    CKeyCriticalSectionGuard guard(m_cs);
    // The previous codec is deleted at once, so a pointer obtained earlier from GetContentCodec no
    // longer points to a live codec.
    m_codec.reset(codec);
}

CAttribute* CAttributeList::FindAttribute(CK_ATTRIBUTE_TYPE type) {
    CKeyCriticalSectionGuard guard(m_cs);
    // Linear search that returns the first match, which is the only match while every insertion
    // goes through InsertValue.
    for (CAttribute* a : m_attrs)
        if (a->GetAttrType() == type) return a;
    return nullptr;
}

const CAttribute* CAttributeList::FindAttribute(CK_ATTRIBUTE_TYPE type) const {
    // The const overload reuses the locking search and does not change the list.
    return const_cast<CAttributeList*>(this)->FindAttribute(type);
}

unsigned char CAttributeList::GetBoolAttr(CK_ATTRIBUTE_TYPE type) const {
    // The lock is held across the find and the read, so the attribute cannot be deleted in
    // between; the lock is recursive, so FindAttribute can take it again.
    CKeyCriticalSectionGuard guard(m_cs);
    const CAttribute* a = FindAttribute(type);
    // An absent attribute and a present empty one both give 0; HasAttribute tells them apart.
    return a ? a->GetValueBOOL() : 0;
}

CK_ULONG CAttributeList::GetUlongAttr(CK_ATTRIBUTE_TYPE type) const {
    CKeyCriticalSectionGuard guard(m_cs);
    const CAttribute* a = FindAttribute(type);
    // An absent attribute and a present empty one both give 0xFFFFFFFF.
    return a ? a->GetValueULONG() : 0xFFFFFFFF;
}

const unsigned char* CAttributeList::GetPtrAttr(CK_ATTRIBUTE_TYPE type) const {
    CKeyCriticalSectionGuard guard(m_cs);
    const CAttribute* a = FindAttribute(type);
    return a ? a->GetAttrValue() : nullptr;
}

bool CAttributeList::GetValue(CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& out) const {
    CKeyCriticalSectionGuard guard(m_cs);
    // Cleared first, so a false result leaves the output empty.
    out.clear();
    const CAttribute* a = FindAttribute(type);
    if (!a) return false;
    out = a->Value();
    return true;
}

bool CAttributeList::GetValue(CK_ATTRIBUTE_TYPE type, SecureBytes& out) const {
    CKeyCriticalSectionGuard guard(m_cs);
    out.clear();
    const CAttribute* a = FindAttribute(type);
    if (!a) return false;
    out.assign(a->Value().data(), a->Value().size());
    return true;
}

bool CAttributeList::HasValue(CK_ATTRIBUTE_TYPE type) const {
    CKeyCriticalSectionGuard guard(m_cs);
    const CAttribute* a = FindAttribute(type);
    return a && a->GetAttrLen() > 0;
}

void CAttributeList::InsertValue(CK_ATTRIBUTE_TYPE type, const unsigned char* data, size_t length) {
    CKeyCriticalSectionGuard guard(m_cs);
    CAttribute* a = FindAttribute(type);
    // A new type is appended at the end; an existing one keeps its position and only its value
    // changes.
    if (!a) {
        a = new CAttribute();
        a->SetAttrType(type);
        m_attrs.push_back(a);
    }
    // A null pointer or length 0 leaves the attribute present but empty.
    a->SetAttrValueBYTE(data, static_cast<long>(length));
}

void CAttributeList::Insert(const CAttribute& attr) {
    // An empty attribute yields a null pointer and length 0, so the copy is inserted as present
    // and empty.
    InsertValue(attr.GetAttrType(), attr.GetAttrValue(), attr.GetAttrLen());
}

void CAttributeList::Insert(const CK_ATTRIBUTE* entry) {
    if (!entry) return;
    // Both a pointer and a length are required before any byte is read from the entry.
    const bool hasBytes = entry->pValue && entry->ulValueLen;
    InsertValue(entry->type, hasBytes ? static_cast<const unsigned char*>(entry->pValue) : nullptr,
                hasBytes ? entry->ulValueLen : 0);
}

void CAttributeList::Insert(const CK_ATTRIBUTE* entries, unsigned int count) {
    if (!entries) return;
    // The lock is held for the whole batch, so other threads see either none or all of the
    // template.
    CKeyCriticalSectionGuard guard(m_cs);
    // A later duplicate in the template wins. For example, two CKA_LABEL entries leave the second
    // value at the first entry's position.
    for (unsigned int i = 0; i < count; ++i) Insert(&entries[i]);
}

void CAttributeList::Insert(const CAttributeList& other) {
    // Inserting a list into itself does nothing.
    if (&other == this) return;
    // Copies are taken under the other list's lock and inserted under this one's, so that no
    // two list locks are ever held together.
    std::vector<CAttribute> copies;
    {
        CKeyCriticalSectionGuard guard(other.m_cs);
        for (const CAttribute* a : other.m_attrs) copies.push_back(*a);
    }
    CKeyCriticalSectionGuard guard(m_cs);
    // Types this list already has are overwritten in place, and new ones are appended in the other
    // list's order.
    for (const CAttribute& a : copies) Insert(a);
}

void CAttributeList::Insert(const CAttributeList* other) {
    if (other) Insert(*other);
}

void CAttributeList::InsertULONG(CK_ATTRIBUTE_TYPE type, CK_ULONG number) {
    CAttribute a;
    a.SetAttrValueULONG(number);
    InsertValue(type, a.GetAttrValue(), a.GetAttrLen());
}

void CAttributeList::InsertBOOL(CK_ATTRIBUTE_TYPE type, unsigned char value) { InsertValue(type, &value, 1); }

void CAttributeList::InsertBYTE(CK_ATTRIBUTE_TYPE type, const unsigned char* data, long length) {
    InsertValue(type, data, data && length > 0 ? static_cast<size_t>(length) : 0);
}

void CAttributeList::InsertBYTE(CK_ATTRIBUTE_TYPE type, const char* data, long length) {
    InsertBYTE(type, reinterpret_cast<const unsigned char*>(data), length);
}

void CAttributeList::InsertBYTE(CK_ATTRIBUTE_TYPE type, const void* data, long length) {
    InsertBYTE(type, static_cast<const unsigned char*>(data), length);
}

void CAttributeList::Remove(CAttribute* attr) {
    if (!attr) return;
    CKeyCriticalSectionGuard guard(m_cs);
    // Matching is by pointer only, so an attribute that belongs to another list is neither
    // unlinked nor deleted.
    auto it = std::find(m_attrs.begin(), m_attrs.end(), attr);
    if (it == m_attrs.end()) return;
    m_attrs.erase(it);
    delete attr;
}

void CAttributeList::Remove(CK_ATTRIBUTE_TYPE type) {
    CKeyCriticalSectionGuard guard(m_cs);
    for (auto it = m_attrs.begin(); it != m_attrs.end();) {
        if ((*it)->GetAttrType() == type) {
            // The attribute is deleted before erase, because erase drops the iterator's pointer
            // and returns the next position.
            delete *it;
            it = m_attrs.erase(it);
        } else {
            ++it;
        }
    }
}

void CAttributeList::reset() {
    CKeyCriticalSectionGuard guard(m_cs);
    for (CAttribute* a : m_attrs) delete a;
    // Cleared after deleting, so no freed pointer stays in the vector.
    m_attrs.clear();
}

void CAttributeList::ReplaceWith(const CAttributeList& other) {
    if (&other == this) return;
    // Copies are taken before anything of this list is deleted, and the two locks are never held
    // together.
    std::vector<CAttribute> copies;
    {
        CKeyCriticalSectionGuard guard(other.m_cs);
        for (const CAttribute* a : other.m_attrs) copies.push_back(*a);
    }
    CKeyCriticalSectionGuard guard(m_cs);
    // Deleting and rebuilding happen under one hold of the lock.
    for (CAttribute* a : m_attrs) delete a;
    m_attrs.clear();
    for (const CAttribute& a : copies) Insert(a);
}

// Deleting an attribute that is still in a list would leave that list with a freed pointer; Remove
// unlinks it first.
void CAttributeList::delAttr(CAttribute* attr) { delete attr; }

CK_RV CAttributeList::GetAttribute(CK_ATTRIBUTE* entries, unsigned int count) const {
    if (!entries) return CKR_ARGUMENTS_BAD;
    CKeyCriticalSectionGuard guard(m_cs);
    CK_RV last = CKR_OK;
    // Every entry is processed, even after a failure.
    for (unsigned int i = 0; i < count; ++i) {
        const CAttribute* a = FindAttribute(entries[i].type);
        if (!a) {
            entries[i].ulValueLen = 0xFFFFFFFF;
            last = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        CK_RV rv = a->GetAttribute(&entries[i]);
        // Example: an absent type followed by an entry whose buffer is too small returns
        // CKR_BUFFER_TOO_SMALL, the later of the two codes.
        if (rv != CKR_OK) last = rv;
    }
    return last;
}

CK_ULONG CAttributeList::GetObjectLength() const {
    CKeyCriticalSectionGuard guard(m_cs);
    const CAtttibuteContentBase& codec = m_codec ? *m_codec : static_cast<const CAtttibuteContentBase&>(kSizingCodec);
    // Example: one 3-byte attribute sized by the Mass1 form gives 4 + 11 = 15.
    CK_ULONG total = 4;
    // The loop does not consult the excluded types, so those attributes count toward the size as
    // well.
    for (const CAttribute* a : m_attrs) total += codec.GetContentLen(*a);
    return total;
}

bool CAttributeList::IsUnCopyToContentType(CK_ATTRIBUTE_TYPE type) const {
    CKeyCriticalSectionGuard guard(m_cs);
    return std::find(m_excluded.begin(), m_excluded.end(), type) != m_excluded.end();
}

void CAttributeList::SetUnCopyToContentType(CK_ATTRIBUTE_TYPE type) {
    CKeyCriticalSectionGuard guard(m_cs);
    // IsUnCopyToContentType takes the recursive lock again; a type already present is not added
    // twice.
    if (!IsUnCopyToContentType(type)) m_excluded.push_back(type);
}

void CAttributeList::RemoveUnCopyToContentType(CK_ATTRIBUTE_TYPE type) {
    CKeyCriticalSectionGuard guard(m_cs);
    // Erase-remove drops every occurrence of the type.
    m_excluded.erase(std::remove(m_excluded.begin(), m_excluded.end(), type), m_excluded.end());
}

CK_RV CAttributeList::CopyObjectToContent(const CAttributeCopyToContent* filter,
                                          std::vector<unsigned char>& out) const {
    CKeyCriticalSectionGuard guard(m_cs);
    // Without a codec, the output is left untouched.
    if (!m_codec) return CKR_FUNCTION_FAILED;
    std::vector<unsigned char> content;
    std::vector<unsigned char> record;
    for (const CAttribute* a : m_attrs) {
        // The type is skipped when either the list's own exclusions or the filter rules it out.
        if (IsUnCopyToContentType(a->GetAttrType())) continue;
        if (filter && !filter->isCopyToContentAttr(a->GetAttrType())) continue;
        // The vector overload resizes `record` for each attribute.
        CK_RV rv = m_codec->GetContent(*a, record);
        if (rv == CKR_OK) content.insert(content.end(), record.begin(), record.end());
        // Each record may hold key material, so it is wiped after every attribute, whether or not
        // it was appended.
        SecureWipe(record.data(), record.size());
        if (rv != CKR_OK) {
            // The partial content is wiped and the output is never touched, which is why the
            // records are built in `content` first.
            SecureWipe(content.data(), content.size());
            return rv;
        }
    }
    // Appended, not replaced: bytes already in `out` stay in front.
    out.insert(out.end(), content.begin(), content.end());
    SecureWipe(content.data(), content.size());
    return CKR_OK;
}

CK_RV CAttributeList::PasteObjectFromContent(const std::vector<unsigned char>& content) {
    CKeyCriticalSectionGuard guard(m_cs);
    if (!m_codec) return CKR_FUNCTION_FAILED;
    size_t at = 0;
    // ReadAttributeRecord reports at least its header length as used, so each pass moves forward.
    while (at < content.size()) {
        CAttribute a;
        size_t used = 0;
        CK_RV rv = m_codec->SetContent(a, content.data() + at, content.size() - at, &used);
        // Records read before the failure stay in the list.
        if (rv != CKR_OK) return rv;
        // A record whose type the list already has overwrites that value in place.
        Insert(a);
        at += used;
    }
    return CKR_OK;
}

std::vector<CK_ATTRIBUTE_TYPE> CAttributeList::Types() const {
    CKeyCriticalSectionGuard guard(m_cs);
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const CAttribute* a : m_attrs) types.push_back(a->GetAttrType());
    return types;
}

void CAttributeList::Trace() const {
    CKeyCriticalSectionGuard guard(m_cs);
    // A copy of the pointers is sorted, so the list's own order is unchanged.
    std::vector<const CAttribute*> sorted(m_attrs.begin(), m_attrs.end());
    std::sort(sorted.begin(), sorted.end(), attr_less_second);
    for (const CAttribute* a : sorted) a->Trace();
}
