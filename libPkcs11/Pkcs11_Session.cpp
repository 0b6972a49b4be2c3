/*
 * Implements a session's own bookkeeping: its construction and teardown, session info, and the
 * random and PIN calls passed to the slot. It also sets the rules for which objects a session may
 * reach. FindObject resolves a handle, refuses objects made by another process, reads the login
 * state only for private objects, and leaves the slot and device check to Visible. ReadKeyMaterial
 * builds on FindObject to give the mechanism layer a key's class, type and value, plus an SSF33
 * block callback bound to the device when the object has one.
 */
#include "libPkcs11/Pkcs11_Session.h"

#include "libPkcs11/Pkcs11_Export.h"
#include "libPkcs11/Pkcs11_Result.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_SkfObjects.h"
#include "libPkcs11/Pkcs11_Slot.h"

namespace {

// The only rights getUserType and RecentUserType report; any other value they return is a
// device-layer error code, passed on unchanged.
constexpr CK_ULONG kRightNobody = 0;
constexpr CK_ULONG kRightSO = 1;
constexpr CK_ULONG kRightUser = 2;

bool IsKeyClass(CK_OBJECT_CLASS c) {
    return c == CKO_PUBLIC_KEY || c == CKO_PRIVATE_KEY || c == CKO_SECRET_KEY || c == kVendorClassEccPublic ||
           c == kVendorClassEccPrivate;
}

}  // namespace

CPkcsSession::CPkcsSession(CPkcsSlot* slot, CK_FLAGS flags)
    : m_slot(slot), m_flags(flags), m_objects(std::make_unique<CPkcsDataList>(this)) {
    SetObjectName("PkcsSession");
}

CPkcsSession::~CPkcsSession() {
    // The contexts are cleaned up first and the object list is reset explicitly after them; left
    // to member destruction, m_objects (declared last) would go before the contexts.
    m_encrypt.Cleanup();
    m_decrypt.Cleanup();
    m_digest.Cleanup();
    m_wrap.Cleanup();
    m_sign.Cleanup();
    m_verify.Cleanup();
    m_objects.reset();
}

CK_RV CPkcsSession::getSessionInfo(CK_SESSION_INFO* info) {
    if (!info) return CKR_ARGUMENTS_BAD;
    const CK_ULONG right = m_slot->RecentUserType();
    CK_STATE state;
    switch (right) {
    case kRightNobody: state = ReadWrite() ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION; break;
    // PKCS#11 has no read-only SO state, so an SO in a read-only session reports a read-only
    // public session.
    case kRightSO: state = ReadWrite() ? CKS_RW_SO_FUNCTIONS : CKS_RO_PUBLIC_SESSION; break;
    case kRightUser: state = ReadWrite() ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS; break;
    default: return right;  // the login state could not be read: the device layer's code
    }
    // Filled in a local and copied at once, so *info is written only on success.
    CK_SESSION_INFO out;
    out.slotID = m_slot->Id();
    out.state = state;
    out.flags = m_flags;
    out.ulDeviceError = 0;
    *info = out;
    return CKR_OK;
}

CK_RV CPkcsSession::randomGenerate(CK_BYTE* out, CK_ULONG length) { return m_slot->genRandom(out, length); }

CK_RV CPkcsSession::pinInit(const CK_UTF8CHAR* pin, CK_ULONG length) { return m_slot->initPin(pin, length); }

CK_RV CPkcsSession::pinSet(const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin,
                           CK_ULONG newLength) {
    // C_SetPIN needs a read-write session; pinInit makes no such check here.
    if (!ReadWrite()) return CKR_SESSION_READ_ONLY;
    return m_slot->setPin(oldPin, oldLength, newPin, newLength);
}

// Only a result that P11Result maps to CKR_USER_NOT_LOGGED_IN tells the slot the login ended; a
// session without a slot is skipped.
void NoteLogInRefused(CPkcsSession& session, CK_RV raw) noexcept {
    if (P11Result(raw) != CKR_USER_NOT_LOGGED_IN) return;
    if (CPkcsSlot* slot = session.Slot()) slot->LogInEnded();
}

// A failed read of the login state returns an error code, which is not kRightUser, so it reads as
// not logged in.
bool CPkcsSession::UserLoggedIn() const { return m_slot->getUserType() == kRightUser; }

CK_RV CPkcsSession::ReadUserLoggedIn(bool* loggedIn) const {
    const CK_ULONG right = m_slot->getUserType();
    // A value outside the three rights is the device layer's error code; *loggedIn is then left
    // untouched.
    if (right != kRightNobody && right != kRightSO && right != kRightUser) return right;
    *loggedIn = right == kRightUser;
    return CKR_OK;
}

bool CPkcsSession::Visible(const CPkcsBase& object, bool userLoggedIn) const {
    CPkcsSession* owner = g_p11_sessionList.OwnerOf(&object);
    // An object owned by a session is shared by every session of the same slot; one with no owner
    // is a token object, usable only when its device is this slot's device.
    if (owner) {
        // Session objects are shared by the sessions of their slot.
        if (owner->Slot() != m_slot) return false;
    } else {
        void* device = p11skf::DeviceOf(object);
        if (!device || device != m_slot->getDevHandle()) return false;
    }
    const CAttributeList* list = object.GetAttrList();
    // An object without an attribute list counts as public.
    return !(list && list->IsPrivateObj()) || userLoggedIn;
}

CK_RV CPkcsSession::FindObject(CK_OBJECT_HANDLE handle, CObjectRef<CPkcsBase>* object) {
    if (!object) return CKR_ARGUMENTS_BAD;
    CObjectRef<CPkcsBase> found = CObjectRef<CPkcsBase>::FromHandle(handle);
    // In a forked child, an object of its parent's is no object of the child's sessions (nor of
    // its parent's, to the child's own sessions).
    if (!found || !found->MadeBySameProcessAs(*this)) return CKR_OBJECT_HANDLE_INVALID;
    // The login state is asked of the key only for private objects; a key that fails to tell it
    // answers its failure (the object may well be the user's).
    const CAttributeList* list = found->GetAttrList();
    // Stays false for public objects, whose login state is never read; Visible ignores it for
    // them.
    bool user = false;
    if (list && list->IsPrivateObj()) {
        if (CK_RV rv = ReadUserLoggedIn(&user)) return rv;
    }
    if (!Visible(*found.get(), user)) return CKR_OBJECT_HANDLE_INVALID;
    *object = std::move(found);
    return CKR_OK;
}

CK_RV CPkcsSession::ReadKeyMaterial(CK_OBJECT_HANDLE handle, P11KeyMaterial* key) {
    if (!key) return CKR_ARGUMENTS_BAD;
    CObjectRef<CPkcsBase> object;
    // An unusable handle becomes CKR_KEY_HANDLE_INVALID; a failure to read the login state passes
    // through unchanged.
    if (CK_RV rv = FindObject(handle, &object)) return KeyNotFound(rv, CKR_KEY_HANDLE_INVALID);
    const CAttributeList* list = object->GetAttrList();
    if (!list) return CKR_KEY_TYPE_INCONSISTENT;
    // An object with no CKA_CLASS answers the same as one whose class is not a key.
    if (!list->HasAttribute(CKA_CLASS) || !IsKeyClass(list->GetUlongAttr(CKA_CLASS))) return CKR_KEY_HANDLE_INVALID;

    P11KeyMaterial out;
    out.objectClass = list->GetUlongAttr(CKA_CLASS);
    if (list->HasAttribute(CKA_KEY_TYPE)) out.keyType = list->GetUlongAttr(CKA_KEY_TYPE);
    SecureBytes value;
    // out.value stays empty when the object has no readable CKA_VALUE.
    if (list->GetValue(CKA_VALUE, value)) out.value = std::move(value);
    if (void* dev = p11skf::DeviceOf(*object.get())) {
        // Set only when DeviceOf yields a device. The callback keeps the device pointer rather
        // than the object, and runs a single 16-byte block; a key of any other size gives
        // CKR_KEY_SIZE_RANGE.
        out.deviceBlock = [dev](bool encrypt, const SecureBytes& k, const CK_BYTE in[16], CK_BYTE out16[16]) -> CK_RV {
            if (k.size() != 16) return CKR_KEY_SIZE_RANGE;
            return p11skf::SSF33Block(dev, encrypt, k.data(), in, out16);
        };
    }
    *key = std::move(out);
    return CKR_OK;
}
