#pragma once
#include <memory>

#include "tokenh_lib/app/PinObservers.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/mass0/PropertyMass0.h"
#include "tokenh_lib/object/Property.h"

class CApplicationMass0Base;

// A container of a Mass0 application: an entry of the application's object index with an
// attribute EF (a stored container), or an object in memory only (a virtual container, index
// 255). Its name is its CKA_VALUE. The application holds it; it listens to the application's PIN
// events, and its destructor takes itself off the application's observer lists.
//
// Nothing on the key links a key or certificate to its container: the container finds its
// members among the application's live objects by their labels (the label rule of
// ContainerLabel.h), when it is opened and, for the private keys, again after the user PIN is
// verified. Its slots hold plain pointers: the application holds the members.
class CObjectContainerMass0 : public CObjectContainerBase, public IVerifyPIN, public IClearSecureState {
public:
    CObjectContainerMass0(CApplicationMass0Base* app, CUKeyBase* device);
    ~CObjectContainerMass0() override;

    PropertyBase* GetProperty() override { return m_property.get(); }
    PropertyMass0* GetPropertyRecord() const { return m_property.get(); }
    // Takes ownership (a previous record is deleted).
    void SetProperty(PropertyMass0* property) { m_property.reset(property); }
    // Without an object index record.
    bool IsVirtual() const { return !m_property || m_property->index == PropertyMass0::kNoIndex; }
    CApplicationMass0Base* GetAppMass0() const;

    CK_ULONG GetECCClassPrv() const override;
    CK_ULONG GetECCClassPub() const override;
    CK_ULONG GetECCKeyType() const override;

    // The slots: 0 exchange, 1 signing (certificates: any other value the CA certificate).
    CPkcsBase* getContainerPubKey(unsigned long keySpec) override;
    CPkcsBase* getContainerPrvKey(unsigned long keySpec) override;
    CPkcsBase* getContainerCert(unsigned long keySpec) override;
    // Key specifications other than 0 and 1 change no key slot.
    void SetContainerPubKey(unsigned long keySpec, CPkcsBase* key);
    void SetContainerPrvKey(unsigned long keySpec, CPkcsBase* key);
    void SetContainerCert(unsigned long keySpec, CPkcsBase* cert);
    // Empties every slot that holds the member and lets the application drop it.
    void DetachMember(CPkcsBase* member) override;
    // The members go with the application's references: the slots are emptied before.
    void OnApplicationClosed() override;
    // The container leaves the application's PIN observers (its destructor, once detached, can
    // no longer reach them).
    void OnGone(CApplicationBase* app) override;

    // The label lookups among the application's live objects; null when nothing matches. No
    // reference is added.
    CPkcsBase* FindContainerPubKey(unsigned long keySpec);
    CPkcsBase* FindContainerPrvKey(unsigned long keySpec);
    CPkcsBase* FindContainerCert(unsigned long keySpec);

    // Whether the member's record marks it as part of a pair being replaced in place.
    static bool BeingReplaced(CPkcsBase* member);

    // From the first slot that holds a key, in the order signing private, exchange private,
    // signing public, exchange public.
    ULONG GetContainerType() override;

    // Fills the slots from the lookups (a slot whose lookup finds nothing keeps its object). 0.
    uint32_t Open() override;
    // The container's own record and its members' against the key's object index (one read,
    // none when all were seen in this hold); on a difference the application brings its objects
    // into line (SyncObjects) and the slots are filled again from the lookups.
    uint32_t Refresh() override;
    // An operation that uses one member checks only that member (CheckInUseMass0: its attribute
    // EF, whose identity also shows the application's directory). A member that is no longer the
    // one on the key, an empty slot, or the whole container: the directory entered and Refresh.
    uint32_t EnterForUse(const ContainerUse& use) override;
    // The member checked as EnterForUse checks it; when the key holds another in its place, Refresh
    // lets go of it.
    uint32_t CheckMember(CPkcsBase* member) override;

    // After the user PIN: the private keys, visible now, fill their slots. 0 in every case, so
    // that the application goes on to its next observer.
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;
    // The private-key blobs the host holds for a PCIe slot key's private keys are wiped: they
    // come back when the user PIN is verified again. 0.
    uint32_t ClearSecureState() override;

    // ContainerFindByName restricted to Mass0 containers.
    static CObjectContainerMass0* ContainerFindByName(uintptr_t app, const char* name);

protected:
    CK_ATTRIBUTE_TYPE NameAttribute() const override { return CKA_VALUE; }

private:
    enum class Kind { Public, Private };
    CPkcsBase* FindKey(Kind kind, unsigned long keySpec);
    // CheckInUseMass0 of a member; 0 for one without a Mass0 location record. A member of a pair
    // being replaced in place (PropertyMass0::BeingReplaced) answers SAR_KEYNOTFOUNTERR: every
    // use (sign, decrypt, export, agreement, PKCS#11 key objects) passes here.
    uint32_t CheckInUse(CPkcsBase* member);
    // The application's directory entered and Refresh.
    uint32_t RefreshWhole();

    std::unique_ptr<PropertyMass0> m_property;
    CPkcsBase* m_pub[2] = {};
    CPkcsBase* m_prv[2] = {};
    // Exchange, signing, CA.
    CPkcsBase* m_cert[3] = {};
};
