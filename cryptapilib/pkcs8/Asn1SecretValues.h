/*
 * Extends the ASN.1 INTEGER and OCTET STRING types so that their content octets are overwritten
 * with SecureWipe and then released whenever the value is cleared, replaced by copy assignment or
 * a new Set, or destroyed. Each override wipes first and then hands the call to the base class, so
 * the earlier octets are erased before a re-parse writes into the same buffer.
 */
#pragma once
#include "cryptapilib/Asn1Base.h"
#include "util/SecureMemory.h"

// INTEGER and OCTET STRING members that hold private key material: their octets are wiped when
// they are cleared, replaced by a new parse, or destroyed.
class CAsn1SecretInteger : public CAsn1Integer {
public:
    using CAsn1Integer::Set;
    CAsn1SecretInteger() = default;
    CAsn1SecretInteger(const CAsn1SecretInteger&) = default;
    // Self-assignment is skipped because wiping first would erase the source's own octets before
    // they are copied.
    CAsn1SecretInteger& operator=(const CAsn1SecretInteger& o) {
        if (this != &o) {
            Wipe();
            CAsn1Integer::operator=(o);
        }
        return *this;
    }
    ~CAsn1SecretInteger() override { Wipe(); }
    int Set(const BYTE* data, int len) override {
        Wipe();
        return CAsn1Integer::Set(data, len);
    }
    void Clear() override { Wipe(); }

private:
    // The octets are overwritten before clear() because clear() keeps the vector's capacity and
    // does not zero the old contents.
    void Wipe() {
        SecureWipe(m_data.data(), m_data.size());
        m_data.clear();
    }
};

class CAsn1SecretOCTETString : public CAsn1OCTETString {
public:
    CAsn1SecretOCTETString() = default;
    CAsn1SecretOCTETString(const CAsn1SecretOCTETString&) = default;
    CAsn1SecretOCTETString& operator=(const CAsn1SecretOCTETString& o) {
        if (this != &o) {
            Wipe();
            CAsn1OCTETString::operator=(o);
        }
        return *this;
    }
    ~CAsn1SecretOCTETString() override { Wipe(); }
    int Set(const BYTE* data, int len) override {
        Wipe();
        return CAsn1OCTETString::Set(data, len);
    }
    // The overload that also reports the octets consumed wipes too, so a parse through either
    // overload erases the earlier value first.
    int Set(const BYTE* data, int len, int& consumed) override {
        Wipe();
        return CAsn1OCTETString::Set(data, len, consumed);
    }
    void Clear() override { Wipe(); }

private:
    void Wipe() {
        SecureWipe(m_data.data(), m_data.size());
        m_data.clear();
    }
};
