#pragma once
#include <map>
#include <memory>
#include <vector>

#include "cryptapilib/Asn1Base.h"
#include "cryptapilib/asn1_der.h"
#include "util/SecureMemory.h"

// Helpers shared by the PKCS#7 and PKCS#12 classes: lists of owned members, context-specific
// content maps and the ContentInfo-style wrapper SEQUENCE { OID, [0] EXPLICIT inner }.

// A SEQUENCE OF / SET OF field: heap members owned by the list.
template <class T>
using CAsn1OwnedList = std::vector<std::unique_ptr<T>>;

// Result code of a SignedData / SignedAndEnvelopedData whose optional element after the content
// is context-specific with a number other than 0.
constexpr int ASN1_ERR_UNEXPECTED_CONTEXT = 86;

namespace asn1p7 {

inline bool IsConstructedContext(BYTE tag) { return tag >= 0xA0 && tag <= 0xAF; }

// Parses one member at the cursor and moves past the octets it consumed.
inline int ParseMember(asn1der::DerCursor& cur, CAsn1Base& member) {
    if (cur.atEnd()) return asn1der::DER_ERR_LENGTH;
    int consumed = 0;
    int rc = member.Set(cur.current(), Asn1ClampLen(cur.remaining()), consumed);
    if (rc != 0) return rc;
    if (consumed <= 0 || !cur.skip(static_cast<size_t>(consumed))) return asn1der::DER_ERR_LENGTH;
    return 0;
}

// Parses members until the cursor's end; a failing member is dropped and its code returned
// (members parsed before it stay in the list).
template <class T>
int ParseList(asn1der::DerCursor& cur, CAsn1OwnedList<T>& list) {
    while (!cur.atEnd()) {
        auto member = std::make_unique<T>();
        int rc = ParseMember(cur, *member);
        if (rc != 0) return rc;
        list.push_back(std::move(member));
    }
    return 0;
}

// Enters the element with the given tag at the cursor and parses its content as a list.
template <class T>
int ParseListIn(asn1der::DerCursor& cur, BYTE tag, CAsn1OwnedList<T>& list) {
    asn1der::DerCursor inner;
    int rc = cur.enter(tag, inner);
    if (rc != 0) return rc;
    return ParseList(inner, list);
}

template <class T>
int EncodeList(const CAsn1OwnedList<T>& list, std::vector<BYTE>& content) {
    for (const auto& m : list) {
        if (!m) continue;
        int rc = m->Get(content);
        if (rc != 0) return rc;
    }
    return 0;
}

// Builds the content of one constructed element member by member; the first failure sticks and
// is returned by Finish, which then appends nothing.
// The content may hold private key octets. Each piece is encoded into a buffer of its own and
// copied over, and the content grows by wiping the buffer it leaves, so no copy of the octets is
// freed without being overwritten.
class CWriter {
public:
    CWriter() = default;
    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;
    void Add(const CAsn1Base& member) {
        if (m_rc != 0) return;
        std::vector<BYTE> piece;
        m_rc = member.Get(piece);
        if (m_rc == 0) m_content.append(piece.data(), piece.size());
        SecureWipe(piece.data(), piece.capacity());
    }
    void AddRaw(const std::vector<BYTE>& octets) {
        if (m_rc == 0) m_content.append(octets.data(), octets.size());
    }
    void AddElement(BYTE tag, const std::vector<BYTE>& content) {
        if (m_rc != 0) return;
        std::vector<BYTE> piece;
        m_rc = asn1der::AppendElement(piece, tag, content.data(), content.size());
        if (m_rc == 0) m_content.append(piece.data(), piece.size());
        SecureWipe(piece.data(), piece.capacity());
    }
    template <class T>
    void AddList(BYTE tag, const CAsn1OwnedList<T>& list) {
        std::vector<BYTE> content;
        if (m_rc == 0) m_rc = EncodeList(list, content);
        AddElement(tag, content);
    }
    void Fail(int rc) {
        if (m_rc == 0) m_rc = rc;
    }
    int Finish(BYTE tag, std::vector<BYTE>& out) const {
        if (m_rc != 0) return m_rc;
        return asn1der::AppendElement(out, tag, m_content.data(), m_content.size());
    }

private:
    SecureBytes m_content;
    int m_rc = 0;
};

// Reads the context-specific elements up to the cursor's end into a map by number, a repeated
// number keeping the last content.
int ParseContextMap(asn1der::DerCursor& cur, std::map<int, std::vector<BYTE>>& content);

// Parses SEQUENCE { contentType, [n] { inner } } (the number is not checked). The inner element is
// bounded by the content of the [n].
int ParseWrapped(const BYTE* data, int len, CAsn1ObjectIdentifier& contentType, CAsn1Base& inner);
// Appends SEQUENCE { contentType, [0] { inner } }.
int GetWrapped(const CAsn1ObjectIdentifier& contentType, const CAsn1Base& inner, std::vector<BYTE>& out);

}  // namespace asn1p7
