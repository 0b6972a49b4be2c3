#pragma once
#include <memory>
#include <vector>

#include "cryptapilib/Asn1Base.h"
#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/pkcs12/Asn1P12Encrypt.h"
#include "cryptapilib/pkcs7/Asn1P7SignedData.h"

// The outer structures of a PKCS#12 (RFC 7292) file: PFX, MacData, SafeContents, certificate and
// shrouded key bags, bag attributes. Structure only: no MAC checked, nothing deciphered.

namespace asn1oid {
extern const char kP12KeyBag[];               // 1.2.840.113549.1.12.10.1.1
extern const char kP12Pkcs8ShroudedKeyBag[];  // 1.2.840.113549.1.12.10.1.2
extern const char kP12CertBag[];              // 1.2.840.113549.1.12.10.1.3
extern const char kP12X509Certificate[];      // 1.2.840.113549.1.9.22.1
}  // namespace asn1oid

class CAsn1MacData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    // iterations is optional (DEFAULT 1): a MacData that ends after the salt parses with an empty
    // m_iterations.
    int Set(const BYTE* data, int len) override;
    // Writes m_iterations only when it holds a value.
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    // The iteration count: 1 when absent, -1 when negative or over 31 bits. Callers refuse a count
    // above CAsn1P12Util::kMaxIterations before deriving keys with it.
    int GetIterations() const { return m_iterations.IsEmpty() ? 1 : m_iterations.GetInteger(); }

    CAsn1DigestInfo m_mac;
    CAsn1OCTETString m_macSalt;
    CAsn1Integer m_iterations;
};

// PFX. The macData is required here: the file's integrity check (and the PIN check that rides on
// it) must not be skipped silently for a file that leaves it out.
class CAsn1P12 : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1ContentInfo m_authSafe;  // entry 0 of its map: the OCTET STRING element for the data type
    CAsn1MacData m_macData;
};

// SafeContents: each SafeBag kept raw (the content of its SEQUENCE). A user parses an entry by
// taking its Get and handing that to the bag class it expects.
class CAsn1P12SafeContents : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override { m_safeBags.clear(); }

    std::vector<CAsn1Sequence> m_safeBags;
};

class CAsn1P12Attribute : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_attrId;
    CAsn1Set m_attrValues;  // content of the SET of values, kept raw
};

// bagAttributes: optional in a bag; nothing is written when it holds no attribute.
class CAsn1P12AttributeSet : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override { m_attributes.clear(); }

    CAsn1OwnedList<CAsn1P12Attribute> m_attributes;
};

// CertBag value of type x509Certificate.
class CAsn1P12BagTypeX509Certificate : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_certId;
    CAsn1OCTETString m_certValue;  // the certificate's DER
};

// SafeBag of type certBag.
class CAsn1P12CertBag : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_bagId;
    CAsn1P12BagTypeX509Certificate m_bagValue;
    CAsn1P12AttributeSet m_bagAttributes;
};

// SafeBag of type pkcs8ShroudedKeyBag. Context-specific elements other than [0] before the
// attributes are stepped over; of several [0] the last one is kept.
class CAsn1P12Pkcs8ShroudedKeyBag : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_bagId;
    std::unique_ptr<CAsn1P12encryptPrivateKeyInfo> m_keyInfo;  // null when the bag has no [0]
    CAsn1P12AttributeSet m_bagAttributes;
};

// A SEQUENCE of shrouded key bags; a base for a class that supplies Clear.
class CAsn1P12Pkcs8ShroudedKeyBags : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override = 0;

    CAsn1OwnedList<CAsn1P12Pkcs8ShroudedKeyBag> m_keyBags;
};
