#pragma once
#include <initializer_list>
#include <memory>
#include <vector>

#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ContainerSlots.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/object/Property.h"

class CApplicationMass1;

// A container of a Mass1 application: a slot of the object index (type 1) whose attribute file
// holds its name (CKA_CONTAINER_NAME) and, in its slot attributes, the slots of its keys and
// certificates. Only callers hold it. Opening it loads the
// members from their slots; it holds one reference on each member (CContainerSlots) until it
// closes.
class CObjectContainerMass1 : public CObjectContainerBase {
public:
    CObjectContainerMass1(CApplicationMass1* app, CUKeyBase* device);
    ~CObjectContainerMass1() override;

    PropertyBase* GetProperty() override { return m_property.get(); }
    PropertyMass1* GetPropertyRecord() const { return m_property.get(); }
    // Takes ownership (a previous record is deleted).
    void SetProperty(PropertyMass1* property) { m_property.reset(property); }
    CApplicationMass1* GetAppMass1() const;

    CK_ULONG GetECCClassPrv() const override;
    CK_ULONG GetECCClassPub() const override;
    CK_ULONG GetECCKeyType() const override;

    // The RSA key of the key specification when there is one, else the ECC key; certificates 0,
    // 1, any other value the CA certificate.
    CPkcsBase* getContainerPubKey(unsigned long keySpec) override;
    CPkcsBase* getContainerPrvKey(unsigned long keySpec) override;
    CPkcsBase* getContainerCert(unsigned long keySpec) override;
    // Each keeps the reference it is given in the slot of the object's algorithm for key
    // specification 0 or 1 (certificates: any other value is the CA certificate); an object of
    // another kind, or another key specification for a key, is not kept.
    void SetContainerPubKey(unsigned long keySpec, CObjectRef<CPkcsBase> key);
    void SetContainerPrvKey(unsigned long keySpec, CObjectRef<CPkcsBase> key);
    void SetContainerCert(unsigned long keySpec, CObjectRef<CPkcsBase> cert);
    // Empties the slot that holds the member and releases the container's reference on it.
    void DetachMember(CPkcsBase* member) override;
    // DeleteTogether of the member alone.
    uint32_t DeleteMember(CPkcsBase* member) override;
    // Members that go as one (a key pair): the slot attributes that name them are removed from
    // the record, which is saved once, then each member is deleted in turn. The first refused,
    // the attributes and the members are put back and the record saved again; a later one
    // refused stays named by nothing (the record never names part of them), and its refusal is
    // answered. A key pulled after the record's save leaves the container without any of them.
    uint32_t DeleteTogether(const std::vector<CPkcsBase*>& members);

    // RSA when an RSA private key is held, else ECC for an ECC private key, else by the public
    // keys the same way; none without keys.
    ULONG GetContainerType() override;

    // The slot attribute (CKA_CONTAINER_*_INDEX) := the slot number, 4 bytes.
    void SetKeyIndex(CK_ATTRIBUTE_TYPE type, ULONG slot);
    // The slot attribute of a member: public, private key or certificate of the key
    // specification.
    enum class Member { Public, Private, Certificate };
    static CK_ATTRIBUTE_TYPE SlotAttribute(Member member, unsigned long keySpec);
    // The member of that kind and key specification (getContainerPubKey, getContainerPrvKey or
    // getContainerCert), and its setter (SetContainerPubKey, SetContainerPrvKey or
    // SetContainerCert).
    CPkcsBase* GetMember(Member member, unsigned long keySpec);
    void SetMember(Member member, unsigned long keySpec, CObjectRef<CPkcsBase> object);

    // Loads the members named by the slot attributes. The application's error when the object
    // index cannot be read; else 0 (members that do not load stay empty).
    uint32_t Open() override;
    // Releases every member. 0.
    uint32_t Close() override;
    // The container's slot and its members' slots against the key's object index (one read, none
    // when done already in this hold). On a difference the container reads its record again: a
    // record gone, or holding another container's name, means the container is gone (MarkGone,
    // 0x0A000034); else its members are loaded again from the slots it names now.
    uint32_t Refresh() override;

    // Before an operation that uses a key of the container: the base's EnterForUse, then the key
    // itself checked against its attribute record on the key. A key another caller replaced in
    // its slot (its record changed) is read again with the other members. A key of a pair being
    // replaced in place (BeingReplacedMass1) answers SAR_KEYNOTFOUNTERR: its key file may hold
    // the new key while its records tell the old one.
    uint32_t EnterForUse(const ContainerUse& use) override;
    // As the base, then the member itself checked as EnterForUse checks a key: SAR_FILE_NOT_EXIST
    // when its record changed on the key (the members are read again), SAR_KEYNOTFOUNTERR while
    // it is marked as being replaced.
    uint32_t CheckMember(CPkcsBase* member) override;

    // Private-key operations first load a private key that did not load at opening (its
    // attribute file needs the user PIN), so that a container opened before the log-in signs and
    // deciphers after it.
    uint32_t PerformRSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t PerformRSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t PerformECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) override;
    uint32_t PerformECCSignData(ULONG keySpec, const BYTE* data, ULONG length,
                                Struct_ECCSIGNATUREBLOB* signature) override;

    // Before members are replaced: each member of the kinds given that the container's record
    // names and the key holds, but that is not loaded (a private key read before the user PIN
    // was verified), is loaded now, so that the replacement deletes it. 0; the load's failure
    // when such a member cannot be loaded (nothing may be written then: the old member would be
    // left on the key, named by nothing).
    uint32_t LoadReplacedMembers(unsigned long keySpec, const std::vector<Member>& members);
    // The keys of the key specification checked against their records on the key: when another
    // caller replaced one in its slot, the members are read again. Before a pair is replaced. 0;
    // a failure to ask the key as it comes.
    uint32_t CheckKeys(unsigned long keySpec);
    // The private keys and private certificates that did not load at opening (before the user
    // PIN), loaded now: after a user log-in. 0.
    uint32_t LoadPrivateKeys();

private:
    void LoadMissingPrivateKey(unsigned long keySpec);
    // The keys of a pair whose records an earlier version stored (no identity at their head) get
    // their identity, as other records get one at their first save: a pair is replaced in the
    // room of the old one (a key with no room left) only over records that start with one. Done
    // once the private key is loaded (its record is the user's to read and write); a failure
    // (no room for the longer record yet) changes nothing, and the next use tries again.
    void GiveKeysIdentities(unsigned long keySpec);
    // SAR_KEYNOTFOUNTERR when the private key of the key specification is marked as being
    // replaced (a key loaded only now, after the log-in, was not seen by EnterForUse).
    uint32_t PrivateKeyUsable(unsigned long keySpec);
    // The members read again from the slots the record names.
    uint32_t ReloadMembers();
    // Makes the object in the index slot that the slot attribute `type` names and, when it loads
    // and fits the member, puts it there. 0 when a member was filled; SAR_KEYNOTFOUNTERR when the
    // slot holds nothing that fits; else the load's failure.
    uint32_t LoadMember(CK_ATTRIBUTE_TYPE type, Member member, unsigned long keySpec,
                        const std::vector<unsigned char>& index);

    std::unique_ptr<PropertyMass1> m_property;
    CContainerSlots m_slots;
    // The hold of the application lock in which Refresh found the index as the container knows
    // it; 0 when never.
    uint64_t m_refreshedInHold = 0;
};
