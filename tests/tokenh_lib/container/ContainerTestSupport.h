#pragma once
// Certificates made with OpenSSL for the container tests, and the container operations run as
// the managers run them: under the container's lock.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

#include "algrithm/UtilEcc.h"
#include "openssl_certs.h"
#include "openssl_helpers.h"
#include "tests/tokenh_lib/key/KeyTestSupport.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/BlockCipherParam.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"

namespace contest {

using Bytes = std::vector<unsigned char>;

// A self-signed certificate of `key`, with a subject key identifier when `withKeyId`.
inline Bytes SelfSigned(EVP_PKEY* key, const std::string& cn, bool withKeyId) {
    return osslhelp::SelfSignedCertificate(key, cn.c_str(), 0x5A17, withKeyId);
}

// The subject key identifier of a DER certificate; empty when it has none.
inline Bytes KeyIdOf(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    Bytes id;
    if (x) {
        if (const ASN1_OCTET_STRING* s = X509_get0_subject_key_id(x)) id.assign(s->data, s->data + s->length);
        X509_free(x);
    }
    return id;
}

inline Bytes Value(const CAttributeList* list, CK_ATTRIBUTE_TYPE type) {
    Bytes v;
    if (list) list->GetValue(type, v);
    return v;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One operation under the container's lock, as the managers run it.
template <class F>
uint32_t Locked(CObjectContainerBase* container, F f) {
    CObjectLockGuard lock(container);
    return lock.result() ? lock.result() : f();
}

// --- operations of an open container, under its lock ---

// Key pairs generated with the templates the SKF layer passes.
inline uint32_t GenRSA(CObjectContainerBase* c, ULONG spec, ULONG bits) {
    CAttributeList prv, pub;
    for (CAttributeList* t : {&prv, &pub}) {
        t->InsertULONG(CKA_CLASS, t == &prv ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY);
        t->InsertULONG(CKA_KEY_TYPE, CKK_RSA);
        t->InsertULONG(CKA_MODULUS_BITS, bits);
        t->InsertBOOL(CKA_TOKEN, 1);
    }
    return Locked(c, [&] { return c->PerformGenKeyPairRSA(spec, &prv, &pub, nullptr, nullptr); });
}

inline uint32_t GenECC(CObjectContainerBase* c, ULONG spec) {
    CAttributeList prv, pub;
    for (CAttributeList* t : {&prv, &pub}) {
        t->InsertULONG(CKA_CLASS, t == &prv ? c->GetECCClassPrv() : c->GetECCClassPub());
        t->InsertULONG(CKA_KEY_TYPE, c->GetECCKeyType());
        t->InsertULONG(CKA_ECC_BITS, 256);
        t->InsertBOOL(CKA_TOKEN, 1);
    }
    return Locked(c, [&] { return c->PerformGenKeyPairECC(spec, &prv, &pub, nullptr, nullptr); });
}

// The container's public key of the key specification as its blob (empty on failure).
inline Bytes PublicKeyBlob(CObjectContainerBase* c, ULONG spec) {
    Bytes blob(sizeof(Struct_RSAPUBLICKEYBLOB));
    ULONG n = static_cast<ULONG>(blob.size());
    if (Locked(c, [&] { return c->PerformExportPublicKey(spec, blob.data(), &n); }) != SAR_OK) return Bytes();
    blob.resize(n);
    return blob;
}

inline Struct_RSAPUBLICKEYBLOB RsaPublic(CObjectContainerBase* c, ULONG spec) {
    Struct_RSAPUBLICKEYBLOB b{};
    const Bytes blob = PublicKeyBlob(c, spec);
    if (blob.size() == sizeof(b)) std::memcpy(&b, blob.data(), sizeof(b));
    return b;
}

inline Struct_ECCPUBLICKEYBLOB EccPublic(CObjectContainerBase* c, ULONG spec) {
    Struct_ECCPUBLICKEYBLOB b{};
    const Bytes blob = PublicKeyBlob(c, spec);
    if (blob.size() == sizeof(b)) std::memcpy(&b, blob.data(), sizeof(b));
    return b;
}

// An RSA PKCS#1 v1.5 SHA-256 signature by the container's key, checked by OpenSSL against the
// container's public key.
inline bool RsaSignatureVerifies(CObjectContainerBase* c, ULONG spec, const std::string& text) {
    const Bytes msg = Text(text);
    const Bytes di = keytest::Sha256DigestInfo(msg);
    const Struct_RSAPUBLICKEYBLOB pub = RsaPublic(c, spec);
    Bytes sig(pub.BitLen / 8);
    ULONG n = static_cast<ULONG>(sig.size());
    if (sig.empty() || Locked(c, [&] {
                           return c->PerformRSASignData(spec, di.data(), static_cast<ULONG>(di.size()), sig.data(), &n);
                       }) != SAR_OK)
        return false;
    mass1keytest::Pkey key = mass1keytest::RsaFromBlob(pub);
    return n == sig.size() && keytest::OsslVerify(key.get(), msg, sig);
}

// An SM2 signature by the container's key over e = SM3(Z || M) with the default user ID,
// checked by OpenSSL over the message.
inline bool Sm2SignatureVerifies(CObjectContainerBase* c, ULONG spec, const std::string& text) {
    const Bytes msg = Text(text);
    const Struct_ECCPUBLICKEYBLOB pub = EccPublic(c, spec);
    const Bytes e = keytest::Sm2Hash(pub, msg);
    Struct_ECCSIGNATUREBLOB sig{};
    if (Locked(c, [&] { return c->PerformECCSignData(spec, e.data(), 32, &sig); }) != SAR_OK) return false;
    mass1keytest::Pkey key = mass1keytest::Sm2FromBlob(pub);
    return mass1keytest::OsslSm2Verify(key.get(), msg, sig);
}

// What OpenSSL enciphers for the container's exchange RSA key, deciphered by the container.
inline Bytes RsaDecryptsOpenSsl(CObjectContainerBase* c, const Bytes& secret) {
    mass1keytest::Pkey key = mass1keytest::RsaFromBlob(RsaPublic(c, 0));
    const Bytes enc = keytest::OsslRsaEncrypt(key.get(), secret);
    Bytes block(enc.size());
    ULONG n = static_cast<ULONG>(block.size());
    if (enc.empty() || Locked(c, [&] {
            return c->PerformRSADecrypt(0, enc.data(), static_cast<ULONG>(enc.size()), block.data(), &n);
        }))
        return Bytes();
    return block.size() < secret.size() ? Bytes() : Bytes(block.end() - secret.size(), block.end());
}

inline Bytes Sm2DecryptsOpenSsl(CObjectContainerBase* c, const Bytes& secret) {
    mass1keytest::Pkey key = mass1keytest::Sm2FromBlob(EccPublic(c, 0));
    const Bytes raw = mass1keytest::OsslSm2Encrypt(key.get(), secret);
    mass1keytest::CipherRoom cipher(secret.size());
    if (raw.empty() || !CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, cipher.get()))
        return Bytes();
    Bytes out(secret.size());
    ULONG n = static_cast<ULONG>(out.size());
    if (Locked(c, [&] { return c->PerformECCDecrypt(0, cipher.get(), out.data(), &n); })) return Bytes();
    out.resize(n);
    return out;
}

// An SM2 key pair enveloped as GM/T 0016 asks: its private key under SM4 (ECB) with
// `sessionKey`, the session key enciphered by OpenSSL for `signPub`. The blob and room for 16
// bytes of ciphertext; empty when OpenSSL's ciphertext does not convert.
inline Bytes Sm2Envelope(const Struct_ECCPUBLICKEYBLOB& signPub, const Bytes& sessionKey, const mass1emu::Sm2Key& key) {
    mass1keytest::Pkey sign = mass1keytest::Sm2FromBlob(signPub);
    const Bytes raw = mass1keytest::OsslSm2Encrypt(sign.get(), sessionKey);
    Bytes room(sizeof(SKF_ENVELOPEDKEYBLOB) + 16, 0);
    auto* env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(room.data());
    env->Version = 1;
    env->ulSymmAlgID = 0x401;
    env->ulBits = 256;
    const Bytes encD = keytest::Sm4Ecb(sessionKey, key.d, true);
    std::copy(encD.begin(), encD.end(), env->cbEncryptedPriKey + 32);
    env->PubKey = keytest::Sm2Public(key);
    if (!CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, &env->ECCCipherBlob))
        return Bytes();
    return room;
}

// Forwards to the calls in force and keeps the key bytes of every session key made.
class SessionKeyRecorder : public IUpperLayerCalls {
public:
    SessionKeyRecorder() : m_inner(UpperLayer()), m_before(SetUpperLayerCalls(this)) {}
    ~SessionKeyRecorder() override { SetUpperLayerCalls(m_before); }
    uint32_t SymmECB(uintptr_t device, uint32_t algId, bool encrypt, const unsigned char* key, uint32_t keyLength,
                     const unsigned char in[16], unsigned char out[16]) override {
        return m_inner.SymmECB(device, algId, encrypt, key, keyLength, in, out);
    }
    uint32_t SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t keyLength, uint32_t algId,
                        uintptr_t* keyHandle) override {
        keys.emplace_back(key, key + keyLength);
        return m_inner.SetSymmKey(device, key, keyLength, algId, keyHandle);
    }
    uint32_t CloseHandle(uintptr_t handle) override {
        closed.push_back(handle);
        return m_inner.CloseHandle(handle);
    }
    std::vector<Bytes> keys;
    std::vector<uintptr_t> closed;

private:
    IUpperLayerCalls& m_inner;
    IUpperLayerCalls* const m_before;
};

// Enciphers one block with a session key (SM4 ECB without padding) and deciphers it with another:
// true when the two are the same key.
inline bool SameSessionKey(void* a, void* b) {
    CObjectRef<ObjectKeySessionBase> ka = CObjectRef<ObjectKeySessionBase>::FromHandle(reinterpret_cast<uintptr_t>(a));
    CObjectRef<ObjectKeySessionBase> kb = CObjectRef<ObjectKeySessionBase>::FromHandle(reinterpret_cast<uintptr_t>(b));
    if (!ka || !kb) return false;
    Struct_BLOCKCIPHERPARAM param{};
    const Bytes plain(16, 0x3C);
    Bytes enc(32), dec(32);
    ULONG n = 32, m = 32;
    return ka->EncryptInit(param) == SAR_OK && ka->Encrypt(plain.data(), 16, enc.data(), &n) == SAR_OK &&
           kb->DecryptInit(param) == SAR_OK && kb->Decrypt(enc.data(), n, dec.data(), &m) == SAR_OK && m == 16 &&
           Bytes(dec.begin(), dec.begin() + 16) == plain;
}

// The number of live objects of a class.
template <class T>
size_t LiveCount() {
    CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
    size_t n = 0;
    for (CBaseObject* obj : CBaseObject::m_listObj)
        if (dynamic_cast<T*>(obj)) ++n;
    return n;
}

}  // namespace contest
