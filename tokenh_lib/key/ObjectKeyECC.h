#pragma once
#include <memory>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/key/ECCKeyBehaviours.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "util/ErrorCodes.h"

// An SM2 public key of a container: CKA_VALUE holds X || Y (each bit length / 8 bytes), and
// CKA_ECC_BITS the bit length. Its operations go to its behaviour (owned; absent for Mass2 and
// Mass3 keys, whose operations are then not offered, 0x0A000003).
class CObjectKeyPubECCBase : public CBaseObjAppBase {
public:
    CObjectKeyPubECCBase();
    ~CObjectKeyPubECCBase() override;

    uint32_t GetObjectType() const override { return pkcsobj::kECCPublicKey; }

    // Zeroes the blob; BitLen := CKA_ECC_BITS (0xFFFFFFFF when absent); X := the first half of
    // CKA_VALUE, Y := the second half, right-aligned. 0x0A000006 for a null blob, 0xD1 when
    // CKA_VALUE is missing or empty, 0x0A000006 when a half does not fit its field.
    ULONG Export(Struct_ECCPUBLICKEYBLOB* blob) const;
    // CKA_ECC_BITS and CKA_MODULUS_BITS := BitLen; CKA_VALUE := X || Y, each the last BitLen/8
    // bytes of its field. 0x0A000006 for a null blob or a BitLen that is not a whole number of
    // bytes between 8 and 512.
    ULONG Import(const Struct_ECCPUBLICKEYBLOB* blob);
    // The 132-byte blob with the GM/T 0016 size protocol.
    ULONG ExportPublicKey(BYTE* out, ULONG* outLength) const;
    ULONG Encrypt(const BYTE* data, ULONG length, Struct_ECCCIPHERBLOB* cipher);
    ULONG Verify(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature);

    void SetBehavor(IBehavorECCPub* behaviour) { m_behaviour.reset(behaviour); }

private:
    std::unique_ptr<IBehavorECCPub> m_behaviour;
};

// An SM2 private key of a container. The private value never enters an attribute: it lives in
// the key's file on the device. Every operation goes to the behaviour (owned; absent for Mass2
// and Mass3 keys: 0x0A000003).
class CObjectKeyPrvECCBase : public CBaseObjAppBase {
public:
    CObjectKeyPrvECCBase();
    ~CObjectKeyPrvECCBase() override;

    uint32_t GetObjectType() const override { return pkcsobj::kECCPrivateKey; }

    ULONG Decrypt(Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength);
    ULONG Sign(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature);
    ULONG Import(const Struct_ECCPRIVATEKEYBLOB* privateKey);
    ULONG DeEnvelope(const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* privateKey);
    ULONG ECC_KeyExchange(BYTE role, Struct_ECCPUBLICKEYBLOB* ownPublic, Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                          Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId, ULONG ownIdLength,
                          Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                          const BYTE* peerId, ULONG peerIdLength, std::vector<BYTE>& out);

    void SetBehavor(IBehavorECCPrv* behaviour) { m_behaviour.reset(behaviour); }

private:
    std::unique_ptr<IBehavorECCPrv> m_behaviour;
};

// The bases of the families' classes: application and device (not owned) and, for a family
// that keeps location records, the owned record.
template <class Base, class Property>
class CObjectKeyECCWithProperty : public Base {
public:
    CObjectKeyECCWithProperty(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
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

template <class Base>
class CObjectKeyECCNoProperty : public Base {
public:
    CObjectKeyECCNoProperty(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }

private:
    CApplicationBase* m_app;
    CUKeyBase* m_device;
};
