#pragma once
#include <memory>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/key/RSAKeyBehaviours.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"

// An RSA public key of a container. The numbers are attributes (CKA_MODULUS, CKA_PUBLIC_EXPONENT
// as big-endian bytes, CKA_MODULUS_BITS); the public operations run on the host through the key's
// behaviour (owned).
class CObjectKeyPubRSABase : public CBaseObjAppBase {
public:
    CObjectKeyPubRSABase();
    ~CObjectKeyPubRSABase() override;

    uint32_t GetObjectType() const override { return pkcsobj::kRSAPublicKey; }

    // AlgID 0x00010000, BitLen from CKA_MODULUS_BITS (0xFFFFFFFF when absent), the modulus and the
    // exponent right-aligned in their zeroed fields. 0x0A000006 for a null blob; 0xD1 when the
    // modulus or the exponent is missing or empty; 0x0A00000B for a modulus over 256 bytes and
    // 0x0A000003 for an exponent over 4 bytes (the blob cannot hold them).
    ULONG Export(Struct_RSAPUBLICKEYBLOB* blob) const;
    // CKA_PUBLIC_EXPONENT := the 4 exponent bytes as stored, CKA_MODULUS := the last BitLen/8
    // bytes of the modulus field, CKA_MODULUS_BITS := BitLen. 0x0A000006 for a null blob or a
    // BitLen that is not a whole number of bytes between 8 and 2048.
    ULONG Import(const Struct_RSAPUBLICKEYBLOB* blob);

    ULONG Encrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength);
    ULONG Verify(const BYTE* data, ULONG length, const BYTE* signature, ULONG signatureLength);
    ULONG ExportPublicKey(BYTE* out, ULONG* outLength);

    // Takes ownership of the behaviour (a previous one is deleted).
    void SetBehavor(IBehavorRSAPub* behaviour) { m_behaviour.reset(behaviour); }

private:
    std::unique_ptr<IBehavorRSAPub> m_behaviour;
};

// The bases of the families' classes: application and device (not owned) and, for a family
// that keeps location records, the owned record.
template <class Property>
class CObjectKeyPubRSAWithProperty : public CObjectKeyPubRSABase {
public:
    CObjectKeyPubRSAWithProperty(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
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

class CObjectKeyPubRSANoProperty : public CObjectKeyPubRSABase {
public:
    CObjectKeyPubRSANoProperty(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }

private:
    CApplicationBase* m_app;
    CUKeyBase* m_device;
};
