#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Data.h"
#include "libPkcs11/mechanism/CipherContext.h"
#include "libPkcs11/mechanism/DigestContext.h"
#include "libPkcs11/mechanism/KeyMaterial.h"
#include "libPkcs11/mechanism/SignContext.h"
#include "linux/BaseObject.h"

class CAttributeList;
class CPkcsBase;
class CPkcsSlot;

// A PKCS#11 session: one caller bound to one slot, with the state of its operations (the object
// search, one encryption, one decryption, one digest, and a private encryption context for key
// wrapping) and its own session objects. Its registry handle is the session handle.
//
// Every method runs under the module lock (g_p11_cs), taken by the exports and by the event
// thread before it closes sessions, so a session needs no lock of its own.
//
// Objects a session may use: the token objects of its slot's key, and the session objects of
// every session of its slot. A private object (CKA_PRIVATE true) only while the user is logged
// in. Any other handle answers CKR_OBJECT_HANDLE_INVALID, as an unknown one does.
class CPkcsSession : public CBaseObject {
public:
    CPkcsSession(CPkcsSlot* slot, CK_FLAGS flags);
    ~CPkcsSession() override;
    CPkcsSession(const CPkcsSession&) = delete;
    CPkcsSession& operator=(const CPkcsSession&) = delete;

    CK_SESSION_HANDLE Handle() const { return static_cast<CK_SESSION_HANDLE>(GetSafeHandle()); }
    CPkcsSlot* Slot() const { return m_slot; }
    bool ReadWrite() const { return (m_flags & CKF_RW_SESSION) != 0; }

    // --- session information, random numbers, PINs ---

    // A login state the device layer cannot read answers its code.
    CK_RV getSessionInfo(CK_SESSION_INFO* info);
    CK_RV randomGenerate(CK_BYTE* out, CK_ULONG length);
    CK_RV randomSeed() { return CKR_OK; }
    CK_RV pinInit(const CK_UTF8CHAR* pin, CK_ULONG length);
    CK_RV pinSet(const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin, CK_ULONG newLength);
    // True while the slot's application reports the user logged in.
    bool UserLoggedIn() const;
    // The same, told apart from a key that failed to tell its state: CKR_OK with *loggedIn set,
    // or the device layer's code of the failed read (never a "not logged in").
    CK_RV ReadUserLoggedIn(bool* loggedIn) const;

    // --- objects ---

    CK_RV objectFindInit(const CK_ATTRIBUTE* tmpl, CK_ULONG count);
    CK_RV objectFindUpdate(CK_OBJECT_HANDLE* handles, CK_ULONG max, CK_ULONG* count);
    CK_RV objectFindFinal();
    CK_RV objectCreate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* object);
    CK_RV objectCopy(CK_OBJECT_HANDLE object, const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* newObject);
    CK_RV objectDestroy(CK_OBJECT_HANDLE object);
    CK_RV objectGetSize(CK_OBJECT_HANDLE object, CK_ULONG* size);
    CK_RV attrGetValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE* tmpl, CK_ULONG count);
    CK_RV attrSetValue(CK_OBJECT_HANDLE object, const CK_ATTRIBUTE* tmpl, CK_ULONG count);

    // --- key generation ---

    CK_RV generateKey(const CK_MECHANISM* mechanism, const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* key);
    CK_RV generateKeyPair(const CK_MECHANISM* mechanism, const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
                          const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount, CK_OBJECT_HANDLE* publicKey,
                          CK_OBJECT_HANDLE* privateKey);

    // --- encryption, digests, signatures and key wrapping ---
    //
    // Each passes its arguments to the operation's context, which ends the operation when the
    // PKCS#11 rule says so. An Init with a handle this session cannot use, or that is not a key,
    // answers CKR_KEY_HANDLE_INVALID.

    CK_RV encryptInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV encryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV encryptFinal(CK_BYTE* out, CK_ULONG* outLen);
    CK_RV decryptInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV decryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV decryptFinal(CK_BYTE* out, CK_ULONG* outLen);

    CK_RV digestInit(const CK_MECHANISM* mechanism);
    CK_RV digest(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV digestUpdate(const CK_BYTE* data, CK_ULONG len);
    // The value of a secret key (CKR_KEY_INDIGESTIBLE for any other object).
    CK_RV digestKey(CK_OBJECT_HANDLE key);
    CK_RV digestFinal(CK_BYTE* out, CK_ULONG* outLen);

    // Signing needs an RSA private key (CKR_KEY_TYPE_INCONSISTENT otherwise), verification an RSA
    // public key (CKR_FUNCTION_FAILED for another class). `recover`: C_SignRecoverInit and
    // C_VerifyRecoverInit.
    CK_RV signInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key, bool recover);
    CK_RV sign(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV signUpdate(const CK_BYTE* data, CK_ULONG len);
    CK_RV signFinal(CK_BYTE* out, CK_ULONG* outLen);
    CK_RV signRecover(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV verifyInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key, bool recover);
    CK_RV verify(const CK_BYTE* data, CK_ULONG len, const CK_BYTE* signature, CK_ULONG signatureLen);
    CK_RV verifyUpdate(const CK_BYTE* data, CK_ULONG len);
    CK_RV verifyFinal(const CK_BYTE* signature, CK_ULONG signatureLen);
    CK_RV verifyRecover(const CK_BYTE* signature, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);

    // C_WrapKey: the user logged in, a wrapping key with CKA_WRAP true, a key with CKA_EXTRACTABLE
    // true. C_UnwrapKey: a secret-key session object of this session from the decrypted bytes.
    CK_RV keyWrap(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key, CK_BYTE* out,
                  CK_ULONG* outLen);
    CK_RV keyUnWrap(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE unwrappingKey, const CK_BYTE* wrapped,
                    CK_ULONG wrappedLen, const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* key);

    // --- what the mechanism operations use ---

    // The object with the handle if this session may use it (see the class comment), with a
    // reference for the caller; CKR_OBJECT_HANDLE_INVALID otherwise. A private object's use asks the
    // key's log-in state: a key that fails to tell it answers the device layer's code.
    CK_RV FindObject(CK_OBJECT_HANDLE handle, CObjectRef<CPkcsBase>* object);
    // The answer of an operation whose key FindObject did not give: `invalid` (the operation's
    // code for a key handle) for a handle of no object the session may use, FindObject's own
    // failure otherwise (the key busy or pulled while its log-in state was read).
    static CK_RV KeyNotFound(CK_RV found, CK_RV invalid) {
        return found == CKR_OBJECT_HANDLE_INVALID ? invalid : found;
    }
    // Reads a key object's class, key type and value, and (for an object on a key) the device's
    // SSF33 block call. CKR_KEY_HANDLE_INVALID for a handle this session cannot use or an object
    // that is not a key; CKR_KEY_TYPE_INCONSISTENT for an object without attributes.
    CK_RV ReadKeyMaterial(CK_OBJECT_HANDLE handle, P11KeyMaterial* key);
    // Makes this session's session objects.
    const FactoryPkcsData& DataFactory() const { return m_factory; }
    CPkcsDataList& Objects() { return *m_objects; }

    CP11DigestContext& DigestContext() { return m_digest; }

private:
    // Whether this session may use the object, with the user's login state read once by the
    // caller.
    bool Visible(const CPkcsBase& object, bool userLoggedIn) const;
    // The token objects of the slot's application brought in line with what the key holds now,
    // which other processes may have changed: every container the module holds reads again what
    // changed (one that went is let go), containers made since are opened and kept, and the
    // files are listed again. All in one hold of the key's lock. 0 or the first failure to ask
    // the key.
    uint32_t SyncTokenObjects();
    // Its steps, in the key's hold.
    uint32_t SyncTokenObjectsHeld(void* app, void* device);
    CK_RV CreateContainerObject(CK_OBJECT_CLASS objectClass, const CAttributeList& tmpl, CK_OBJECT_HANDLE* object);
    // The container named by a key or certificate label in the slot's application, created and
    // opened when absent; its handle (no reference of the caller's).
    // `made`, when given, tells whether the container was made here.
    CK_RV ContainerForLabel(const char* name, void** container, bool* made = nullptr);
    // A container ContainerForLabel made for an object that could not be stored goes again, so
    // that a failed call leaves nothing a caller must clean up.
    void DropMadeContainer(void* container, const char* name);
    // Starts an encryption or decryption on `ctx` with the key: RSA mechanisms on the key
    // object, the others with the key's material.
    CK_RV StartCipher(CP11CipherContext& ctx, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    // The checks of a signature (`verify` false) or verification key, then the key for `ctx`.
    CK_RV StartSignature(CP11SignContext& ctx, bool verify, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key,
                         bool recover);

    CPkcsSlot* m_slot;
    CK_FLAGS m_flags;

    bool m_findActive = false;
    std::deque<CK_OBJECT_HANDLE> m_findResults;

    CP11CipherContext m_encrypt;
    CP11CipherContext m_decrypt;
    CP11DigestContext m_digest;
    CP11CipherContext m_wrap;
    CP11SignContext m_sign;
    CP11SignContext m_verify;

    FactoryPkcsData m_factory{this};
    std::unique_ptr<CPkcsDataList> m_objects;
};
