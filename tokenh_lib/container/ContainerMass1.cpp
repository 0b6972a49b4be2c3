/*
 * Holds the keys and certificates of a Mass1 container as reference-counted objects in eleven
 * slots: an RSA and an ECC public and private key for each of key specifications 0 and 1, and
 * certificates for 0, 1 and any other specification. Open reads the application's object index
 * and, for each slot attribute present in the container's attribute list, builds an object of the
 * kind the index byte names, loads it and stores it through the matching setter. Private keys that
 * could not load are tried again before decrypting or signing. The setters take ownership of what
 * they are given, and Close and the destructor release every slot.
 */
#include "tokenh_lib/container/ContainerMass1.h"

#include <vector>

#include "tokenh_lib/app/mass1/ApplicationMass1.h"
#include "tokenh_lib/container/FactoryContainerMass1.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"
#include "tokenh_lib/object/StorageMass1.h"
#include "util/ErrorCodes.h"

namespace {

// The slot attributes in the order opening reads them.
struct SlotRule {
    // The attribute whose value is the index slot; member and keySpec say where the loaded object
    // is stored.
    CK_ATTRIBUTE_TYPE type;
    CObjectContainerMass1::Member member;
    unsigned long keySpec;
};
// Exchange members before signing ones, public before private before certificate, the CA
// certificate last; keySpec 0xFF lands in m_cert[2].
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
    : CObjectContainerBase(app, device, true) {
    SetObjectName("ObjectContainerMass1");
}

// Releases every member when the container goes away.
CObjectContainerMass1::~CObjectContainerMass1() { Close(); }

CApplicationMass1* CObjectContainerMass1::GetAppMass1() const { return dynamic_cast<CApplicationMass1*>(GetApp()); }

CK_ULONG CObjectContainerMass1::GetECCClassPrv() const { return CKO_PRIVATE_KEY; }
CK_ULONG CObjectContainerMass1::GetECCClassPub() const { return CKO_PUBLIC_KEY; }
CK_ULONG CObjectContainerMass1::GetECCKeyType() const { return CKK_EC; }

// Only keySpecs 0 and 1 have keys; an RSA key wins over an ECC key held for the same keySpec.
CPkcsBase* CObjectContainerMass1::getContainerPubKey(unsigned long keySpec) {
    if (keySpec > 1) return nullptr;
    return m_rsaPub[keySpec] ? m_rsaPub[keySpec] : m_eccPub[keySpec];
}

CPkcsBase* CObjectContainerMass1::getContainerPrvKey(unsigned long keySpec) {
    if (keySpec > 1) return nullptr;
    return m_rsaPrv[keySpec] ? m_rsaPrv[keySpec] : m_eccPrv[keySpec];
}

// Does nothing when a private key is already held or the attribute list has no value for its slot
// attribute; otherwise reads the object index again and tries LoadMember once, so a key that could
// not load at Open can load later. A failure here is silent and the operation goes on.
void CObjectContainerMass1::LoadMissingPrivateKey(unsigned long keySpec) {
    if (keySpec > 1 || m_rsaPrv[keySpec] || m_eccPrv[keySpec]) return;
    const CK_ATTRIBUTE_TYPE type = SlotAttribute(Member::Private, keySpec);
    const CAttributeList* list = GetAttrList();
    CApplicationMass1* app = GetAppMass1();
    std::vector<unsigned char> index;
    if (list && app && list->HasValue(type) && app->GetIndexArray(index, mass1app::kObjectIndex) == SAR_OK)
        LoadMember(type, Member::Private, keySpec, index);
}

// Decrypting and signing need the private key, so each of these overrides loads it first;
// encrypting and verifying go straight to the base.
uint32_t CObjectContainerMass1::PerformRSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out,
                                                  ULONG* outLength) {
    LoadMissingPrivateKey(keySpec);
    return CObjectContainerBase::PerformRSADecrypt(keySpec, in, length, out, outLength);
}

uint32_t CObjectContainerMass1::PerformRSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out,
                                                   ULONG* outLength) {
    LoadMissingPrivateKey(keySpec);
    return CObjectContainerBase::PerformRSASignData(keySpec, in, length, out, outLength);
}

uint32_t CObjectContainerMass1::PerformECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out,
                                                  ULONG* outLength) {
    LoadMissingPrivateKey(keySpec);
    return CObjectContainerBase::PerformECCDecrypt(keySpec, cipher, out, outLength);
}

uint32_t CObjectContainerMass1::PerformECCSignData(ULONG keySpec, const BYTE* data, ULONG length,
                                                   Struct_ECCSIGNATUREBLOB* signature) {
    LoadMissingPrivateKey(keySpec);
    return CObjectContainerBase::PerformECCSignData(keySpec, data, length, signature);
}

// keySpec 0 and 1 pick their own certificate; every other value, 0xFF included, picks m_cert[2].
CPkcsBase* CObjectContainerMass1::getContainerCert(unsigned long keySpec) { return m_cert[keySpec < 2 ? keySpec : 2]; }

// The previous occupant is released only when it differs from the new one, so storing the object
// already held does not release it.
void CObjectContainerMass1::Put(CPkcsBase*& slot, CPkcsBase* object) {
    CPkcsBase* previous = slot;
    slot = object;
    if (previous && previous != object) previous->Release();
}

// The key is consumed either way: a keySpec above 1 or a kind other than a public key releases it
// instead of storing it.
void CObjectContainerMass1::SetContainerPubKey(unsigned long keySpec, CPkcsBase* key) {
    if (!key) return;
    const uint32_t type = key->GetObjectType();
    if (keySpec > 1 || (type != pkcsobj::kRSAPublicKey && type != pkcsobj::kECCPublicKey)) {
        key->Release();
        return;
    }
    Put(type == pkcsobj::kRSAPublicKey ? m_rsaPub[keySpec] : m_eccPub[keySpec], key);
}

// Same rule for private keys: a wrong keySpec or kind releases the key.
void CObjectContainerMass1::SetContainerPrvKey(unsigned long keySpec, CPkcsBase* key) {
    if (!key) return;
    const uint32_t type = key->GetObjectType();
    if (keySpec > 1 || (type != pkcsobj::kRSAPrivateKey && type != pkcsobj::kECCPrivateKey)) {
        key->Release();
        return;
    }
    Put(type == pkcsobj::kRSAPrivateKey ? m_rsaPrv[keySpec] : m_eccPrv[keySpec], key);
}

// Any keySpec is accepted here; only the object kind is checked.
void CObjectContainerMass1::SetContainerCert(unsigned long keySpec, CPkcsBase* cert) {
    if (!cert) return;
    if (cert->GetObjectType() != pkcsobj::kCertificate) {
        cert->Release();
        return;
    }
    Put(m_cert[keySpec < 2 ? keySpec : 2], cert);
}

// Clears and releases the first slot that holds member; a member not held is left alone.
void CObjectContainerMass1::DetachMember(CPkcsBase* member) {
    if (!member) return;
    for (CPkcsBase** slot : {&m_eccPrv[0], &m_eccPrv[1], &m_rsaPrv[0], &m_rsaPrv[1], &m_eccPub[0], &m_eccPub[1],
                             &m_rsaPub[0], &m_rsaPub[1], &m_cert[0], &m_cert[1], &m_cert[2]}) {
        if (*slot != member) continue;
        *slot = nullptr;
        member->Release();
        return;
    }
}

// Private keys decide before public ones, RSA before ECC at each step: a container holding an ECC
// private key and an RSA public key answers kTypeECC.
ULONG CObjectContainerMass1::GetContainerType() {
    if (m_rsaPrv[0] || m_rsaPrv[1]) return conspec::kTypeRSA;
    if (m_eccPrv[0] || m_eccPrv[1]) return conspec::kTypeECC;
    if (m_rsaPub[0] || m_rsaPub[1]) return conspec::kTypeRSA;
    if (m_eccPub[0] || m_eccPub[1]) return conspec::kTypeECC;
    return conspec::kTypeNone;
}

// Records in the attribute list which index slot holds a member; without a list nothing is
// recorded.
void CObjectContainerMass1::SetKeyIndex(CK_ATTRIBUTE_TYPE type, ULONG slot) {
    if (CAttributeList* list = GetAttrList()) list->InsertULONG(type, slot);
}

// For keys any non-zero keySpec is the signing one; for certificates only 1 is, and any value
// other than 0 or 1 names the CA certificate.
CK_ATTRIBUTE_TYPE CObjectContainerMass1::SlotAttribute(Member member, unsigned long keySpec) {
    const bool signing = keySpec != 0;
    switch (member) {
    case Member::Public:
        return signing ? CKA_CONTAINER_SIGN_PUB_INDEX : CKA_CONTAINER_EXCH_PUB_INDEX;
    case Member::Private:
        return signing ? CKA_CONTAINER_SIGN_PRI_INDEX : CKA_CONTAINER_EXCH_PRI_INDEX;
    case Member::Certificate:
        break;
    }
    if (keySpec == 0) return CKA_CONTAINER_EXCH_CERT_INDEX;
    return keySpec == 1 ? CKA_CONTAINER_SIGN_CERT_INDEX : CKA_CONTAINER_CA_CERT_INDEX;
}

// Fails only when the application, the attribute list or the index read is missing or fails;
// members that do not load are skipped and Open still answers SAR_OK.
uint32_t CObjectContainerMass1::Open() {
    CApplicationMass1* app = GetAppMass1();
    const CAttributeList* list = GetAttrList();
    if (!app || !list) return SAR_INVALIDHANDLEERR;
    std::vector<unsigned char> index;
    if (uint32_t rc = app->GetIndexArray(index, mass1app::kObjectIndex)) return rc;
    // The table order is the load order; each attribute present in the list loads at most one
    // member.
    for (const SlotRule& a : kSlotAttributes)
        if (list->HasValue(a.type)) LoadMember(a.type, a.member, a.keySpec, index);
    return SAR_OK;
}

bool CObjectContainerMass1::LoadMember(CK_ATTRIBUTE_TYPE attribute, Member member, unsigned long keySpec,
                                       const std::vector<unsigned char>& index) {
    const CAttributeList* list = GetAttrList();
    if (!list) return false;
    // The attribute's value is an index slot; a slot beyond the index read or beyond
    // kMass1IndexSlots loads nothing.
    const CK_ULONG slot = list->GetUlongAttr(attribute);
    if (slot >= index.size() || slot >= kMass1IndexSlots) return false;
    FactoryContainerMass1 factory(this);
    CPkcsBase* object = nullptr;
    // The byte at that slot tells the object kind; an unknown kind loads nothing.
    switch (index[slot]) {
    case pkcsobj::kRSAPublicKey: object = factory.CreatePubRSA(); break;
    case pkcsobj::kRSAPrivateKey: object = factory.CreatePrvRSA(); break;
    case pkcsobj::kCertificate: object = factory.CreateCertiticate(); break;
    case pkcsobj::kECCPublicKey: object = factory.CreatePubECC(); break;
    case pkcsobj::kECCPrivateKey: object = factory.CreatePrvECC(); break;
    default: return false;
    }
    if (!object) return false;
    // The new object is marked with its slot number and as stored before it loads.
    auto* property = static_cast<PropertyMass1*>(object->GetProperty());
    property->slot = static_cast<uint8_t>(slot);
    property->stored = true;
    // The reference taken here is dropped on any failure below and otherwise handed to the setter,
    // which then owns it.
    object->AddRef();
    // A member that does not load (a private key before the user PIN) stays empty; so does one
    // whose kind does not fit the attribute that names it.
    const uint32_t type = object->GetObjectType();
    const bool fits = (member == Member::Public && (type == pkcsobj::kRSAPublicKey || type == pkcsobj::kECCPublicKey)) ||
                      (member == Member::Private && (type == pkcsobj::kRSAPrivateKey || type == pkcsobj::kECCPrivateKey)) ||
                      (member == Member::Certificate && type == pkcsobj::kCertificate);
    if (!fits || object->Load() != SAR_OK) {
        object->Release();
        return false;
    }
    // Each setter checks kind and keySpec again and replaces whatever the slot held.
    switch (member) {
    case Member::Public: SetContainerPubKey(keySpec, object); break;
    case Member::Private: SetContainerPrvKey(keySpec, object); break;
    case Member::Certificate: SetContainerCert(keySpec, object); break;
    }
    return true;
}

// Each slot is emptied before its object is released, so no slot is left pointing at a released
// object; Close always returns 0 and can run again on an empty container.
uint32_t CObjectContainerMass1::Close() {
    for (CPkcsBase** slot : {&m_eccPrv[0], &m_eccPrv[1], &m_rsaPrv[0], &m_rsaPrv[1], &m_eccPub[0], &m_eccPub[1],
                             &m_rsaPub[0], &m_rsaPub[1], &m_cert[0], &m_cert[1], &m_cert[2]}) {
        CPkcsBase* member = *slot;
        *slot = nullptr;
        if (member) member->Release();
    }
    return 0;
}
