#pragma once
#include <vector>

#include "cryptapilib/Asn1Cert.h"

// PKCS#8 (RFC 5208) PrivateKeyInfo without attributes (attributes after the privateKey are not
// read). Structure only. The key octets are wiped when the object is cleared or destroyed.
class CAsn1P8PrivateKeyInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1AlgorithmIdentifier m_privateKeyAlgorithm;
    CAsn1OCTETString m_privateKey;  // the DER of the key, an RSAPrivateKey for RSA
};

// PKCS#1 (RFC 8017) RSAPrivateKey of a two-prime key. Each INTEGER keeps its content octets as
// read (the leading 00 of a value with the top bit set included). A key with otherPrimeInfos after
// the coefficient is refused (5). The members' octets are wiped when cleared or destroyed (every
// ASN.1 primitive wipes its content when it lets it go).
class CAsn1RSAPrivateKey : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1Integer m_modulus;
    CAsn1Integer m_publicExponent;
    CAsn1Integer m_privateExponent;
    CAsn1Integer m_prime1;
    CAsn1Integer m_prime2;
    CAsn1Integer m_exponent1;
    CAsn1Integer m_exponent2;
    CAsn1Integer m_coefficient;
};
