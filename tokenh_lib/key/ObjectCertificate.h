#pragma once
#include <memory>

#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "util/base_types.h"

// A certificate of a container (signing, exchange or CA): CKA_VALUE holds its DER encoding.
class CObjectCertificateBase : public CBaseObjAppBase {
public:
    uint32_t GetObjectType() const override { return pkcsobj::kCertificate; }
    // The DER with the GM/T 0016 size protocol; 0xD1 when the certificate has no CKA_VALUE.
    ULONG ExportCertificate(BYTE* out, ULONG* outLength) const;
};

template <class Property>
class CObjectCertificateWithProperty : public CObjectCertificateBase {
public:
    CObjectCertificateWithProperty(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }
    PropertyBase* GetProperty() override { return m_property.get(); }
    Property* GetPropertyRecord() const { return m_property.get(); }
    void SetProperty(Property* property) { m_property.reset(property); }

private:
    CApplicationBase* m_app;
    CUKeyBase* m_device;
    std::unique_ptr<Property> m_property;
};

// Built from DER that the card or the PKCS#12 file gives; never written back.
class CObjectCertificateImported : public CObjectCertificateBase {
public:
    CObjectCertificateImported(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }
    // Parses the DER as an X.509 certificate (a failure returns the parser's code and changes
    // nothing; 0x0A000006 for null or negative input), then stores its subject key identifier as
    // CKA_ID (empty when it has none), the DER as CKA_VALUE, and the certificate's subject,
    // issuer, serial number (each its DER element) and validity dates (PKCS#11 dates, YYYYMMDD).
    ULONG ImportCertificate(const BYTE* der, INT32 length);

private:
    CApplicationBase* m_app;
    CUKeyBase* m_device;
};
