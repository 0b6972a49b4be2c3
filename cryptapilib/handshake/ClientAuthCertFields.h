#pragma once
#include <cstddef>
#include <cstdint>

#include "util/base_types.h"

// The places of a certificate's main fields, as the version-3 ClientAuth describes them in its
// header: lengths and offsets (from the certificate's first byte) of the TBSCertificate and the
// issuer and subject Names (whole elements), of the serialNumber content, of the RSA modulus
// (without a leading zero byte) and of the signature value (without its unused-bits byte), and
// the validity dates.
struct CClientAuthCertFields {
    struct Field {
        size_t length = 0;
        size_t offset = 0;
    };
    struct Date {
        uint16_t year = 0;
        BYTE month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };

    Field tbs, serialNumber, issuer, subject, modulus, signature;
    Date notBefore, notAfter;

    // Walks a DER certificate of len bytes. 0; the DER decoder's code for an element that is
    // missing, has another tag or runs past its parent (the TBSCertificate must carry its [0]
    // version); 10 for a key or signature BIT STRING with unused bits or a date that is not
    // made of digits. A UTCTime year YY is 19YY from 50 on, else 20YY; a GeneralizedTime gives
    // its four digits.
    int Walk(const BYTE* cert, size_t len);
};
