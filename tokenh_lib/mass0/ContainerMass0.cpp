/*
 * A Mass0 container keeps seven member slots: public and private keys for key specifications 0 and
 * 1, and certificates for 0, 1 and the CA in slot 2. Members are found by scanning the objects the
 * application holds, matching their labels to the container name through conlabel::MemberSuffix
 * and classifying each one by its suffix or its attributes. Open fills slots from these finds, and
 * Refresh syncs with the key and reopens only when something changed. EnterForUse and CheckMember
 * first check the member on the card and fall back to a whole refresh only on SAR_FILE_NOT_EXIST.
 * A member being replaced in place is refused with SAR_KEYNOTFOUNTERR.
 */
#include "tokenh_lib/mass0/ContainerMass0.h"

#include <string>
#include <vector>

#include "tokenh_lib/container/ContainerLabel.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/AttributeTemplatesMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/mass0/StorageMass0.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"
#include "util/ErrorCodes.h"

namespace {

// Returns an empty string when there is no attribute list or no label.
std::string Label(const CBaseObjAppBase* obj) {
    const CAttributeList* list = obj->GetAttrList();
    std::vector<unsigned char> label;
    if (!list || !list->GetValue(CKA_LABEL, label)) return std::string();
    return std::string(label.begin(), label.end());
}

// Separates an absent label from an empty one; objects without a label are skipped before Label is
// read.
bool HasLabel(const CBaseObjAppBase* obj) {
    const CAttributeList* list = obj->GetAttrList();
    return list && list->HasAttribute(CKA_LABEL);
}

// The certificate use numbers a key specification accepts.
bool CertUseAccepted(unsigned long keySpec, unsigned use) {
    // Key specification 0 takes use 4 or 2, 1 takes 3 or 1, and any other, the CA, takes only 5;
    // these match the use numbers BehavorConMass0::CertificateUse gives.
    if (keySpec == 0) return use == 4 || use == 2;
    if (keySpec == 1) return use == 3 || use == 1;
    return use == 5;
}

}  // namespace

CObjectContainerMass0::CObjectContainerMass0(CApplicationMass0Base* app, CUKeyBase* device)
    : CObjectContainerBase(app, device) {
    SetObjectName("ObjectContainerMass0");
}

CObjectContainerMass0::~CObjectContainerMass0() {
    // The observer lists are walked under the application lock; leaving them takes it too. A
    // container detached from its closed application has nothing to leave.
    if (CApplicationMass0Base* app = GetAppMass0()) {
        // The application lock is held while this container leaves both observer lists.
        CObjectLockGuard locked(*app);
        app->Observers().RemoveVerify(this);
        app->Observers().RemoveClear(this);
    }
}

CApplicationMass0Base* CObjectContainerMass0::GetAppMass0() const {
    // Null when the application is gone or is not a Mass0 application; callers treat null as a
    // missing container or application.
    return dynamic_cast<CApplicationMass0Base*>(GetApp());
}

CK_ULONG CObjectContainerMass0::GetECCClassPrv() const { return kMass0ClassEccPrivate; }
CK_ULONG CObjectContainerMass0::GetECCClassPub() const { return kMass0ClassEccPublic; }
CK_ULONG CObjectContainerMass0::GetECCKeyType() const { return kMass0KeyTypeEcc; }

CPkcsBase* CObjectContainerMass0::getContainerPubKey(unsigned long keySpec) {
    // Only key specifications 0 and 1 have key slots; any other gives null.
    return keySpec < 2 ? m_pub[keySpec] : nullptr;
}

CPkcsBase* CObjectContainerMass0::getContainerPrvKey(unsigned long keySpec) {
    return keySpec < 2 ? m_prv[keySpec] : nullptr;
}

// Every key specification of 2 or more maps to the CA slot, so keySpec 7 reads m_cert[2].
CPkcsBase* CObjectContainerMass0::getContainerCert(unsigned long keySpec) { return m_cert[keySpec < 2 ? keySpec : 2]; }

void CObjectContainerMass0::SetContainerPubKey(unsigned long keySpec, CPkcsBase* key) {
    // A key specification of 2 or more is ignored without an error.
    if (keySpec < 2) m_pub[keySpec] = key;
}

void CObjectContainerMass0::SetContainerPrvKey(unsigned long keySpec, CPkcsBase* key) {
    if (keySpec < 2) m_prv[keySpec] = key;
}

void CObjectContainerMass0::SetContainerCert(unsigned long keySpec, CPkcsBase* cert) {
    m_cert[keySpec < 2 ? keySpec : 2] = cert;
}

void CObjectContainerMass0::DetachMember(CPkcsBase* member) {
    if (!member) return;
    // The same object may sit in several slots; each one is cleared.
    for (CPkcsBase** slot : {&m_pub[0], &m_pub[1], &m_prv[0], &m_prv[1], &m_cert[0], &m_cert[1], &m_cert[2]}) {
        if (*slot == member) *slot = nullptr;
    }
    // After the slots are cleared, the application drops its reference to the object as well.
    if (CApplicationMass0Base* app = GetAppMass0()) app->DropReference(member);
}

void CObjectContainerMass0::OnGone(CApplicationBase* app) {
    // Only a Mass0 application keeps these observer lists; other applications are ignored.
    if (auto* mass0 = dynamic_cast<CApplicationMass0Base*>(app)) {
        mass0->Observers().RemoveVerify(this);
        mass0->Observers().RemoveClear(this);
    }
}

void CObjectContainerMass0::OnApplicationClosed() {
    // Only the slots are cleared; the objects are not dropped here.
    for (CPkcsBase** slot : {&m_pub[0], &m_pub[1], &m_prv[0], &m_prv[1], &m_cert[0], &m_cert[1], &m_cert[2]})
        *slot = nullptr;
}

CPkcsBase* CObjectContainerMass0::FindKey(Kind kind, unsigned long keySpec) {
    CApplicationBase* app = GetApp();
    CUKeyBase* device = GetUKey();
    // Key specifications above 1 have no key.
    if (!app || keySpec > 1) return nullptr;
    const uint32_t rsaType = kind == Kind::Public ? pkcsobj::kRSAPublicKey : pkcsobj::kRSAPrivateKey;
    const uint32_t eccType = kind == Kind::Public ? pkcsobj::kECCPublicKey : pkcsobj::kECCPrivateKey;
    // Collects objects of either key type bound to this application and device.
    std::vector<CObjectRef<CBaseObjAppBase>> keys =
        CBaseObject::CollectHeld<CBaseObjAppBase>([&](CBaseObjAppBase* obj) {
            const uint32_t type = obj->GetObjectType();
            return (type == rsaType || type == eccType) && obj->GetApp() == app && obj->GetUKey() == device;
        });
    const std::string name = ContainerName();
    // A public key classifies its use by CKA_ENCRYPT and a private key by CKA_DECRYPT.
    const CK_ATTRIBUTE_TYPE usage = kind == Kind::Public ? CKA_ENCRYPT : CKA_DECRYPT;
    CPkcsBase* found = nullptr;
    for (const CObjectRef<CBaseObjAppBase>& held : keys) {
        CBaseObjAppBase* key = held.get();
        // Only what the application holds: an object it let go of as stale may live on while a
        // caller still has its handle, but it is no member of anything.
        if (!app->HoldsReference(key) || !HasLabel(key)) continue;
        std::string suffix;
        if (!conlabel::MemberSuffix(Label(key), name, suffix)) continue;
        const bool rsa = key->GetObjectType() == rsaType;
        long use = -1;  // 0 exchange, 1 signing, -1 none
        // RSAKey1 means exchange and RSAKey2 means signing. Any other suffix uses the usage
        // attribute, true for exchange and false for signing. An ECC key without that attribute
        // counts as signing, while an RSA key without it stays at -1 and never matches.
        if (suffix == "RSAKey1") {
            use = 0;
        } else if (suffix == "RSAKey2") {
            use = 1;
        } else {
            const CAttributeList* list = key->GetAttrList();
            if (list && list->HasValue(usage))
                use = list->GetBoolAttr(usage) ? 0 : 1;
            else if (!rsa)
                use = 1;
        }
        // The first match in collection order wins.
        if (use == static_cast<long>(keySpec)) {
            found = key;
            break;
        }
    }
    return found;
}

CPkcsBase* CObjectContainerMass0::FindContainerPubKey(unsigned long keySpec) { return FindKey(Kind::Public, keySpec); }

CPkcsBase* CObjectContainerMass0::FindContainerPrvKey(unsigned long keySpec) { return FindKey(Kind::Private, keySpec); }

CPkcsBase* CObjectContainerMass0::FindContainerCert(unsigned long keySpec) {
    CApplicationBase* app = GetApp();
    CUKeyBase* device = GetUKey();
    if (!app) return nullptr;
    std::vector<CObjectRef<CBaseObjAppBase>> certs =
        CBaseObject::CollectHeld<CBaseObjAppBase>([&](CBaseObjAppBase* obj) {
            // Only Mass0 certificates of this application and device are considered; keySpec is
            // not range-checked here.
            return dynamic_cast<CObjectCertificateMass0*>(obj) && obj->GetApp() == app && obj->GetUKey() == device;
        });
    const std::string name = ContainerName();
    CPkcsBase* found = nullptr;
    for (const CObjectRef<CBaseObjAppBase>& held : certs) {
        CBaseObjAppBase* cert = held.get();
        if (!app->HoldsReference(cert) || !HasLabel(cert)) continue;
        std::string suffix;
        if (!conlabel::MemberSuffix(Label(cert), name, suffix)) continue;
        unsigned use = 0;
        // Cert0 gives use 5, Cert1 gives 4 and Cert2 gives 3. Any other suffix takes the first
        // byte of CKA_JAVA_MIDP_SECURITY_DOMAIN and is skipped when that is absent or empty. For
        // example, Cert1 gives 4, which key specification 0 accepts.
        if (suffix == "Cert0") {
            use = 5;
        } else if (suffix == "Cert1") {
            use = 4;
        } else if (suffix == "Cert2") {
            use = 3;
        } else {
            std::vector<unsigned char> value;
            const CAttributeList* list = cert->GetAttrList();
            if (!list || !list->GetValue(CKA_JAVA_MIDP_SECURITY_DOMAIN, value) || value.empty()) continue;
            use = value[0];
        }
        if (CertUseAccepted(keySpec, use)) {
            found = cert;
            break;
        }
    }
    return found;
}

ULONG CObjectContainerMass0::GetContainerType() {
    // Signing private, exchange private, signing public, exchange public: the first filled slot of
    // a known key type decides the result.
    for (CPkcsBase* key : {m_prv[1], m_prv[0], m_pub[1], m_pub[0]}) {
        if (!key) continue;
        const uint32_t type = key->GetObjectType();
        if (type == pkcsobj::kECCPrivateKey || type == pkcsobj::kECCPublicKey) return conspec::kTypeECC;
        if (type == pkcsobj::kRSAPrivateKey || type == pkcsobj::kRSAPublicKey) return conspec::kTypeRSA;
    }
    return conspec::kTypeNone;
}

uint32_t CObjectContainerMass0::Open() {
    // A slot is overwritten only by a find, so a member that is not found keeps its old object;
    // Open always returns 0.
    auto fill = [](CPkcsBase*& slot, CPkcsBase* found) {
        if (found) slot = found;
    };
    fill(m_prv[0], FindContainerPrvKey(0));
    fill(m_prv[1], FindContainerPrvKey(1));
    fill(m_pub[0], FindContainerPubKey(0));
    fill(m_pub[1], FindContainerPubKey(1));
    fill(m_cert[0], FindContainerCert(0));
    fill(m_cert[1], FindContainerCert(1));
    // conspec::kCA lands in slot 2 through CertUseAccepted's fallback case.
    fill(m_cert[2], FindContainerCert(conspec::kCA));
    return 0;
}

uint32_t CObjectContainerMass0::Refresh() {
    CApplicationMass0Base* app = GetAppMass0();
    if (!app) return IsGone() ? SAR_CONTAINER_NOT_EXISTS : SAR_APPLICATION_NOT_EXISTS;
    // The sync is skipped only when the caller holds the application lock and no stored object
    // here was last seen in another hold.
    bool seen = app->LockedByCaller();
    auto check = [&](CPkcsBase* object) {
        auto* p = object ? dynamic_cast<PropertyMass0*>(object->GetProperty()) : nullptr;
        if (p && p->stored && p->seenInHold != app->LockHold()) seen = false;
    };
    // A virtual container has no stored record of its own to check.
    if (!IsVirtual()) check(this);
    for (CPkcsBase* member : {m_pub[0], m_pub[1], m_prv[0], m_prv[1], m_cert[0], m_cert[1], m_cert[2]}) check(member);
    if (seen) return SAR_OK;
    bool changed = false;
    // The container and its members are compared down to their attribute EFs.
    const auto mine = [this](const CBaseObjAppBase* object) { return object == this || HoldsMember(object); };
    if (uint32_t rc = app->SyncObjects(nullptr, &changed, mine)) return rc;
    // The sync may have found the container removed.
    if (IsGone()) return SAR_CONTAINER_NOT_EXISTS;
    return changed ? Open() : SAR_OK;
}

uint32_t CObjectContainerMass0::CheckInUse(CPkcsBase* member) {
    CApplicationMass0Base* app = GetAppMass0();
    PropertyMass0* property = nullptr;
    // GetProperty may throw for an object that has no location record; such a member counts as not
    // on the key and passes.
    try {
        property = member ? dynamic_cast<PropertyMass0*>(member->GetProperty()) : nullptr;
    } catch (...) {
        // An object without a location record signals it: nothing of it is on the key.
    }
    if (!app || !property) return SAR_OK;
    // A member whose records are intact on the card can still be half replaced, so that is checked
    // after the card check.
    if (uint32_t rc = CheckInUseMass0(property, app->GetApduMass0())) return rc;
    // A key of a pair being replaced in place: its key file may hold the new key while its
    // records still tell the old one (or the other way round).
    return property->BeingReplaced() ? SAR_KEYNOTFOUNTERR : SAR_OK;
}

bool CObjectContainerMass0::BeingReplaced(CPkcsBase* member) {
    PropertyMass0* property = nullptr;
    try {
        property = member ? dynamic_cast<PropertyMass0*>(member->GetProperty()) : nullptr;
    } catch (...) {
    }
    return property && property->BeingReplaced();
}

uint32_t CObjectContainerMass0::RefreshWhole() {
    CApplicationMass0Base* app = GetAppMass0();
    if (!app) return IsGone() ? SAR_CONTAINER_NOT_EXISTS : SAR_APPLICATION_NOT_EXISTS;
    // The application's directory is entered first, so the sync reads the right files.
    if (uint32_t rc = app->EnterDirectory()) return rc;
    return Refresh();
}

uint32_t CObjectContainerMass0::EnterForUse(const ContainerUse& use) {
    if (!GetAppMass0()) return IsGone() ? SAR_CONTAINER_NOT_EXISTS : SAR_APPLICATION_NOT_EXISTS;
    CPkcsBase* member = nullptr;
    // The use's part chooses which slot is checked.
    if (use.part == ContainerUse::kPrivateKey) member = getContainerPrvKey(use.keySpec);
    if (use.part == ContainerUse::kPublicKey) member = getContainerPubKey(use.keySpec);
    if (use.part == ContainerUse::kCertificate) member = getContainerCert(use.keySpec);
    if (member) {
        // The member the operation uses, as this process knows it, is on the key: the operation
        // answers for it. (A slot the key filled since, or a member another caller replaced, is
        // found by Refresh.)
        const uint32_t rc = CheckInUse(member);
        // Any result other than SAR_FILE_NOT_EXIST, success included, is final without a refresh.
        if (rc != SAR_FILE_NOT_EXIST) return rc;
    }
    if (uint32_t rc = RefreshWhole()) return rc;
    // The slot is read again, since the refresh may have changed it. A certificate is not re-read,
    // so that use passes once the refresh succeeds.
    member = nullptr;
    if (use.part == ContainerUse::kPrivateKey) member = getContainerPrvKey(use.keySpec);
    if (use.part == ContainerUse::kPublicKey) member = getContainerPubKey(use.keySpec);
    return BeingReplaced(member) ? SAR_KEYNOTFOUNTERR : SAR_OK;
}

uint32_t CObjectContainerMass0::CheckMember(CPkcsBase* member) {
    if (!GetAppMass0()) return IsGone() ? SAR_CONTAINER_NOT_EXISTS : SAR_APPLICATION_NOT_EXISTS;
    // A member this container does not hold goes straight to the refresh.
    if (HoldsMember(member)) {
        const uint32_t rc = CheckInUse(member);
        if (rc != SAR_FILE_NOT_EXIST) return rc;
    }
    if (uint32_t rc = RefreshWhole()) return rc;
    // After the refresh, the member must still belong to this container.
    if (!HoldsMember(member)) return SAR_FILE_NOT_EXIST;
    return BeingReplaced(member) ? SAR_KEYNOTFOUNTERR : SAR_OK;
}

uint32_t CObjectContainerMass0::VerifyPIN(unsigned type, const char*, unsigned*) {
    // Only type 1 re-finds the private keys; every type returns 0.
    if (type != 1) return 0;
    if (CPkcsBase* key = FindContainerPrvKey(1)) m_prv[1] = key;
    if (CPkcsBase* key = FindContainerPrvKey(0)) m_prv[0] = key;
    return 0;
}

uint32_t CObjectContainerMass0::ClearSecureState() {
    for (CPkcsBase* key : m_prv) {
        // Only PCIE private keys hold a blob to wipe; other slots are left untouched.
        if (auto* pcie = dynamic_cast<CObjectKeyPrvRSAMass0PCIE*>(key)) pcie->WipeRSAPRIVATEKEYBLOB();
    }
    return 0;
}

CObjectContainerMass0* CObjectContainerMass0::ContainerFindByName(uintptr_t app, const char* name) {
    // Null when the container found by name is not a Mass0 container.
    return dynamic_cast<CObjectContainerMass0*>(CObjectContainerBase::ContainerFindByName(app, name));
}
