/*
 * Forwards each RSA and ECC operation of a container to the key object that sits in the
 * container's public or private slot for the key specification. Take checks the slot and casts it
 * to the wanted key class, so each method is one lookup, one check and one call whose result
 * passes through unchanged. TakeTemplate merges a caller's attributes onto a new object and marks
 * it a token object when the caller did not decide.
 */
#include "tokenh_lib/container/BehavorConDelegate.h"

#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/object/AttributeList.h"
#include "util/ErrorCodes.h"

namespace {

// The slot's object as the wanted kind: 0 and the key, or the code for an empty slot or a key
// of the other kind.
template <class Key>
uint32_t Take(CPkcsBase* slot, Key*& key, uint32_t otherKind = SAR_KEYUSAGEERR) {
    // The out pointer is null on every failing return, so a caller that ignores the code cannot
    // use a stale key.
    key = nullptr;
    if (!slot) return SAR_KEYNOTFOUNTERR;
    // dynamic_cast yields null when the slot holds a key of the other algorithm's class, and that
    // case returns otherKind.
    key = dynamic_cast<Key*>(slot);
    return key ? SAR_OK : otherKind;
}

}  // namespace

void BehavorConDelegate::TakeTemplate(CPkcsBase* object, const CAttributeList* tmpl) {
    CAttributeList* list = object ? object->GetAttrList() : nullptr;
    // With no object or no attribute list there is nothing to merge, and the call returns
    // silently.
    if (!list) return;
    if (tmpl) list->Insert(*tmpl);
    // The token flag is added only when the template does not carry CKA_TOKEN. A null template
    // gives just CKA_TOKEN=1, and a template that sets CKA_TOKEN, true or false, decides for
    // itself.
    if (!tmpl || !tmpl->HasAttribute(CKA_TOKEN)) list->InsertBOOL(CKA_TOKEN, 1);
}

uint32_t BehavorConDelegate::RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    CObjectKeyPubRSABase* key;
    // Take returns 0 on success, so any nonzero code from the lookup is returned before the key is
    // touched.
    if (uint32_t rc = Take(m_container->getContainerPubKey(keySpec), key)) return rc;
    return key->Encrypt(in, length, out, outLength);
}

uint32_t BehavorConDelegate::RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    CObjectKeyPrvRSABase* key;
    if (uint32_t rc = Take(m_container->getContainerPrvKey(keySpec), key)) return rc;
    return key->Decrypt(in, length, out, outLength);
}

uint32_t BehavorConDelegate::RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
    // The length pointer is checked before the key lookup, so a null length fails as a parameter
    // error even when the slot is empty.
    if (!outLength) return SAR_INVALIDPARAMERR;
    CObjectKeyPrvRSABase* key;
    // SAR_KEYNOTFOUNTERR is passed as the wrong-kind code, so an ECC key in this slot reports as a
    // missing key.
    if (uint32_t rc = Take(m_container->getContainerPrvKey(keySpec), key, SAR_KEYNOTFOUNTERR)) return rc;
    return key->SignData(in, length, out, outLength);
}

uint32_t BehavorConDelegate::RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                                       ULONG signatureLength) {
    CObjectKeyPubRSABase* key;
    if (uint32_t rc = Take(m_container->getContainerPubKey(keySpec), key)) return rc;
    return key->Verify(data, length, signature, signatureLength);
}

uint32_t BehavorConDelegate::ECCEncrypt(ULONG keySpec, const BYTE* in, ULONG length, Struct_ECCCIPHERBLOB* cipher) {
    CObjectKeyPubECCBase* key;
    if (uint32_t rc = Take(m_container->getContainerPubKey(keySpec), key)) return rc;
    return key->Encrypt(in, length, cipher);
}

uint32_t BehavorConDelegate::ECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) {
    CObjectKeyPrvECCBase* key;
    if (uint32_t rc = Take(m_container->getContainerPrvKey(keySpec), key)) return rc;
    return key->Decrypt(cipher, out, outLength);
}

uint32_t BehavorConDelegate::ECCSignData(ULONG keySpec, const BYTE* data, ULONG length,
                                         Struct_ECCSIGNATUREBLOB* signature) {
    CObjectKeyPrvECCBase* key;
    if (uint32_t rc = Take(m_container->getContainerPrvKey(keySpec), key)) return rc;
    return key->Sign(data, length, signature);
}

uint32_t BehavorConDelegate::ECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length,
                                           Struct_ECCSIGNATUREBLOB* signature) {
    CObjectKeyPubECCBase* key;
    if (uint32_t rc = Take(m_container->getContainerPubKey(keySpec), key)) return rc;
    return key->Verify(data, length, signature);
}

uint32_t BehavorConDelegate::ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) {
    CPkcsBase* slot = m_container->getContainerPubKey(keySpec);
    // ECC is tried first, then RSA. An empty slot fails both casts and ends at SAR_KEYNOTFOUNTERR,
    // as does a slot object of neither class.
    if (auto* ecc = dynamic_cast<CObjectKeyPubECCBase*>(slot)) return ecc->ExportPublicKey(out, outLength);
    if (auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(slot)) return rsa->ExportPublicKey(out, outLength);
    return SAR_KEYNOTFOUNTERR;
}
