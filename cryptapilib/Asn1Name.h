#pragma once
#include <vector>

#include "cryptapilib/Asn1Base.h"

// A name's value that is not text the library hands out: it holds a NUL character (which would end
// the text where a caller reads it), it is of a string type the library does not convert, or its
// octets are no text of their type (a BMPString that is no UCS-2, a UTF8String or PrintableString
// that is no UTF-8). The same number as the Crypt interface's CRYPT_ERR_NAME_NOT_TEXT.
constexpr int ASN1_ERR_NAME_NOT_TEXT = 114;

// AttributeTypeAndValue: the value is kept in its string class for PrintableString (13),
// BMPString (1E) and UTF8String (0C); any other value is kept as raw octets that re-encode unchanged.
class CAsn1AttributeTypeAndValue : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    // Whether the type equals the identifier given as NUL-terminated content octets.
    bool CompareOID(const char* oid) const;
    // Appends the string value's content octets (tags 0C, 13, 1E only).
    void GetData(std::vector<BYTE>& out) const;
    // Appends the value as UTF-8 text, no terminator: PrintableString and UTF8String octets as
    // stored, BMPString converted. ASN1_ERR_NAME_NOT_TEXT, with nothing appended, for a value that
    // holds a NUL character, that does not make valid UTF-8 (a BMPString that does not convert
    // included) and for any other string type.
    int GetPrintData(std::vector<BYTE>& out) const;
    // Writes the value's text to standard output (debugging aid).
    void PrintfData() const;

    CAsn1ObjectIdentifier type;
    int valueTag = 0;
    CAsn1PrintableString printableValue;
    CAsn1BmpString bmpValue;
    CAsn1UTF8String utf8Value;
    std::vector<BYTE> rawValue;
};

// RelativeDistinguishedName: SET OF AttributeTypeAndValue, written in the order read.
class CAsn1RelativeDistinguishedName : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override { attributes.Clear(); }

    CAsn1ListOf<CAsn1AttributeTypeAndValue> attributes;
};

// Name: SEQUENCE OF RelativeDistinguishedName.
class CAsn1RDNSequence : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override { rdns.Clear(); }

    // Text of the first attribute of the given type (in name order), appended as UTF-8 with
    // GetPrintData, whose code is returned; 0 with nothing appended when there is none.
    int FindText(const char* oid, std::vector<BYTE>& out) const;

    CAsn1ListOf<CAsn1RelativeDistinguishedName> rdns;
};

// UCS-2 big-endian octets (UTF-16 surrogate pairs combined) to UTF-8, appended whole. False, with
// nothing appended, for octets that are no such text: an odd count, a 0000 character or a
// surrogate without its other half.
bool Asn1BmpToUtf8(const BYTE* data, size_t len, std::vector<BYTE>& out);
