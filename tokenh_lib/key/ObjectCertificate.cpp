#include "tokenh_lib/key/ObjectCertificate.h"

#include <vector>

#include "cryptapilib/Asn1Cert.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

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
    return SAR_OK;
}
