#include "tokenh_lib/key/ObjectCertificate.h"

#include <cstddef>
#include <vector>

#include "cryptapilib/Asn1Cert.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

namespace {

// A certificate time (UTCTime "YYMMDDHHMMSS" or GeneralizedTime "YYYYMMDDHHMMSS", without the
// final Z) as a PKCS#11 date, "YYYYMMDD"; false for a text of neither form.
bool CertificateDate(const std::vector<BYTE>& time, std::vector<BYTE>& date) {
    const bool utc = time.size() >= 10 && time.size() < 14;
    const size_t digits = utc ? 6 : 8;
    if (time.size() < digits) return false;
    for (size_t i = 0; i < digits; ++i)
        if (time[i] < '0' || time[i] > '9') return false;
    date.clear();
    if (utc) {
        // RFC 5280: a two-digit year of 50 or more is of the 1900s, below 50 of the 2000s.
        const bool nineteen = time[0] >= '5';
        date.push_back(nineteen ? '1' : '2');
        date.push_back(nineteen ? '9' : '0');
    }
    date.insert(date.end(), time.begin(), time.begin() + static_cast<std::ptrdiff_t>(digits));
    return true;
}

}  // namespace

ULONG CObjectCertificateBase::ExportCertificate(BYTE* out, ULONG* outLength) const {
    const CAttributeList* list = GetAttrList();
    if (!outLength) return SAR_INVALIDPARAMERR;
    if (!list) return CKR_TEMPLATE_INCONSISTENT;
    list->Lock();
    const CAttribute* value = list->FindAttribute(CKA_VALUE);
    ULONG rc = value ? value->ExportValue(out, outLength) : CKR_TEMPLATE_INCONSISTENT;
    list->Unlock();
    return rc;
}

ULONG CObjectCertificateImported::ImportCertificate(const BYTE* der, INT32 length) {
    CAttributeList* list = GetAttrList();
    if (!der || length < 0 || !list) return SAR_INVALIDPARAMERR;
    CAsn1CertX509 cert;
    if (int rc = cert.Set(der, length)) return static_cast<ULONG>(rc);
    std::vector<BYTE> id;
    cert.GetInfoCKAID(id);
    list->InsertBYTE(CKA_ID, id.data(), static_cast<long>(id.size()));
    list->InsertBYTE(CKA_VALUE, der, length);
    // The fields PKCS#11 callers read of a certificate, as the certificate itself gives them: the
    // key keeps nothing else of it, so any later reading finds the same.
    std::vector<BYTE> field;
    if (cert.GetSubject(field) == 0) list->InsertBYTE(CKA_SUBJECT, field.data(), static_cast<long>(field.size()));
    field.clear();
    if (cert.GetIssuer(field) == 0) list->InsertBYTE(CKA_ISSUER, field.data(), static_cast<long>(field.size()));
    field.clear();
    if (cert.GetSerialNumber(field) == 0)
        list->InsertBYTE(CKA_SERIAL_NUMBER, field.data(), static_cast<long>(field.size()));
    const struct {
        CK_ATTRIBUTE_TYPE type;
        int (CAsn1CertX509::*time)(std::vector<BYTE>&) const;
    } dates[] = {{CKA_START_DATE, &CAsn1CertX509::GetInfo21}, {CKA_END_DATE, &CAsn1CertX509::GetInfo22}};
    for (const auto& d : dates) {
        field.clear();
        std::vector<BYTE> date;
        if ((cert.*d.time)(field) == 0 && CertificateDate(field, date))
            list->InsertBYTE(d.type, date.data(), static_cast<long>(date.size()));
    }
    return SAR_OK;
}
