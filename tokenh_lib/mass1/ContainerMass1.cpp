/*
 * Keeps a Mass1 container's members in slots: exchange and signing key pairs and certificates. Its
 * record's attributes hold, for each member, a slot in the application's object index array, and
 * the byte at that slot gives the object's type. Open reads that array and loads each named member
 * through the factory. Private keys and private certificates that need the user PIN are loaded
 * later on demand. Refresh compares the record and member slots with the current array, and
 * rereads or marks the container gone when they differ. Members of a pair being replaced in place
 * stay held but are refused for use, and DeleteTogether keeps the record and deletions consistent.
 */
#include "tokenh_lib/mass1/ContainerMass1.h"

#include <utility>
#include <vector>

#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/mass1/FactoryContainerMass1.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"
#include "util/ErrorCodes.h"

namespace {

// The slot attributes in the order opening reads them.
struct SlotRule {
    // The record attribute whose ULONG value is the member's slot in the index array.
    CK_ATTRIBUTE_TYPE type;
    CObjectContainerMass1::Member member;
    // The key spec is 0 for EXCH attributes, 1 for SIGN and 0xFF for the CA certificate, matching
    // SlotAttribute.
    unsigned long keySpec;
};
// Open loads members in this order, and DeleteTogether scans this table to find every attribute
// naming a member.
const SlotRule kSlotAttributes[] = {
    {CKA_CONTAINER_EXCH_PUB_INDEX, CObjectContainerMass1::Member::Public, 0},
    {CKA_CONTAINER_EXCH_PRI_INDEX, CObjectContainerMass1::Member::Private, 0},
    {CKA_CONTAINER_EXCH_CERT_INDEX, CObjectContainerMass1::Member::Certificate, 0},
    {CKA_CONTAINER_SIGN_PUB_INDEX, CObjectContainerMass1::Member::Public, 1},
    {CKA_CONTAINER_SIGN_PRI_INDEX, CObjectContainerMass1::Member::Private, 1},
    {CKA_CONTAINER_SIGN_CERT_INDEX, CObjectContainerMass1::Member::Certificate, 1},
    {CKA_CONTAINER_CA_CERT_INDEX, CObjectContainerMass1::Member::Certificate, 0xFF},
};

}  // namespace

CObjectContainerMass1::CObjectContainerMass1(CApplicationMass1* app, CUKeyBase* device)
    : CObjectContainerBase(app, device) {
    SetObjectName("ObjectContainerMass1");
}

// Releases the slots on destruction.
CObjectContainerMass1::~CObjectContainerMass1() { Close(); }

// Null when the application isn't a CApplicationMass1. Callers then fail with SAR_INVALIDHANDLEERR
// or skip their work.
CApplicationMass1* CObjectContainerMass1::GetAppMass1() const { return dynamic_cast<CApplicationMass1*>(GetApp()); }

CK_ULONG CObjectContainerMass1::GetECCClassPrv() const { return CKO_PRIVATE_KEY; }
CK_ULONG CObjectContainerMass1::GetECCClassPub() const { return CKO_PUBLIC_KEY; }
CK_ULONG CObjectContainerMass1::GetECCKeyType() const { return CKK_EC; }

CPkcsBase* CObjectContainerMass1::getContainerPubKey(unsigned long keySpec) { return m_slots.PubKey(keySpec); }

CPkcsBase* CObjectContainerMass1::getContainerPrvKey(unsigned long keySpec) { return m_slots.PrvKey(keySpec); }

// Loads a private key that wasn't loadable at Open, for example before the user PIN. It does this
// only for key specs 0 and 1, only when that slot is empty and the record names one. Failures
// leave the slot empty silently.
void CObjectContainerMass1::LoadMissingPrivateKey(unsigned long keySpec) {
    if (keySpec > 1 || getContainerPrvKey(keySpec)) return;
    const CK_ATTRIBUTE_TYPE type = SlotAttribute(Member::Private, keySpec);
    const CAttributeList* list = GetAttrList();
    CApplicationMass1* app = GetAppMass1();
    std::vector<unsigned char> index;
    if (list && app && list->HasValue(type) && app->GetIndexArray(index, mass1app::kObjectIndex) == SAR_OK &&
        LoadMember(type, Member::Private, keySpec, index) == SAR_OK)
        GiveKeysIdentities(keySpec);
}

// Saves each key of the pair that has no CKA_UNIQUE_ID yet, so it gets one. It does nothing
// without a private key and skips a key being replaced. Save results are ignored.
void CObjectContainerMass1::GiveKeysIdentities(unsigned long keySpec) {
    if (keySpec > 1 || !getContainerPrvKey(keySpec)) return;
    for (CPkcsBase* key : {getContainerPrvKey(keySpec), getContainerPubKey(keySpec)}) {
        const CAttributeList* list = key ? key->GetAttrList() : nullptr;
        if (!list || list->HasValue(CKA_UNIQUE_ID) || BeingReplacedMass1(key)) continue;
        (void)key->Save();
    }
}

uint32_t CObjectContainerMass1::PrivateKeyUsable(unsigned long keySpec) {
    return BeingReplacedMass1(getContainerPrvKey(keySpec)) ? SAR_KEYNOTFOUNTERR : SAR_OK;
}

// Clearing m_refreshedInHold keeps a later Refresh in a nonzero hold from skipping its check.
uint32_t CObjectContainerMass1::ReloadMembers() {
    Close();
    m_refreshedInHold = 0;
    return Open();
}

// The application directory is entered first. Only private and public key uses go on to check the
// member's own record.
uint32_t CObjectContainerMass1::EnterForUse(const ContainerUse& use) {
    if (CApplicationBase* app = GetApp()) {
        if (uint32_t rc = app->EnterDirectory()) return rc;
    }
    if (uint32_t rc = CObjectContainerBase::EnterForUse(use)) return rc;
    if (use.part != ContainerUse::kPrivateKey && use.part != ContainerUse::kPublicKey) return SAR_OK;
    const Member kind = use.part == ContainerUse::kPrivateKey ? Member::Private : Member::Public;
    CPkcsBase* member = GetMember(kind, use.keySpec);
    if (!member) return SAR_OK;
    // A pair replaced in place keeps its slots and the container's record: only the member's own
    // record tells that it is another key now.
    const uint32_t rc = member->Verify();
    // A member record that no longer exists means the container changed, so all members are
    // reloaded and the member is fetched again.
    if (rc == SAR_FILE_NOT_EXIST) {
        if (uint32_t reload = ReloadMembers()) return reload;
        member = GetMember(kind, use.keySpec);
    } else if (IsTransferFailure(rc)) {
        return rc;
    }
    // Another failure to read the record (a private one without the user PIN) leaves the
    // operation to the key's own answer.
    return BeingReplacedMass1(member) ? SAR_KEYNOTFOUNTERR : SAR_OK;
}

// Like EnterForUse but for a given member. After a reload the slots no longer hold the passed
// member, so SAR_FILE_NOT_EXIST is returned instead of checking it further.
uint32_t CObjectContainerMass1::CheckMember(CPkcsBase* member) {
    if (uint32_t rc = CObjectContainerBase::CheckMember(member)) return rc;
    const uint32_t rc = member->Verify();
    if (rc == SAR_FILE_NOT_EXIST) {
        if (uint32_t reload = ReloadMembers()) return reload;
        return SAR_FILE_NOT_EXIST;
    }
    if (IsTransferFailure(rc)) return rc;
    return BeingReplacedMass1(member) ? SAR_KEYNOTFOUNTERR : SAR_OK;
}

// Each private-key operation below first tries to load a private key missing since Open, then
// refuses a key being replaced, and only then runs the base operation.
uint32_t CObjectContainerMass1::PerformRSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out,
                                                  ULONG* outLength) {
    LoadMissingPrivateKey(keySpec);
    if (uint32_t rc = PrivateKeyUsable(keySpec)) return rc;
    return CObjectContainerBase::PerformRSADecrypt(keySpec, in, length, out, outLength);
}

uint32_t CObjectContainerMass1::PerformRSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out,
                                                   ULONG* outLength) {
    LoadMissingPrivateKey(keySpec);
    if (uint32_t rc = PrivateKeyUsable(keySpec)) return rc;
    return CObjectContainerBase::PerformRSASignData(keySpec, in, length, out, outLength);
}

uint32_t CObjectContainerMass1::PerformECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out,
                                                  ULONG* outLength) {
    LoadMissingPrivateKey(keySpec);
    if (uint32_t rc = PrivateKeyUsable(keySpec)) return rc;
    return CObjectContainerBase::PerformECCDecrypt(keySpec, cipher, out, outLength);
}

uint32_t CObjectContainerMass1::PerformECCSignData(ULONG keySpec, const BYTE* data, ULONG length,
                                                   Struct_ECCSIGNATUREBLOB* signature) {
    LoadMissingPrivateKey(keySpec);
    if (uint32_t rc = PrivateKeyUsable(keySpec)) return rc;
    return CObjectContainerBase::PerformECCSignData(keySpec, data, length, signature);
}

CPkcsBase* CObjectContainerMass1::getContainerCert(unsigned long keySpec) { return m_slots.Cert(keySpec); }

// Routes by object type to the RSA or ECC slot, with ForSpec choosing exchange or signing. Objects
// of any other type are not stored.
void CObjectContainerMass1::SetContainerPubKey(unsigned long keySpec, CObjectRef<CPkcsBase> key) {
    if (!key) return;
    const uint32_t type = key->GetObjectType();
    if (type == pkcsobj::kRSAPublicKey)
        m_slots.Put(CContainerSlots::ForSpec(keySpec, CContainerSlots::kPubRsaExch, CContainerSlots::kPubRsaSign),
                    std::move(key));
    else if (type == pkcsobj::kECCPublicKey)
        m_slots.Put(CContainerSlots::ForSpec(keySpec, CContainerSlots::kPubEccExch, CContainerSlots::kPubEccSign),
                    std::move(key));
}

void CObjectContainerMass1::SetContainerPrvKey(unsigned long keySpec, CObjectRef<CPkcsBase> key) {
    if (!key) return;
    const uint32_t type = key->GetObjectType();
    if (type == pkcsobj::kRSAPrivateKey)
        m_slots.Put(CContainerSlots::ForSpec(keySpec, CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign),
                    std::move(key));
    else if (type == pkcsobj::kECCPrivateKey)
        m_slots.Put(CContainerSlots::ForSpec(keySpec, CContainerSlots::kPrvEccExch, CContainerSlots::kPrvEccSign),
                    std::move(key));
}

void CObjectContainerMass1::SetContainerCert(unsigned long keySpec, CObjectRef<CPkcsBase> cert) {
    if (cert && cert->GetObjectType() == pkcsobj::kCertificate)
        m_slots.Put(CContainerSlots::CertForSpec(keySpec), std::move(cert));
}

// Certificates and any other Member value fall through to the certificate for keySpec.
CPkcsBase* CObjectContainerMass1::GetMember(Member member, unsigned long keySpec) {
    switch (member) {
    case Member::Public: return getContainerPubKey(keySpec);
    case Member::Private: return getContainerPrvKey(keySpec);
    case Member::Certificate: break;
    }
    return getContainerCert(keySpec);
}

void CObjectContainerMass1::SetMember(Member member, unsigned long keySpec, CObjectRef<CPkcsBase> object) {
    switch (member) {
    case Member::Public: SetContainerPubKey(keySpec, std::move(object)); break;
    case Member::Private: SetContainerPrvKey(keySpec, std::move(object)); break;
    case Member::Certificate: SetContainerCert(keySpec, std::move(object)); break;
    }
}

void CObjectContainerMass1::DetachMember(CPkcsBase* member) { m_slots.Detach(member); }

uint32_t CObjectContainerMass1::DeleteMember(CPkcsBase* member) { return DeleteTogether({member}); }

// Removes each attribute naming a member and detaches the member. It saves the record, then
// deletes the members in order. For example, deleting a signing pair [private, public] drops
// SIGN_PRI and SIGN_PUB and saves. If the private key's Delete is refused, both are put back and
// saved again. If the public one's is refused, the private is already gone and neither is named.
uint32_t CObjectContainerMass1::DeleteTogether(const std::vector<CPkcsBase*>& members) {
    CAttributeList* list = GetAttrList();
    // The slot attributes that name each member.
    struct Named {
        const SlotRule* rule;
        // stored tells whether the attribute existed, so putBack restores only attributes that
        // were there.
        bool stored;
        CK_ULONG slot;
        // The member's position in members, used to put the same object back.
        size_t member;
    };
    std::vector<Named> named;
    // Held while the slots let go of them: they hold the container's references.
    std::vector<CObjectRef<CPkcsBase>> held;
    for (size_t m = 0; m < members.size(); ++m) {
        for (const SlotRule& a : kSlotAttributes) {
            if (!list || GetMember(a.member, a.keySpec) != members[m]) continue;
            // The slot value is read before Remove, since putBack needs it.
            named.push_back({&a, list->HasAttribute(a.type), list->GetUlongAttr(a.type), m});
            list->Remove(a.type);
        }
        // The retained reference keeps the object alive after DetachMember lets go of the slot's
        // reference, while Delete is still to be called on it.
        held.push_back(CObjectRef<CPkcsBase>::Retain(members[m]));
        DetachMember(members[m]);
    }
    const auto putBack = [&] {
        for (const Named& n : named) {
            if (n.stored) SetKeyIndex(n.rule->type, n.slot);
            SetMember(n.rule->member, n.rule->keySpec, CObjectRef<CPkcsBase>::Retain(members[n.member]));
        }
    };
    // The record is saved only if some attribute named a member. If that save fails, everything is
    // put back and nothing is deleted.
    if (uint32_t rc = named.empty() ? SAR_OK : Save()) {
        putBack();
        return rc;
    }
    for (size_t m = 0; m < members.size(); ++m) {
        const uint32_t rc = members[m]->Delete();
        // A member whose file is already gone counts as deleted.
        if (rc == SAR_OK || rc == SAR_FILE_NOT_EXIST) continue;
        // Refused before this member went from the key. The first: the record names them all
        // again. A later one stays named by nothing, like the members before it: the record
        // never names part of what goes together.
        if (m == 0) {
            putBack();
            if (!named.empty()) (void)Save();
        }
        return rc;
    }
    return SAR_OK;
}

// Private keys decide first, then public ones, with RSA before ECC at each level. For example, an
// ECC private key with an RSA public key gives kTypeECC.
ULONG CObjectContainerMass1::GetContainerType() {
    using S = CContainerSlots;
    if (m_slots.At(S::kPrvRsaExch) || m_slots.At(S::kPrvRsaSign)) return conspec::kTypeRSA;
    if (m_slots.At(S::kPrvEccExch) || m_slots.At(S::kPrvEccSign)) return conspec::kTypeECC;
    if (m_slots.At(S::kPubRsaExch) || m_slots.At(S::kPubRsaSign)) return conspec::kTypeRSA;
    if (m_slots.At(S::kPubEccExch) || m_slots.At(S::kPubEccSign)) return conspec::kTypeECC;
    return conspec::kTypeNone;
}

void CObjectContainerMass1::SetKeyIndex(CK_ATTRIBUTE_TYPE type, ULONG slot) {
    if (CAttributeList* list = GetAttrList()) list->InsertULONG(type, slot);
}

// For keys, any nonzero keySpec counts as signing, so 2 gives SIGN_PRI. For certificates, 0 is
// exchange, 1 is signing and any other value is CA.
CK_ATTRIBUTE_TYPE CObjectContainerMass1::SlotAttribute(Member member, unsigned long keySpec) {
    const bool signing = keySpec != 0;
    switch (member) {
    case Member::Public: return signing ? CKA_CONTAINER_SIGN_PUB_INDEX : CKA_CONTAINER_EXCH_PUB_INDEX;
    case Member::Private: return signing ? CKA_CONTAINER_SIGN_PRI_INDEX : CKA_CONTAINER_EXCH_PRI_INDEX;
    case Member::Certificate: break;
    }
    if (keySpec == 0) return CKA_CONTAINER_EXCH_CERT_INDEX;
    return keySpec == 1 ? CKA_CONTAINER_SIGN_CERT_INDEX : CKA_CONTAINER_CA_CERT_INDEX;
}

// Open fails only when the application or record is missing, or the index array can't be read. A
// member that doesn't load is left empty.
uint32_t CObjectContainerMass1::Open() {
    CApplicationMass1* app = GetAppMass1();
    const CAttributeList* list = GetAttrList();
    if (!app || !list) return SAR_INVALIDHANDLEERR;
    std::vector<unsigned char> index;
    if (uint32_t rc = app->GetIndexArray(index, mass1app::kObjectIndex)) return rc;
    for (const SlotRule& a : kSlotAttributes)
        if (list->HasValue(a.type)) (void)LoadMember(a.type, a.member, a.keySpec, index);
    GiveKeysIdentities(0);
    GiveKeysIdentities(1);
    return SAR_OK;
}

// The slot value from the record must fall inside both the index array and kMass1IndexSlots. The
// byte at that slot selects which object the factory makes.
uint32_t CObjectContainerMass1::LoadMember(CK_ATTRIBUTE_TYPE attribute, Member member, unsigned long keySpec,
                                           const std::vector<unsigned char>& index) {
    const CAttributeList* list = GetAttrList();
    if (!list) return SAR_INVALIDHANDLEERR;
    const CK_ULONG slot = list->GetUlongAttr(attribute);
    if (slot >= index.size() || slot >= kMass1IndexSlots) return SAR_KEYNOTFOUNTERR;
    FactoryContainerMass1 factory(this);
    CPkcsBase* made = nullptr;
    switch (index[slot]) {
    case pkcsobj::kRSAPublicKey: made = factory.CreatePubRSA(); break;
    case pkcsobj::kRSAPrivateKey: made = factory.CreatePrvRSA(); break;
    case pkcsobj::kCertificate: made = factory.CreateCertiticate(); break;
    case pkcsobj::kECCPublicKey: made = factory.CreatePubECC(); break;
    case pkcsobj::kECCPrivateKey: made = factory.CreatePrvECC(); break;
    default: return SAR_KEYNOTFOUNTERR;
    }
    if (!made) return SAR_MEMORYERR;
    auto* property = static_cast<PropertyMass1*>(made->GetProperty());
    // Recording the slot lets Refresh check that the index still holds this object's type there.
    property->slot = static_cast<uint8_t>(slot);
    property->stored = true;
    CObjectRef<CPkcsBase> object = CObjectRef<CPkcsBase>::Retain(made);
    // A member that does not load (a private key before the user PIN) stays empty; so does one
    // whose kind does not fit the attribute that names it.
    const uint32_t type = object->GetObjectType();
    const bool fits =
        (member == Member::Public && (type == pkcsobj::kRSAPublicKey || type == pkcsobj::kECCPublicKey)) ||
        (member == Member::Private && (type == pkcsobj::kRSAPrivateKey || type == pkcsobj::kECCPrivateKey)) ||
        (member == Member::Certificate && type == pkcsobj::kCertificate);
    // A member whose type doesn't fit the attribute that names it is not stored.
    if (!fits) return SAR_KEYNOTFOUNTERR;
    // A member of a pair being replaced in place stays held even when it does not load whole (a
    // generation cut short deleted its key file): it is refused for every use, and the
    // replacement tried again, or the container's deletion, finds it.
    if (uint32_t rc = object->Load()) {
        if (!BeingReplacedMass1(object.get())) return rc;
    }
    SetMember(member, keySpec, std::move(object));
    return SAR_OK;
}

// Loads only members whose slot is empty and whose attribute has a value. The index array is read
// at most once, on first need. A member not found is skipped, but other errors stop the loop.
uint32_t CObjectContainerMass1::LoadReplacedMembers(unsigned long keySpec, const std::vector<Member>& members) {
    CApplicationMass1* app = GetAppMass1();
    const CAttributeList* list = GetAttrList();
    if (!app || !list) return SAR_INVALIDHANDLEERR;
    std::vector<unsigned char> index;
    for (Member member : members) {
        const CK_ATTRIBUTE_TYPE type = SlotAttribute(member, keySpec);
        if (GetMember(member, keySpec) || !list->HasValue(type)) continue;
        if (index.empty()) {
            if (uint32_t rc = app->GetIndexArray(index, mass1app::kObjectIndex)) return rc;
        }
        const uint32_t rc = LoadMember(type, member, keySpec, index);
        if (rc != SAR_OK && rc != SAR_KEYNOTFOUNTERR) return rc;
    }
    return SAR_OK;
}

// Checks the private key, then the public one. A missing record reloads the whole container and
// returns that result.
uint32_t CObjectContainerMass1::CheckKeys(unsigned long keySpec) {
    for (Member member : {Member::Private, Member::Public}) {
        CPkcsBase* key = GetMember(member, keySpec);
        if (!key) continue;
        const uint32_t rc = key->Verify();
        if (rc == SAR_FILE_NOT_EXIST) return ReloadMembers();
        if (IsTransferFailure(rc)) return rc;
    }
    return SAR_OK;
}

// Always returns SAR_OK. If the index array can't be read, certificate loading stops with nothing
// more loaded.
uint32_t CObjectContainerMass1::LoadPrivateKeys() {
    LoadMissingPrivateKey(0);
    LoadMissingPrivateKey(1);
    // A certificate stored as a private object does not load before the user PIN either.
    const CAttributeList* list = GetAttrList();
    CApplicationMass1* app = GetAppMass1();
    std::vector<unsigned char> index;
    for (unsigned long keySpec : {0ul, 1ul, 0xFFul}) {
        const CK_ATTRIBUTE_TYPE type = SlotAttribute(Member::Certificate, keySpec);
        if (GetMember(Member::Certificate, keySpec) || !list || !app || !list->HasValue(type)) continue;
        if (index.empty() && app->GetIndexArray(index, mass1app::kObjectIndex) != SAR_OK) break;
        (void)LoadMember(type, Member::Certificate, keySpec, index);
    }
    return SAR_OK;
}

// Within one caller's lock hold, only the first call does work. The object, its members and its
// record are unchanged when the container and every member still sit in their index slots with
// their types and the record still verifies. Otherwise the record is read again. A changed
// identity, or a changed name for a record without identity, marks the container gone.
uint32_t CObjectContainerMass1::Refresh() {
    CApplicationMass1* app = GetAppMass1();
    CAttributeList* list = GetAttrList();
    // No application or record: the container reports itself gone if already marked, otherwise the
    // application as missing.
    if (!app || !list) return IsGone() ? SAR_CONTAINER_NOT_EXISTS : SAR_APPLICATION_NOT_EXISTS;
    const bool locked = app->LockedByCaller();
    if (locked && m_refreshedInHold == app->LockHold()) return SAR_OK;
    std::vector<unsigned char> index;
    if (uint32_t rc = app->GetIndexArray(index, mass1app::kObjectIndex)) return rc;
    auto holds = [&](CPkcsBase* object) {
        const auto* p = object ? dynamic_cast<const PropertyMass1*>(object->GetProperty()) : nullptr;
        // An object without a PropertyMass1, or whose slot lies beyond the array, doesn't hold its
        // slot.
        return p && p->slot < index.size() && index[p->slot] == static_cast<unsigned char>(object->GetObjectType());
    };
    // Every object the container holds, seen in its slot in this hold.
    auto seen = [&](uint64_t hold) {
        auto mark = [&](CPkcsBase* object) {
            if (auto* p = object ? dynamic_cast<PropertyMass1*>(object->GetProperty()) : nullptr)
                p->slotSeenInHold = hold;
        };
        mark(this);
        for (int slot = 0; slot < CContainerSlots::kCount; ++slot)
            mark(m_slots.At(static_cast<CContainerSlots::Slot>(slot)));
    };
    // Outside a lock the hold is 0, which is what m_refreshedInHold records.
    const uint64_t hold = locked ? app->LockHold() : 0;
    bool same = holds(this);
    for (int slot = 0; same && slot < CContainerSlots::kCount; ++slot) {
        if (CPkcsBase* member = m_slots.At(static_cast<CContainerSlots::Slot>(slot))) same = holds(member);
    }
    // The container's record as the key holds it now: a member is replaced, added or let go only
    // together with the record that names it, and a container made again in the slot carries
    // another identity. So the same record in the same slot, and the members' kinds in theirs,
    // mean the same container with the same members.
    if (same) {
        seen(hold);
        const uint32_t rc = Verify();
        if (IsTransferFailure(rc)) return rc;
        same = rc == SAR_OK;
    }
    if (!same) {
        // The record names the members: read again from the key, in place of what was known.
        const std::string name = ContainerName();
        std::vector<unsigned char> identity;
        const bool hadIdentity = list->GetValue(CKA_UNIQUE_ID, identity);
        list->reset();
        SetAttributeContainer(list);
        // The record is read only if its slot still holds the container's type. Otherwise it is
        // treated as deleted.
        const uint32_t load = holds(this) ? Load() : SAR_FILE_NOT_EXIST;
        if (IsTransferFailure(load)) return load;
        std::vector<unsigned char> now;
        const bool hasIdentity = list->GetValue(CKA_UNIQUE_ID, now);
        // Another container in the slot: another identity, or (records stored by an earlier
        // version, which have none) another name.
        const bool another = hadIdentity ? !hasIdentity || now != identity
                                         : hasIdentity || !EqualsIgnoreCaseAscii(ContainerName(), name.c_str());
        if (load != SAR_OK || another) {
            // Another caller deleted the container, or stored another in its slot.
            list->reset();
            SetAttributeContainer(list);
            SetContainerName(name.c_str());
            if (hadIdentity) list->InsertBYTE(CKA_UNIQUE_ID, identity.data(), static_cast<long>(identity.size()));
            MarkGone();
            return SAR_CONTAINER_NOT_EXISTS;
        }
        // Same container with a changed record: its members are loaded again from the new record.
        Close();
        if (uint32_t rc = Open()) return rc;
        seen(hold);
    }
    m_refreshedInHold = hold;
    return SAR_OK;
}

// Releases every slot and always returns 0.
uint32_t CObjectContainerMass1::Close() {
    m_slots.ReleaseAll();
    return 0;
}
