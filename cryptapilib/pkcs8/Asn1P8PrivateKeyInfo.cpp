/*
 * Parses and rebuilds a PKCS#8 PrivateKeyInfo and a two-prime RSA private key, each a SEQUENCE
 * whose members are read and written in a fixed order. Set clears the object first and stops at
 * the first failing member. Get builds through the shared CWriter, which wipes its buffers as the
 * content grows, so a failure appends nothing.
 */
#include "cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.h"

#include "cryptapilib/pkcs7/Asn1P7Common.h"

using namespace asn1der;

int CAsn1P8PrivateKeyInfo::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    if (rc == DER_OK) rc = p.Field(m_privateKeyAlgorithm);
    // Nothing after privateKey is read or checked, so trailing elements such as attributes do not
    // fail Set.
    if (rc == DER_OK) rc = p.Field(m_privateKey);
    return rc;
}

int CAsn1P8PrivateKeyInfo::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_version);
    w.Add(m_privateKeyAlgorithm);
    w.Add(m_privateKey);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P8PrivateKeyInfo::Clear() {
    m_version.Clear();
    m_privateKeyAlgorithm.Clear();
    m_privateKey.Clear();
}

int CAsn1RSAPrivateKey::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    // The same nine members appear in the same order in Set, Get and Clear. A member added to one
    // of these lists must be added to all three.
    for (CAsn1Integer* m : {&m_version, &m_modulus, &m_publicExponent, &m_privateExponent, &m_prime1, &m_prime2,
                            &m_exponent1, &m_exponent2, &m_coefficient}) {
        if (rc == DER_OK) rc = p.Field(*m);
    }
    // otherPrimeInfos of a multi-prime key: the two-prime members alone would give wrong results
    // (the modulus is not prime1 * prime2), so such a key is refused.
    if (rc == DER_OK && !p.AtEnd()) rc = DER_ERR_TAG;
    return rc;
}

int CAsn1RSAPrivateKey::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    for (const CAsn1Integer* m : {&m_version, &m_modulus, &m_publicExponent, &m_privateExponent, &m_prime1, &m_prime2,
                                  &m_exponent1, &m_exponent2, &m_coefficient})
        w.Add(*m);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1RSAPrivateKey::Clear() {
    for (CAsn1Integer* m : {&m_version, &m_modulus, &m_publicExponent, &m_privateExponent, &m_prime1, &m_prime2,
                            &m_exponent1, &m_exponent2, &m_coefficient})
        m->Clear();
}
