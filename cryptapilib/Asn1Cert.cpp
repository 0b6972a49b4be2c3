/*
 * Builds the X.509 certificate model and its parts on top of the base classes. Each structure's
 * Set opens the outer SEQUENCE with CAsn1Parser and parses its members in order with Field, and
 * each Get rebuilds the structure with CAsn1Builder. The TBS part keeps the octets it read, so a
 * parsed certificate re-encodes exactly as it was given. The GetInfo accessors, GetExtensionValue,
 * GetRsaKey and Export all read the fields filled by an earlier successful Set.
 */
#include "cryptapilib/Asn1Cert.h"

#include <cstring>

#include "util/HelpUtil.h"

using namespace asn1der;

namespace asn1oid {
// Identifiers are stored as content octets only, without tag or length, as NUL-terminated strings
// for CAsn1ObjectIdentifier(const char*).
const char kCommonName[] = "\x55\x04\x03";
const char kOrganizationalUnitName[] = "\x55\x04\x0B";
const char kInfo70[] = "\x2B\x06\x01\x04\x01\xA9\x43\x64\x05\x08";
const char kInfo71[] = "\x2B\x06\x01\x04\x01\xA9\x43\x64\x05\x0B";
const char kInfo83[] = "\x2A\x56\x0B\x07\x03";
const char kInfo84[] = "\x2A\x56\x0B\x07\x04";
const char kSubjectKeyIdentifier[] = "\x55\x1D\x0E";
}  // namespace asn1oid

// ---- AlgorithmIdentifier ----

int CAsn1AlgorithmIdentifier::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    if ((rc = p.Field(algorithm)) != DER_OK) return rc;
    // When nothing follows the algorithm, the absent flag is set so that Get omits the parameters
    // instead of writing 05 00.
    if (p.AtEnd()) {
        parameters.Clear();
        parametersAbsent = true;
        return DER_OK;
    }
    // NULL or OCTET STRING; any other parameter type gives 5.
    if ((rc = p.Field(parameters)) != DER_OK) return rc;
    parametersAbsent = false;
    return DER_OK;
}

int CAsn1AlgorithmIdentifier::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    // Add's return value is ignored; a failure stays in the builder and comes back from Finish.
    b.Add(algorithm);
    // Example: a parsed NULL leaves parameters empty with absent false, so 05 00 is written back;
    // parameters that were absent are not written at all.
    if (!(parametersAbsent && parameters.IsEmpty())) b.Add(parameters);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1AlgorithmIdentifier::Clear() {
    algorithm.Clear();
    parameters.Clear();
    parametersAbsent = false;
}

int CAsn1KeyAlgorithmIdentifier::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    BYTE tag = 0;
    if (!p.Cursor().atEnd()) {
        // Skip the identifier to see which kind of parameters follows it.
        DerCursor probe = p.Cursor();
        Element oid;
        if ((rc = probe.next(TAG_OID, oid)) != DER_OK) return rc;
        // peekTag fails when nothing follows the identifier, which falls through to the plain
        // parse below.
        if (probe.peekTag(tag) && tag != TAG_NULL && tag != TAG_OCTET_STRING) {
            Element params;
            if ((rc = probe.nextAny(params)) != DER_OK) return rc;
            if ((rc = p.Field(algorithm)) != DER_OK) return rc;
            parameters.Clear();
            parametersAbsent = false;
            // The whole parameters element, header included, is kept raw and written back
            // unchanged by AddRaw in Get.
            domainParameters.assign(params.whole(), params.whole() + params.totalLen);
            return DER_OK;
        }
    }
    // The base parser opens the same input again from its start.
    rc = CAsn1AlgorithmIdentifier::Set(data, len);
    // Clears domain parameters left over from an earlier Set.
    if (rc == DER_OK) domainParameters.clear();
    return rc;
}

int CAsn1KeyAlgorithmIdentifier::Get(std::vector<BYTE>& out) const {
    if (domainParameters.empty()) return CAsn1AlgorithmIdentifier::Get(out);
    CAsn1Builder b;
    b.Add(algorithm);
    b.AddRaw(domainParameters);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1KeyAlgorithmIdentifier::Clear() {
    CAsn1AlgorithmIdentifier::Clear();
    domainParameters.clear();
}

// ---- Validity, SubjectPublicKeyInfo, RSAPublicKey ----

int CAsn1Validity::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    // Each step runs only if the ones before it succeeded, so the first failure code is returned.
    if (rc == DER_OK) rc = p.Field(notBefore);
    if (rc == DER_OK) rc = p.Field(notAfter);
    return rc;
}

int CAsn1Validity::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    b.Add(notBefore);
    b.Add(notAfter);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1Validity::Clear() {
    notBefore.Clear();
    notAfter.Clear();
}

int CAsn1SubjectPublicKeyInfo::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(algorithm);
    if (rc == DER_OK) rc = p.Field(subjectPublicKey);
    return rc;
}

int CAsn1SubjectPublicKeyInfo::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    b.Add(algorithm);
    b.Add(subjectPublicKey);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1SubjectPublicKeyInfo::Clear() {
    algorithm.Clear();
    subjectPublicKey.Clear();
}

int CAsn1RSAPublicKey::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(modulus);
    if (rc == DER_OK) rc = p.Field(publicExponent);
    return rc;
}

int CAsn1RSAPublicKey::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    b.Add(modulus);
    b.Add(publicExponent);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1RSAPublicKey::Clear() {
    modulus.Clear();
    publicExponent.Clear();
}

// ---- Extensions ----

int CAsn1Extension::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    if ((rc = p.Field(extnID)) != DER_OK) return rc;
    BYTE tag = 0;
    // critical is parsed only when the next tag is BOOLEAN; otherwise the next element is taken as
    // extnValue.
    if (p.Cursor().peekTag(tag) && tag == TAG_BOOLEAN) {
        if ((rc = p.Field(critical)) != DER_OK) return rc;
    }
    return p.Field(extnValue);
}

int CAsn1Extension::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    b.Add(extnID);
    // An empty critical is omitted, so an extension read without it is written back without it.
    if (!critical.IsEmpty()) b.Add(critical);
    b.Add(extnValue);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1Extension::Clear() {
    extnID.Clear();
    critical.Clear();
    extnValue.Clear();
}

int CAsn1Extensions::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    // ParseAll appends to list.items; members parsed before a failing one remain in the list.
    return list.ParseAll(p.Cursor());
}

int CAsn1Extensions::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    // EncodeAll's code is ignored here because the builder carries it into Finish.
    list.EncodeAll(b);
    return b.Finish(TAG_SEQUENCE, out);
}

const CAsn1Extension* CAsn1Extensions::Find(const char* oid) const {
    // A null oid leaves wanted empty, which never compares equal, so nullptr is returned;
    // otherwise the first match in list order is returned.
    const CAsn1ObjectIdentifier wanted(oid);
    for (const auto& ext : list.items)
        if (ext->extnID == wanted) return ext.get();
    return nullptr;
}

// ---- TBSCertificate ----

int CAsn1TBSCertificate::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    // The [0] version element is absent from version 1 certificates (the default version); it is
    // then left empty and written back absent.
    BYTE first = 0;
    // An empty TBS content fails here, because the fields that follow are required.
    if (!p.Cursor().peekTag(first)) return DER_ERR_LENGTH;
    if (first == static_cast<BYTE>(TAG_CONTEXT) && (rc = p.Field(version)) != DER_OK) return rc;
    // Fixed DER order of the required fields; any missing one fails in Field.
    CAsn1Base* fields[] = {&serialNumber, &signature, &issuer, &validity, &subject, &subjectPublicKeyInfo};
    for (CAsn1Base* f : fields)
        if ((rc = p.Field(*f)) != DER_OK) return rc;
    DerCursor& cur = p.Cursor();
    // The trailing context elements may come in any order; a number other than 1, 2 or 3 gives
    // DER_ERR_TAG.
    while (!cur.atEnd()) {
        Element el;
        int n = 0;
        if ((rc = cur.nextContext(n, el)) != DER_OK) return rc;
        const BYTE* whole = el.whole();
        switch (n) {
        // Unique IDs are kept as whole raw elements and appended as they are by GetFromFields.
        case 1: issuerUniqueID.insert(issuerUniqueID.end(), whole, whole + el.totalLen); break;
        case 2: subjectUniqueID.insert(subjectUniqueID.end(), whole, whole + el.totalLen); break;
        case 3:
            // The extensions are parsed from the content of [3], which is the inner SEQUENCE.
            if ((rc = extensions.Set(el.content, Asn1ClampLen(el.contentLen))) != DER_OK) return rc;
            break;
        default: return DER_ERR_TAG;
        }
    }
    // The read octets are stored only after every field has parsed.
    m_read.assign(p.ElementStart(), p.ElementStart() + p.ElementLength());
    return DER_OK;
}

int CAsn1TBSCertificate::GetFromFields(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    // An empty version writes nothing, so a certificate without a version element stays without
    // one.
    b.Add(version);
    b.Add(serialNumber);
    b.Add(signature);
    b.Add(issuer);
    b.Add(validity);
    b.Add(subject);
    b.Add(subjectPublicKeyInfo);
    b.AddRaw(issuerUniqueID);
    b.AddRaw(subjectUniqueID);
    // An empty extension list leaves out the whole [3] wrapper.
    if (!extensions.list.empty()) {
        std::vector<BYTE> ext;
        int rc = extensions.Get(ext);
        if (rc != DER_OK) return rc;
        // The extensions SEQUENCE is wrapped in [3] directly inside the builder's content.
        rc = AppendElement(b.Content(), static_cast<BYTE>(TAG_CONTEXT + 3), ext.data(), ext.size());
        if (rc != DER_OK) return rc;
    }
    return b.Finish(TAG_SEQUENCE, out);
}

int CAsn1TBSCertificate::Get(std::vector<BYTE>& out) const {
    // After a Set, Get returns the octets byte for byte as read, so the signed bytes still match
    // the signature; edits to fields show only once m_read is emptied by Clear.
    if (!m_read.empty()) {
        out.insert(out.end(), m_read.begin(), m_read.end());
        return DER_OK;
    }
    return GetFromFields(out);
}

void CAsn1TBSCertificate::Clear() {
    version.Clear();
    serialNumber.Clear();
    signature.Clear();
    issuer.Clear();
    validity.Clear();
    subject.Clear();
    subjectPublicKeyInfo.Clear();
    issuerUniqueID.clear();
    subjectUniqueID.clear();
    extensions.Clear();
    m_read.clear();
}

// ---- Certificate ----

int CAsn1CertX509::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    // The three members are parsed in order, and the first failure code is returned.
    if (rc == DER_OK) rc = p.Field(tbsCertificate);
    if (rc == DER_OK) rc = p.Field(signatureAlgorithm);
    if (rc == DER_OK) rc = p.Field(signatureValue);
    return rc;
}

int CAsn1CertX509::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    b.Add(tbsCertificate);
    b.Add(signatureAlgorithm);
    b.Add(signatureValue);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1CertX509::Clear() {
    tbsCertificate.Clear();
    signatureAlgorithm.Clear();
    signatureValue.Clear();
}

int CAsn1CertX509::GetSerialNumber(std::vector<BYTE>& out) const { return tbsCertificate.serialNumber.Get(out); }
int CAsn1CertX509::GetIssuer(std::vector<BYTE>& out) const { return tbsCertificate.issuer.Get(out); }
int CAsn1CertX509::GetSubject(std::vector<BYTE>& out) const { return tbsCertificate.subject.Get(out); }

int CAsn1CertX509::GetInfo01(std::vector<BYTE>& out) const {
    const std::vector<BYTE>& serial = tbsCertificate.serialNumber.Data();
    // An empty serial number gives ASN1_ERR_EMPTY_SERIAL and appends nothing.
    if (serial.empty()) return ASN1_ERR_EMPTY_SERIAL;
    // Hex2HexAsc writes a terminating NUL, which is not part of the text.
    std::vector<char> text(2 * serial.size() + 1);
    const int n = CHelpUtil::Hex2HexAsc(text.data(), serial.data(), Asn1ClampLen(serial.size()));
    // n is the count that Hex2HexAsc returned; only that many characters are appended.
    out.insert(out.end(), text.begin(), text.begin() + n);
    return DER_OK;
}

int CAsn1CertX509::GetInfo09(std::vector<BYTE>& out) const {
    return tbsCertificate.issuer.FindText(asn1oid::kCommonName, out);
}

int CAsn1CertX509::GetInfo25(std::vector<BYTE>& out) const {
    return tbsCertificate.subject.FindText(asn1oid::kOrganizationalUnitName, out);
}

int CAsn1CertX509::GetInfo27(std::vector<BYTE>& out) const {
    return tbsCertificate.subject.FindText(asn1oid::kCommonName, out);
}

namespace {

int AppendTimeText(const CAsn1UTCTime& t, std::vector<BYTE>& out) {
    const std::vector<BYTE>& text = t.Data();
    if (text.empty()) return DER_OK;
    // Drops a final Z: "250101120000Z" appends 12 characters. An empty time appends nothing and
    // still succeeds.
    const size_t n = text.back() == 'Z' ? text.size() - 1 : text.size();
    out.insert(out.end(), text.begin(), text.begin() + n);
    return DER_OK;
}

}  // namespace

int CAsn1CertX509::GetInfo21(std::vector<BYTE>& out) const {
    return AppendTimeText(tbsCertificate.validity.notBefore, out);
}
int CAsn1CertX509::GetInfo22(std::vector<BYTE>& out) const {
    return AppendTimeText(tbsCertificate.validity.notAfter, out);
}

int CAsn1CertX509::GetExtensionValue(const char* oid, std::vector<BYTE>& out) const {
    const CAsn1Extension* ext = tbsCertificate.extensions.Find(oid);
    // A missing extension gives ASN1_ERR_NOT_FOUND.
    if (ext == nullptr) return ASN1_ERR_NOT_FOUND;
    const std::vector<BYTE>& value = ext->extnValue.Data();
    // Fewer than two octets cannot hold a tag and a length.
    if (value.size() < 2) return ASN1_ERR_NOT_FOUND;
    // The value is one DER element (an OCTET STRING for the key identifier, a string for the
    // others); its content is the information.
    ByteReader r(value);
    Element el;
    // A decode failure is also reported as not found; octets after the first element are ignored.
    if (ReadAnyElement(r, el) != DER_OK) return ASN1_ERR_NOT_FOUND;
    out.insert(out.end(), el.content, el.content + el.contentLen);
    return DER_OK;
}

int CAsn1CertX509::GetInfo70(std::vector<BYTE>& out) const { return GetExtensionValue(asn1oid::kInfo70, out); }
int CAsn1CertX509::GetInfo71(std::vector<BYTE>& out) const { return GetExtensionValue(asn1oid::kInfo71, out); }
int CAsn1CertX509::GetInfo83(std::vector<BYTE>& out) const { return GetExtensionValue(asn1oid::kInfo83, out); }
int CAsn1CertX509::GetInfo84(std::vector<BYTE>& out) const { return GetExtensionValue(asn1oid::kInfo84, out); }
int CAsn1CertX509::GetInfoCKAID(std::vector<BYTE>& out) const {
    return GetExtensionValue(asn1oid::kSubjectKeyIdentifier, out);
}

bool CAsn1CertX509::GetRsaKey(CAsn1RSAPublicKey& key) const {
    // Only a key the certificate names rsaEncryption is an RSA key: the bits of another kind of
    // key are never read as a modulus and an exponent.
    static const CAsn1ObjectIdentifier kRsaEncryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");  // 1.2.840.113549.1.1.1
    if (!(tbsCertificate.subjectPublicKeyInfo.algorithm.algorithm == kRsaEncryption)) return false;
    // Parameters kept raw, meaning neither NULL nor OCTET STRING, make the key unusable here.
    if (!tbsCertificate.subjectPublicKeyInfo.algorithm.domainParameters.empty()) return false;
    const std::vector<BYTE>& bits = tbsCertificate.subjectPublicKeyInfo.subjectPublicKey.Data();
    if (bits.empty()) return false;
    // The first octet counts the unused bits; a key without it is read from the first octet.
    const size_t start = bits[0] == 0x00 ? 1 : 0;
    return key.Set(bits.data() + start, Asn1ClampLen(bits.size() - start)) == DER_OK;
}

namespace {

// Removes at most one leading zero octet, the INTEGER sign octet; for example, a 257-octet modulus
// starting with 00 gives 256 octets.
void StripOneZero(const std::vector<BYTE>& v, const BYTE*& p, size_t& n) {
    p = v.data();
    n = v.size();
    if (n && p[0] == 0x00) {
        ++p;
        --n;
    }
}

}  // namespace

void CAsn1CertX509::GetModule(std::vector<BYTE>& out) const {
    CAsn1RSAPublicKey key;
    // Appends nothing when the certificate holds no RSA key that can be read.
    if (!GetRsaKey(key)) return;
    const BYTE* p;
    size_t n;
    StripOneZero(key.modulus.Data(), p, n);
    out.insert(out.end(), p, p + n);
}

int CAsn1CertX509::Export(Struct_RSAPUBLICKEYBLOB& blob) const {
    CAsn1RSAPublicKey key;
    if (!GetRsaKey(key)) return DER_ERR_LENGTH;
    const BYTE* mod;
    size_t modLen;
    StripOneZero(key.modulus.Data(), mod, modLen);
    // The modulus must be non-empty and must fit the blob's field.
    if (modLen == 0 || modLen > sizeof(blob.Modulus)) return DER_ERR_LENGTH;
    const std::vector<BYTE>& e = key.publicExponent.Data();
    size_t skip = 0;
    while (skip < e.size() && e[skip] == 0) ++skip;
    const size_t expLen = e.size() - skip;
    if (expLen == 0 || expLen > sizeof(blob.PublicExponent)) return DER_ERR_LENGTH;

    blob.AlgID = 0x00010000;
    // A 256-octet modulus gives a BitLen of 2048.
    blob.BitLen = static_cast<ULONG>(8 * modLen);
    std::memset(blob.Modulus, 0, sizeof(blob.Modulus));
    // The modulus is copied big-endian and right-aligned, with zeros in front; exponent 01 00 01
    // goes into the last three octets of its field the same way.
    std::memcpy(blob.Modulus + sizeof(blob.Modulus) - modLen, mod, modLen);
    std::memset(blob.PublicExponent, 0, sizeof(blob.PublicExponent));
    std::memcpy(blob.PublicExponent + sizeof(blob.PublicExponent) - expLen, e.data() + skip, expLen);
    return DER_OK;
}

// ---- DigestInfo ----

int CAsn1DigestInfo::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    // The first failure code is returned, and the following steps are skipped.
    if (rc == DER_OK) rc = p.Field(digestAlgorithm);
    if (rc == DER_OK) rc = p.Field(digest);
    return rc;
}

int CAsn1DigestInfo::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    b.Add(digestAlgorithm);
    b.Add(digest);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1DigestInfo::Clear() {
    digestAlgorithm.Clear();
    digest.Clear();
}
