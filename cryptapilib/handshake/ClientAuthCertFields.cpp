/*
 * Finds the fields of a certificate's DER that client authentication needs and records each one as
 * an offset and length from the start of the caller's buffer, without copying it. The two validity
 * dates are decoded into numbers. Walk goes down Certificate, then TBSCertificate, then through
 * its fields in a fixed order. The first read that fails ends the walk with its code, and fields
 * already recorded keep their values. The offsets are only meaningful together with the same cert
 * buffer.
 */
#include "cryptapilib/handshake/ClientAuthCertFields.h"

#include "cryptapilib/asn1_der.h"
#include "include/cryptapi.h"

using namespace asn1der;

namespace {

// Accepts only ASCII digits and leaves value untouched on failure; "0731" gives 731. Callers here
// pass at most 4 digits, so the value stays at 9999 or below.
bool Digits(const BYTE* p, size_t n, unsigned& value) {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    value = v;
    return true;
}

// YYMMDDhhmmss (UTCTime) or YYYYMMDDhhmmss (GeneralizedTime); what follows is not read.
int ReadDate(DerCursor& validity, CClientAuthCertFields::Date& date) {
    BYTE tag = 0;
    // The result of peekTag is not checked; if nothing is left, tag stays 0, UTCTime is chosen,
    // and next reports the error.
    validity.peekTag(tag);
    Element el;
    int rc = validity.next(tag == TAG_GENERALIZED_TIME ? TAG_GENERALIZED_TIME : TAG_UTC_TIME, el);
    if (rc != DER_OK) return rc;
    const size_t yearDigits = el.tag == TAG_GENERALIZED_TIME ? 4 : 2;
    // The year digits plus five two-digit fields are required: 12 bytes for UTCTime and 14 for
    // GeneralizedTime. A trailing zone or fraction is ignored.
    if (el.contentLen < yearDigits + 10) return CRYPT_ERR_MALFORMED;
    const BYTE* p = el.content;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(p, yearDigits, year) || !Digits(p + yearDigits, 2, month) || !Digits(p + yearDigits + 2, 2, day) ||
        !Digits(p + yearDigits + 4, 2, hour) || !Digits(p + yearDigits + 6, 2, minute) ||
        !Digits(p + yearDigits + 8, 2, second))
        return CRYPT_ERR_MALFORMED;
    // A two-digit year of 49 becomes 2049 and one of 50 becomes 1950.
    if (yearDigits == 2) year += year >= 50 ? 1900 : 2000;
    // Values are stored as they were read; only their digit form has been checked.
    date.year = static_cast<uint16_t>(year);
    date.month = static_cast<BYTE>(month);
    date.day = static_cast<BYTE>(day);
    date.hour = static_cast<BYTE>(hour);
    date.minute = static_cast<BYTE>(minute);
    date.second = static_cast<BYTE>(second);
    return DER_OK;
}

}  // namespace

int CClientAuthCertFields::Walk(const BYTE* cert, size_t len) {
    if (cert == nullptr) return DER_ERR_NULL;
    const auto offsetOf = [cert](const BYTE* p) { return static_cast<size_t>(p - cert); };
    // The whole element includes its tag and length bytes, not just the content.
    const auto whole = [&](const Element& el, Field& f) {
        f.length = el.totalLen;
        f.offset = offsetOf(el.whole());
    };

    DerCursor top(cert, len), certificate;
    int rc = top.enter(TAG_SEQUENCE, certificate);
    if (rc != DER_OK) return rc;
    Element tbsElement;
    rc = certificate.next(TAG_SEQUENCE, tbsElement);
    if (rc != DER_OK) return rc;
    whole(tbsElement, tbs);

    DerCursor t(tbsElement.content, tbsElement.contentLen);
    Element el;
    // A context-tagged element must come first; it is stepped over without being read.
    rc = t.next(TAG_CONTEXT, el);  // [0] version
    if (rc == DER_OK) rc = t.next(TAG_INTEGER, el);
    if (rc != DER_OK) return rc;
    // Unlike issuer and subject, the serial number records only the content bytes.
    serialNumber.length = el.contentLen;
    serialNumber.offset = offsetOf(el.content);
    // The signature AlgorithmIdentifier is skipped; the next SEQUENCE is the issuer.
    rc = t.next(TAG_SEQUENCE, el);  // signature AlgorithmIdentifier
    if (rc == DER_OK) rc = t.next(TAG_SEQUENCE, el);
    if (rc != DER_OK) return rc;
    whole(el, issuer);

    DerCursor validity;
    // enter takes validity out of t, so t's next element is the subject.
    rc = t.enter(TAG_SEQUENCE, validity);
    if (rc == DER_OK) rc = ReadDate(validity, notBefore);
    if (rc == DER_OK) rc = ReadDate(validity, notAfter);
    if (rc == DER_OK) rc = t.next(TAG_SEQUENCE, el);
    if (rc != DER_OK) return rc;
    whole(el, subject);

    DerCursor spki;
    rc = t.enter(TAG_SEQUENCE, spki);
    if (rc == DER_OK) rc = spki.next(TAG_SEQUENCE, el);  // AlgorithmIdentifier
    if (rc == DER_OK) rc = spki.next(TAG_BIT_STRING, el);
    if (rc != DER_OK) return rc;
    // The first byte of a BIT STRING counts its unused bits; a key must have a whole number of
    // bytes.
    if (el.contentLen < 1 || el.content[0] != 0) return CRYPT_ERR_MALFORMED;
    // The key bytes are read as a SEQUENCE whose first INTEGER is taken as the modulus. The
    // algorithm is not checked and the rest is not read.
    DerCursor key(el.content + 1, el.contentLen - 1), rsaKey;
    rc = key.enter(TAG_SEQUENCE, rsaKey);
    if (rc == DER_OK) rc = rsaKey.next(TAG_INTEGER, el);
    if (rc != DER_OK) return rc;
    // A positive DER integer with its top bit set carries a leading 0x00; 257 content bytes
    // starting with 00 give length 256 at offset plus 1.
    const size_t lead = el.contentLen > 0 && el.content[0] == 0 ? 1 : 0;
    modulus.length = el.contentLen - lead;
    modulus.offset = offsetOf(el.content) + lead;

    // signatureAlgorithm is skipped; the signature is the BIT STRING after it, without its
    // unused-bits byte.
    rc = certificate.next(TAG_SEQUENCE, el);  // signatureAlgorithm
    if (rc == DER_OK) rc = certificate.next(TAG_BIT_STRING, el);
    if (rc != DER_OK) return rc;
    if (el.contentLen < 1 || el.content[0] != 0) return CRYPT_ERR_MALFORMED;
    signature.length = el.contentLen - 1;
    signature.offset = offsetOf(el.content) + 1;
    return DER_OK;
}
