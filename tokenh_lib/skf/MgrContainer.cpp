/*
 * Resolves SKF container handles and runs each operation on the CObjectContainerBase they name.
 * Caller pointers and key records are checked before any lock is taken. OnKey and OnKeyFor run an
 * operation that talks to the key under the container's lock, and send any failure through the
 * container's FailedOnKey. OnKeyFor also first checks the one member the operation uses.
 * WithLocked only holds the lock for work on in-memory state. The generation calls nest:
 * RSAGenKeyPair and ECCGenKeyPair call GenKeyPair, which dispatches to GenKeyPairRSA or
 * GenKeyPairECC, each taking the container lock again inside the outer hold.
 */
#include "tokenh_lib/skf/MgrContainer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/skf/BlobChecks.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"

namespace {

using Container = CObjectContainerBase;

// These sizes bound the public-key exports in the generation calls, so each export writes no more
// than one caller record.
constexpr uint32_t kRsaPublicBlobSize = sizeof(Struct_RSAPUBLICKEYBLOB);
constexpr uint32_t kEccPublicBlobSize = sizeof(Struct_ECCPUBLICKEYBLOB);

// The names of skf/SkfManager.h for the container: a failure on the key goes through its
// `FailedOnKey`.

// An operation that talks to the key: under the container's lock, from its application's
// directory.
template <class F>
uint32_t OnKey(void* con, F&& op) {
    // A successful result passes straight through; FailedOnKey sees only failures and may return a
    // different code.
    return skf::OnKey<Container>(con, [&](Container& c) -> uint32_t {
        const uint32_t rc = op(c);
        return rc == SAR_OK ? rc : c.FailedOnKey(rc);
    });
}

// An operation that uses one member of the container (the key it signs or decrypts with, the
// public key or certificate it hands out): under the container's lock, with that member checked
// against the key first.
template <class F>
uint32_t OnKeyFor(void* con, const ContainerUse& use, F&& op) {
    // The ContainerUse decides what is checked against the key before op runs; op's failures are
    // then mapped as in OnKey.
    return skf::OnKeyFor<Container>(con, use, [&](Container& c) -> uint32_t {
        const uint32_t rc = op(c);
        return rc == SAR_OK ? rc : c.FailedOnKey(rc);
    });
}

// An operation on what the container holds in memory: under its lock, nothing sent.
template <class F>
uint32_t WithLocked(void* con, F&& op) {
    // No FailedOnKey mapping here: the codes come from the in-memory lookup alone.
    return skf::WithLocked<Container>(con, std::forward<F>(op));
}

// Key slots exist for the exchange (0) and the signing (1) key only. A key that would be stored
// under another key specification finds no slot, and is refused before the container makes or
// keeps anything for it.
bool HasKeySlot(uint32_t keySpec) { return keySpec <= 1; }

// A template of a key object for key-pair generation.
void KeyTemplate(CAttributeList& t, CK_ULONG objectClass, CK_ULONG keyType) {
    t.InsertULONG(CKA_CLASS, objectClass);
    t.InsertULONG(CKA_KEY_TYPE, keyType);
    // Every generated key is marked as a token object, stored on the key rather than kept only for
    // the session.
    t.InsertBOOL(CKA_TOKEN, 1);
}

}  // namespace

uint32_t CMgrContainer::CloseContainer(void* con) {
    // The lookup's own reference keeps the object alive until the end of this call.
    CObjectRef<CBaseObject> found(CBaseObject::FindAndAddRef(skf::HandleValue(con)));
    // Closed already, never opened, or not a container: no container of the caller's to close.
    if (!found || !dynamic_cast<Container*>(found.get())) return SAR_INVALIDHANDLEERR;
    // The caller's reference, when it holds one; the lookup's goes with `found`.
    return found->ReleaseCallerReference() ? SAR_OK : SAR_INVALIDHANDLEERR;
}

// The type is reported only after OnKeyFor has checked the container against the key, so it
// reflects the keys now present.
uint32_t CMgrContainer::GetContainerType(void* con, uint32_t* type) {
    if (!type) return SAR_INVALIDPARAMERR;
    // From the keys the key holds now.
    return OnKeyFor(con, ContainerUse::Type(), [&](Container& c) {
        *type = c.GetContainerType();
        return SAR_OK;
    });
}

uint32_t CMgrContainer::GetKeyHandle(void* con, uint32_t keySpec, void** publicKey, void** privateKey) {
    return WithLocked(con, [&](Container& c) -> uint32_t {
        // The private key is looked up first: if it is missing, *publicKey is left untouched, even
        // when a public key exists.
        if (privateKey) {
            CPkcsBase* key = c.getContainerPrvKey(keySpec);
            if (!key) return SAR_KEYNOTFOUNTERR;
            *privateKey = skf::HandleOf(key);
        }
        if (publicKey) {
            CPkcsBase* key = c.getContainerPubKey(keySpec);
            if (!key) return SAR_KEYNOTFOUNTERR;
            *publicKey = skf::HandleOf(key);
        }
        // With both pointers null, the call only checks the handle and returns SAR_OK.
        return SAR_OK;
    });
}

uint32_t CMgrContainer::ExportPublicKey(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    // out may be null for a size query; the public key is checked against the key before it is
    // exported.
    return OnKeyFor(con, ContainerUse::PublicKey(keySpec),
                    [&](Container& c) { return c.PerformExportPublicKey(keySpec, out, outLength); });
}

uint32_t CMgrContainer::ImportCert(void* con, uint32_t keySpec, const CAttributeList& tmpl, void** cert) {
    // The template is used as given; the other overload builds it from raw bytes.
    return OnKey(con, [&](Container& c) { return c.PerformImportCert(keySpec, &tmpl, cert); });
}

uint32_t CMgrContainer::ImportCertificate(void* con, uint32_t keySpec, const unsigned char* cert, uint32_t length) {
    if (!cert || length == 0) return SAR_INVALIDPARAMERR;
    CAttributeList tmpl;
    // The certificate bytes go into the template as its value, which is all the import needs from
    // the caller.
    tmpl.InsertBYTE(CKA_VALUE, cert, static_cast<long>(length));
    // The container keeps the certificate object: its handle is not needed here.
    void* handle = nullptr;
    // A local handle slot is passed because the import writes one; it is dropped when the call
    // returns.
    return ImportCert(con, keySpec, tmpl, &handle);
}

uint32_t CMgrContainer::ExportCertificate(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    // Under the container lock, as the import: a certificate replaced or deleted meanwhile is
    // never read half-way, and the certificate is the one the key holds now.
    return OnKeyFor(con, ContainerUse::Certificate(keySpec), [&](Container& c) -> uint32_t {
        auto* cert = dynamic_cast<CObjectCertificateBase*>(c.getContainerCert(keySpec));
        if (!cert) return SAR_KEYNOTFOUNTERR;
        // An object that holds no certificate yet (a .PFX token's before its PIN opened the file)
        // stores none.
        ULONG stored = 0;
        // A size query first. A stored length of 0 means no certificate yet; any error from the
        // query falls through to the real export, which reports it.
        if (cert->ExportCertificate(nullptr, &stored) == SAR_OK && stored == 0) return SAR_KEYNOTFOUNTERR;
        return cert->ExportCertificate(out, outLength);
    });
}

uint32_t CMgrContainer::RSASignData(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                                    unsigned char* signature, uint32_t* signatureLength) {
    // An empty message may come with a null data pointer; the signature buffer may be null, but
    // its length pointer may not.
    if ((!data && length) || !signatureLength) return SAR_INVALIDPARAMERR;
    return OnKeyFor(con, ContainerUse::PrivateKey(keySpec), [&](Container& c) {
        return c.PerformRSASignData(keySpec, data, length, signature, signatureLength);
    });
}

uint32_t CMgrContainer::RSAVerify(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                                  const unsigned char* signature, uint32_t signatureLength) {
    return OnKeyFor(con, ContainerUse::PublicKey(keySpec), [&](Container& c) -> uint32_t {
        // Checked inside the lock, so an unknown handle or failed key check is reported before a
        // null pointer is.
        if (!data || !signature) return SAR_INVALIDPARAMERR;
        return c.PerformRSAVerify(keySpec, data, length, signature, signatureLength);
    });
}

uint32_t CMgrContainer::RSAEncrypt(void* con, uint32_t keySpec, const unsigned char* in, uint32_t length,
                                   unsigned char* out, uint32_t* outLength) {
    if ((!in && length) || !outLength) return SAR_INVALIDPARAMERR;
    return OnKeyFor(con, ContainerUse::PublicKey(keySpec),
                    [&](Container& c) { return c.PerformRSAEncrypt(keySpec, in, length, out, outLength); });
}

uint32_t CMgrContainer::RSADecrypt(void* con, uint32_t keySpec, const unsigned char* in, uint32_t length,
                                   unsigned char* out, uint32_t* outLength) {
    // The decrypt uses the private key, so the checked member is PrivateKey and not PublicKey as
    // in RSAEncrypt.
    if ((!in && length) || !outLength) return SAR_INVALIDPARAMERR;
    return OnKeyFor(con, ContainerUse::PrivateKey(keySpec),
                    [&](Container& c) { return c.PerformRSADecrypt(keySpec, in, length, out, outLength); });
}

uint32_t CMgrContainer::RSAGenKeyPair(void* con, uint32_t keySpec, uint32_t bits, Struct_RSAPUBLICKEYBLOB* blob) {
    if (!blob) return SAR_INVALIDPARAMERR;
    // Checked before the templates are built, so an invalid slot never reaches generation.
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    CAttributeList prv, pub;
    KeyTemplate(prv, CKO_PRIVATE_KEY, CKK_RSA);
    // bits goes into both templates unchecked; the key generation decides which sizes it accepts.
    prv.InsertULONG(CKA_MODULUS_BITS, bits);
    KeyTemplate(pub, CKO_PUBLIC_KEY, CKK_RSA);
    pub.InsertULONG(CKA_MODULUS_BITS, bits);
    // The pair and its export in one hold of the key: the public key is the one just made.
    return OnKey(con, [&](Container& c) -> uint32_t {
        void* prvHandle = nullptr;
        void* pubHandle = nullptr;
        // GenKeyPair reads CKK_RSA from the private template and forwards to GenKeyPairRSA, taking
        // the container lock again inside this hold.
        uint32_t rc = GenKeyPair(con, keySpec, prv, pub, &prvHandle, &pubHandle);
        if (rc != SAR_OK) return rc;
        // The export is told the caller's record is exactly one RSA public-key blob wide.
        ULONG length = kRsaPublicBlobSize;
        return c.PerformExportPublicKey(keySpec, reinterpret_cast<unsigned char*>(blob), &length);
    });
}

uint32_t CMgrContainer::RSAExportSessionKey(void* con, uint32_t algId, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                            unsigned char* out, uint32_t* outLength, void** key) {
    // out is required here, unlike the size-query exports, since the session key's wrapped form
    // must be written in this one call.
    if (!key || !publicKey || !outLength || !out) return SAR_INVALIDPARAMERR;
    // The caller's public key must pass the length and zero-padding checks before the container
    // reads it.
    if (!skf::RsaPublicBlobFits(*publicKey)) return SAR_INVALIDPARAMERR;
    return OnKey(con,
                 [&](Container& c) { return c.PerformRSAExportSessionKey(algId, publicKey, out, outLength, key); });
}

uint32_t CMgrContainer::RSAImportKeyPair(void* con, uint32_t symmAlgId, const unsigned char* wrappedKey,
                                         uint32_t wrappedLength, const unsigned char* encryptedKey,
                                         uint32_t encryptedLength) {
    // The buffer lengths are passed on unchecked; only the pointers are required.
    if (!wrappedKey || !encryptedKey) return SAR_INVALIDPARAMERR;
    return OnKey(con, [&](Container& c) {
        return c.PerformRSAImportKeyPair(symmAlgId, wrappedKey, wrappedLength, encryptedKey, encryptedLength);
    });
}

uint32_t CMgrContainer::RSAImportPub(void* con, uint32_t keySpec, const Struct_RSAPUBLICKEYBLOB* blob) {
    if (!blob || !skf::RsaPublicBlobFits(*blob)) return SAR_INVALIDPARAMERR;
    // Record check first, then the slot: a malformed blob gives SAR_INVALIDPARAMERR even with a
    // bad keySpec.
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) { return c.PerformRSAImportPub(keySpec, blob); });
}

uint32_t CMgrContainer::RSAImportPrv(void* con, uint32_t keySpec, const Struct_RSAPRIVATEKEYBLOB* blob) {
    if (!blob || !skf::RsaPrivateBlobFits(*blob)) return SAR_INVALIDPARAMERR;
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) { return c.PerformRSAImportPrv(keySpec, blob); });
}

uint32_t CMgrContainer::RSAImportPub(void* con, uint32_t keySpec, const CAttributeList& tmpl, void** key) {
    // The template overloads check only the slot; their contents are left to the container.
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) { return c.PerformRSAImportPub(keySpec, &tmpl, key); });
}

uint32_t CMgrContainer::RSAImportPrv(void* con, uint32_t keySpec, const CAttributeList& tmpl, void** key) {
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) { return c.PerformRSAImportPrv(keySpec, &tmpl, key); });
}

// The raw-byte overloads do nothing and always report SAR_NOTSUPPORTYETERR.
uint32_t CMgrContainer::RSAImportPub(void*, const unsigned char*, int) { return SAR_NOTSUPPORTYETERR; }

uint32_t CMgrContainer::RSAImportPrv(void*, const unsigned char*, int) { return SAR_NOTSUPPORTYETERR; }

uint32_t CMgrContainer::ECCSignData(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                                    Struct_ECCSIGNATUREBLOB* signature) {
    if ((!data && length) || !signature) return SAR_INVALIDPARAMERR;
    return OnKeyFor(con, ContainerUse::PrivateKey(keySpec),
                    [&](Container& c) { return c.PerformECCSignData(keySpec, data, length, signature); });
}

uint32_t CMgrContainer::ECCVerifyData(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                                      const Struct_ECCSIGNATUREBLOB* signature) {
    if ((!data && length) || !signature) return SAR_INVALIDPARAMERR;
    // The container gets a private copy, so the caller's signature record stays unchanged whatever
    // the verify does with it.
    Struct_ECCSIGNATUREBLOB copy = *signature;
    return OnKeyFor(con, ContainerUse::PublicKey(keySpec),
                    [&](Container& c) { return c.PerformECCVerifyData(keySpec, data, length, &copy); });
}

uint32_t CMgrContainer::ECCEncrypt(void* con, uint32_t keySpec, const unsigned char* in, uint32_t length,
                                   Struct_ECCCIPHERBLOB* cipher) {
    if ((!in && length) || !cipher) return SAR_INVALIDPARAMERR;
    return OnKeyFor(con, ContainerUse::PublicKey(keySpec),
                    [&](Container& c) { return c.PerformECCEncrypt(keySpec, in, length, cipher); });
}

uint32_t CMgrContainer::ECCDecrypt(void* con, uint32_t keySpec, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                                   uint32_t* outLength) {
    if (!cipher || !outLength) return SAR_INVALIDPARAMERR;
    // The output must take the whole cipher text before the caller's blob is read.
    const uint32_t n = cipher->CipherLen;
    bool done = false;
    // CheckOutput compares the caller's buffer with n. When it settles the call itself (done set),
    // the result is returned without taking the lock.
    const uint32_t checked = skf::CheckOutput(out, outLength, n, &done);
    // A settled call with a handle that names no container still gets the handle-miss code rather
    // than the output result.
    if (done && !CObjectRef<Container>::FromHandle(skf::HandleValue(con)))
        return skf::MissCode(con, SAR_INVALIDPARAMERR);
    if (done) return checked;
    return OnKeyFor(con, ContainerUse::PrivateKey(keySpec), [&](Container& c) -> uint32_t {
        // The container works on a copy of the caller's blob, whose C2 runs CipherLen bytes from
        // Cipher on.
        std::vector<unsigned char> copy(
            std::max(sizeof(Struct_ECCCIPHERBLOB), offsetof(Struct_ECCCIPHERBLOB, Cipher) + size_t{n}));
        // Reads the header fields plus exactly n bytes of C2, nothing beyond what the caller's
        // CipherLen declares.
        std::memcpy(copy.data(), cipher, offsetof(Struct_ECCCIPHERBLOB, Cipher) + size_t{n});
        return c.PerformECCDecrypt(keySpec, reinterpret_cast<Struct_ECCCIPHERBLOB*>(copy.data()), out, outLength);
    });
}

uint32_t CMgrContainer::ECCGenKeyPair(void* con, uint32_t keySpec, Struct_ECCPUBLICKEYBLOB* blob) {
    if (!blob) return SAR_INVALIDPARAMERR;
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) -> uint32_t {
        CAttributeList prv, pub;
        // Class and key type come from the container, since its ECC objects may use values of
        // their own.
        KeyTemplate(prv, c.GetECCClassPrv(), c.GetECCKeyType());
        // The curve size is fixed at 256 bits; the public template also states it as
        // CKA_MODULUS_BITS.
        prv.InsertULONG(CKA_ECC_BITS, 256);
        KeyTemplate(pub, c.GetECCClassPub(), c.GetECCKeyType());
        pub.InsertULONG(CKA_ECC_BITS, 256);
        pub.InsertULONG(CKA_MODULUS_BITS, 256);
        void* prvHandle = nullptr;
        void* pubHandle = nullptr;
        // The container's ECC type in the private template makes GenKeyPair forward to
        // GenKeyPairECC.
        uint32_t rc = GenKeyPair(con, keySpec, prv, pub, &prvHandle, &pubHandle);
        if (rc != SAR_OK) return rc;
        // The public key just made, in this hold of the key.
        ULONG length = kEccPublicBlobSize;
        return c.PerformExportPublicKey(keySpec, reinterpret_cast<unsigned char*>(blob), &length);
    });
}

uint32_t CMgrContainer::ECCExportSessionKey(void* con, uint32_t algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                            Struct_ECCCIPHERBLOB* cipher, void** key) {
    // All four pointers are checked before the public key record itself.
    if (!key || !cipher || !publicKey || !skf::EccPublicBlobFits(*publicKey)) return SAR_INVALIDPARAMERR;
    return OnKey(con, [&](Container& c) { return c.PerformECCExportSessionKey(algId, publicKey, cipher, key); });
}

uint32_t CMgrContainer::ECCImportKeyPair(void* con, const SKF_ENVELOPEDKEYBLOB* envelope) {
    // The envelope must pass EnvelopeFits, including a cipher blob carrying exactly the session
    // key length, before the container reads it.
    if (!envelope || !skf::EnvelopeFits(*envelope)) return SAR_INVALIDPARAMERR;
    return OnKey(con, [&](Container& c) { return c.PerformECCImportKeyPair(envelope); });
}

uint32_t CMgrContainer::ImportEccPub(void* con, uint32_t keySpec, const Struct_ECCPUBLICKEYBLOB* blob) {
    if (!blob || !skf::EccPublicBlobFits(*blob)) return SAR_INVALIDPARAMERR;
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) { return c.PerformImportEccPub(keySpec, blob); });
}

uint32_t CMgrContainer::ImportEccPrv(void* con, uint32_t keySpec, const Struct_ECCPRIVATEKEYBLOB* blob) {
    if (!blob || !skf::EccPrivateBlobFits(*blob)) return SAR_INVALIDPARAMERR;
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) { return c.PerformImportEccPrv(keySpec, blob); });
}

uint32_t CMgrContainer::GenKeyPair(void* con, uint32_t keySpec, const CAttributeList& privateTmpl,
                                   const CAttributeList& publicTmpl, void** privateKey, void** publicKey) {
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) -> uint32_t {
        // Without a key type there is no way to choose a generator.
        if (!privateTmpl.HasAttribute(CKA_KEY_TYPE)) return SAR_INVALIDPARAMERR;
        const CK_ULONG type = privateTmpl.GetUlongAttr(CKA_KEY_TYPE);
        if (type == CKK_RSA) return GenKeyPairRSA(con, keySpec, privateTmpl, publicTmpl, privateKey, publicKey);
        // The ECC type is the container's, so it is only known inside the lock.
        if (type == c.GetECCKeyType())
            return GenKeyPairECC(con, keySpec, privateTmpl, publicTmpl, privateKey, publicKey);
        // A key type the container cannot make.
        return SAR_NOTSUPPORTYETERR;
    });
}

uint32_t CMgrContainer::GenKeyPairRSA(void* con, uint32_t keySpec, const CAttributeList& privateTmpl,
                                      const CAttributeList& publicTmpl, void** privateKey, void** publicKey) {
    // The slot is checked again, since this is also reached directly and not only through
    // GenKeyPair.
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    return OnKey(con, [&](Container& c) {
        return c.PerformGenKeyPairRSA(keySpec, &privateTmpl, &publicTmpl, privateKey, publicKey);
    });
}

uint32_t CMgrContainer::GenKeyPairECC(void* con, uint32_t keySpec, const CAttributeList& privateTmpl,
                                      const CAttributeList& publicTmpl, void** privateKey, void** publicKey) {
    if (!HasKeySlot(keySpec)) return SAR_KEYNOTFOUNTERR;
    // The lock is taken again when this is reached through GenKeyPair; the handles are written by
    // the container.
    return OnKey(con, [&](Container& c) {
        return c.PerformGenKeyPairECC(keySpec, &privateTmpl, &publicTmpl, privateKey, publicKey);
    });
}

uint32_t CMgrContainer::ImportSessionKey(void* con, uint32_t algId, const unsigned char* wrappedKey, uint32_t length,
                                         void** key) {
    // length is passed on unchecked; the container decides whether the wrapped key has a size it
    // can use.
    if (!wrappedKey || !key) return SAR_INVALIDPARAMERR;
    return OnKey(con, [&](Container& c) { return c.PerformImportSessionKey(algId, wrappedKey, length, key); });
}

uint32_t CMgrContainer::ImportPrivateKey1(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length) {
    // The pointer and length pairs of these four are passed on with no checks here.
    return OnKey(con, [&](Container& c) { return c.ImportPrivateKey1(keySpec, data, length); });
}

uint32_t CMgrContainer::ExportPrivateKey1(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength) {
    return OnKey(con, [&](Container& c) { return c.ExportPrivateKey1(keySpec, out, outLength); });
}

uint32_t CMgrContainer::ImportPublicKey1(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length) {
    return OnKey(con, [&](Container& c) { return c.ImportPublicKey1(keySpec, data, length); });
}

uint32_t CMgrContainer::ExportPublicKey1(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength) {
    return OnKey(con, [&](Container& c) { return c.ExportPublicKey1(keySpec, out, outLength); });
}

uint32_t CMgrContainer::GenerateAgreementDataWithECC(void* con, uint32_t keySpec, uint32_t algId,
                                                     Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id,
                                                     uint32_t idLength, void** agreement) {
    // An empty ID is refused here; the ID is required for the agreement data.
    if (!agreement || !tempPublicKey || !id || idLength == 0) return SAR_INVALIDPARAMERR;
    return OnKey(con, [&](Container& c) {
        return c.PerformGenerateAgreementDataWithECC(keySpec, algId, tempPublicKey, id, idLength, agreement);
    });
}

uint32_t CMgrContainer::GenerateAgreementDataAndKeyWithECC(
    void* con, uint32_t keySpec, uint32_t algId, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
    const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
    const unsigned char* id, uint32_t idLength, const unsigned char* sponsorId, uint32_t sponsorIdLength, void** key) {
    if (!sponsorPublicKey || !sponsorTempPublicKey || !tempPublicKey || !key) return SAR_INVALIDPARAMERR;
    // Both sponsor records are checked; the ID pointers and lengths are passed on unchecked.
    if (!skf::EccPublicBlobFits(*sponsorPublicKey) || !skf::EccPublicBlobFits(*sponsorTempPublicKey))
        return SAR_INVALIDPARAMERR;
    return OnKey(con, [&](Container& c) {
        return c.PerformGenerateAgreementDataAndKeyWithECC(keySpec, algId, sponsorPublicKey, sponsorTempPublicKey,
                                                           tempPublicKey, id, idLength, sponsorId, sponsorIdLength,
                                                           key);
    });
}

uint32_t CMgrContainer::GenerateKeyWithECC(void* agreement, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                           const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                           const unsigned char* sponsorId, uint32_t sponsorIdLength, void** key) {
    if (!sponsorPublicKey || !sponsorTempPublicKey || !sponsorId || sponsorIdLength == 0 || !key)
        return SAR_INVALIDPARAMERR;
    if (!skf::EccPublicBlobFits(*sponsorPublicKey) || !skf::EccPublicBlobFits(*sponsorTempPublicKey))
        return SAR_INVALIDPARAMERR;
    // This runs on the agreement object and not under a container lock; WithObject resolves the
    // handle and checks its kind.
    return skf::WithObject<CObjectAgreementBase>(agreement, [&](CObjectAgreementBase& a) -> uint32_t {
        // Writable local copies of the peer keys, so the caller's records are not modified.
        Struct_ECCPUBLICKEYBLOB peer = *sponsorPublicKey;
        Struct_ECCPUBLICKEYBLOB peerTemp = *sponsorTempPublicKey;
        uintptr_t handle = 0;
        const uint32_t rc = a.GenerateKey(&peer, &peerTemp, sponsorId, sponsorIdLength, &handle);
        // *key is written only on success, as a handle value converted back to a pointer.
        if (rc == SAR_OK) *key = reinterpret_cast<void*>(handle);
        return rc;
    });
}
