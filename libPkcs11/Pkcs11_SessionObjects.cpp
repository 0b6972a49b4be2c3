// The object operations of a session: search, creation (token certificates and RSA keys go into
// the container their label names), copies, destruction, attributes and sizes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libPkcs11/Pkcs11_ObjectLabel.h"
#include "libPkcs11/Pkcs11_Result.h"
#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_SkfObjects.h"
#include "libPkcs11/Pkcs11_Slot.h"
#include "libPkcs11/Pkcs11_Template.h"
#include "libPkcs11/Pkcs11_TemplateRules.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"
#include "util/ErrorCodes.h"
#include "util/TextException.h"

namespace {

// The result of C_CreateObject for a class outside the module's range (the value the module has
// always given it).
constexpr CK_RV kClassOutOfRange = 0x12;

bool Matches(const CAttributeList& list, const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const CAttribute* a = list.FindAttribute(tmpl[i].type);
        if (!a || !a->Equals(&tmpl[i])) return false;
    }
    return true;
}

// Objects of the classes that hold a secret value (private and secret keys).
bool HoldsSecretValue(const CAttributeList& list) {
    const CK_ULONG cls = list.GetUlongAttr(CKA_CLASS);
    return cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY || cls == kVendorClassEccPrivate || cls == CKO_SESSION_KEY;
}

// Values a caller never reads from a key that is sensitive or not extractable.
bool SensitiveValue(const CAttributeList& list, CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_VALUE:
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_SESSION_KEY_VALUE: break;
    default: return false;
    }
    if (!HoldsSecretValue(list)) return false;
    return list.GetBoolAttr(CKA_SENSITIVE) != 0 || list.GetBoolAttr(CKA_EXTRACTABLE) == 0;
}

// Whether the template would open a key's value to callers: PKCS#11 lets CKA_SENSITIVE change
// only to true and CKA_EXTRACTABLE only to false, and a key that holds a secret value keeps its
// class (in a class that holds none, its value would be read in clear).
bool OpensSecretValue(const CAttributeList& list, const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    if (!tmpl || !HoldsSecretValue(list)) return false;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = tmpl[i];
        const bool toTrue = a.pValue && a.ulValueLen > 0 && static_cast<const CK_BYTE*>(a.pValue)[0] != 0;
        if (a.type == CKA_SENSITIVE && list.GetBoolAttr(CKA_SENSITIVE) != 0 && !toTrue) return true;
        if (a.type == CKA_EXTRACTABLE && list.GetBoolAttr(CKA_EXTRACTABLE) == 0 && toTrue) return true;
        if (a.type == CKA_CLASS) {
            const CAttribute* current = list.FindAttribute(CKA_CLASS);
            if (!current || !current->Equals(&a)) return true;
        }
    }
    return false;
}

// A one-byte boolean of the template, when present with any other length, is refused.
bool BooleansWellFormed(const CAttributeList& list) {
    for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_PRIVATE}) {
        const CAttribute* a = list.FindAttribute(type);
        if (a && a->GetAttrLen() != 1) return false;
    }
    return true;
}

}  // namespace

// --- search ---

uint32_t CPkcsSession::SyncTokenObjects() {
    void* app = m_slot->getAppHandle();
    void* device = m_slot->getDevHandle();
    if (!app || !device) return SAR_OK;
    // One hold: what one step read of the key stands for the next.
    return p11skf::OnApplicationKey(app, [&] { return SyncTokenObjectsHeld(app, device); });
}

uint32_t CPkcsSession::SyncTokenObjectsHeld(void* app, void* device) {
    CPkcsThread& module = g_p11_ThreadControl.Thread();
    for (void* container : module.ContainersOf(device)) {
        const uint32_t rc = p11skf::RefreshContainer(container);
        if (rc == SAR_CONTAINER_NOT_EXISTS || rc == SAR_APPLICATION_NOT_EXISTS) {
            module.ForgetContainer(device, container);
        } else if (rc != SAR_OK) {
            return rc;
        }
    }
    std::vector<std::string> names;
    const uint32_t listed = p11skf::EnumContainer(app, &names);
    if (listed == SAR_OK) {
        const std::vector<void*> held = module.ContainersOf(device);
        for (const std::string& name : names) {
            void* open = p11skf::FindOpenContainer(app, name.c_str());
            if (open && std::find(held.begin(), held.end(), open) != held.end()) continue;
            void* opened = nullptr;
            if (p11skf::OpenContainer(app, name.c_str(), &opened) != SAR_OK) continue;
            if (!module.AdoptContainer(device, opened)) (void)p11skf::CloseContainer(opened);
        }
    }
    // Families without a container list, or without files, have nothing more to read.
    (void)p11skf::SyncFiles(app);
    return SAR_OK;
}

CK_RV CPkcsSession::objectFindInit(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    if (m_findActive) return CKR_OPERATION_ACTIVE;
    if (!P11TemplateReadable(tmpl, count)) return CKR_ARGUMENTS_BAD;
    // What the key holds now, not what this process last read of it. A key that could not be
    // read has gone away under the call.
    if (uint32_t rc = SyncTokenObjects()) return IsTransferFailure(rc) ? CKR_DEVICE_REMOVED : P11Result(rc);
    m_findResults.clear();
    const CK_ULONG entries = tmpl ? count : 0;
    // The login state is asked of the key once, and only when a private object is met.
    int user = -1;
    for (CObjectRef<CPkcsBase>& object : CBaseObject::CollectHeld<CPkcsBase>()) {
        // In a forked child, its parent's objects are the parent's sessions' (and may be half-way
        // through a change a thread of the parent made at the fork): not even looked at.
        if (!object->MadeBySameProcessAs(*this)) continue;
        const CAttributeList* list = object->GetAttrList();
        if (list && list->IsPrivateObj() && user < 0) user = UserLoggedIn() ? 1 : 0;
        if (!Visible(*object.get(), user == 1)) continue;
        if (entries && (!list || !Matches(*list, tmpl, entries))) continue;
        m_findResults.push_back(static_cast<CK_OBJECT_HANDLE>(object->GetSafeHandle()));
    }
    m_findActive = true;
    return CKR_OK;
}

CK_RV CPkcsSession::objectFindUpdate(CK_OBJECT_HANDLE* handles, CK_ULONG max, CK_ULONG* count) {
    if (count) *count = 0;
    if (!handles || !count || max == 0) return CKR_ARGUMENTS_BAD;
    if (!m_findActive) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ULONG n = 0;
    while (n < max && !m_findResults.empty()) {
        handles[n++] = m_findResults.front();
        m_findResults.pop_front();
    }
    *count = n;
    return CKR_OK;
}

CK_RV CPkcsSession::objectFindFinal() {
    if (!m_findActive) return CKR_OPERATION_NOT_INITIALIZED;
    m_findResults.clear();
    m_findActive = false;
    return CKR_OK;
}

// --- creation ---

CK_RV CPkcsSession::objectCreate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* object) {
    if (!object || !tmpl || count == 0 || !P11TemplateReadable(tmpl, count)) return CKR_ARGUMENTS_BAD;
    if (P11TemplateSetsTokenAssigned(tmpl, count)) return CKR_ATTRIBUTE_READ_ONLY;
    CAttributeList list;
    list.Insert(tmpl, count);
    if (!list.HasAttribute(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
    if (!BooleansWellFormed(list)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (!list.HasAttribute(CKA_TOKEN)) list.InsertBOOL(CKA_TOKEN, 0);
    if (!list.HasAttribute(CKA_PRIVATE)) list.InsertBOOL(CKA_PRIVATE, 0);
    const bool token = list.IsTokenObj();
    if (list.IsPrivateObj() && !UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    if (token && !ReadWrite()) return CKR_SESSION_READ_ONLY;

    const CK_OBJECT_CLASS cls = list.GetUlongAttr(CKA_CLASS);
    if (cls >= 9) return kClassOutOfRange;
    if (cls == CKO_CERTIFICATE) {
        if (!list.HasAttribute(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
        if (token) {
            if (CK_RV rv = p11rules::CheckTokenTemplate("C_CreateObject", tmpl, count)) return rv;
            return CreateContainerObject(cls, list, object);
        }
    } else if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) {
        if (!token || !list.HasAttribute(CKA_MODULUS)) return CKR_TEMPLATE_INCOMPLETE;
        if (CK_RV rv = p11rules::CheckTokenTemplate("C_CreateObject", tmpl, count)) return rv;
        return CreateContainerObject(cls, list, object);
    } else if (token) {
        // Data objects, secret keys and the other classes live in memory only.
        return CKR_TEMPLATE_INCONSISTENT;
    }
    CPkcsData* created = m_factory.CreateData();
    created->GetAttrList()->SetAttribute(list);
    *object = static_cast<CK_OBJECT_HANDLE>(created->GetSafeHandle());
    return CKR_OK;
}

CK_RV CPkcsSession::ContainerForLabel(const char* name, void** container, bool* made) {
    if (made) *made = false;
    void* app = m_slot->getAppHandle();
    if (void* found = p11skf::FindOpenContainer(app, name)) {
        *container = found;
        return CKR_OK;
    }
    void* opened = nullptr;
    if (uint32_t rc = p11skf::ContainerCreateAndOpen(app, name, &opened)) return rc;
    if (!p11skf::IsContainer(opened)) return CKR_FUNCTION_FAILED;
    // The module keeps the container open until the key goes.
    if (!g_p11_ThreadControl.Thread().AdoptContainer(m_slot->getDevHandle(), opened)) {
        (void)p11skf::CloseContainer(opened);
        return CKR_FUNCTION_FAILED;
    }
    *container = opened;
    if (made) *made = true;
    return CKR_OK;
}

void CPkcsSession::DropMadeContainer(void* container, const char* name) {
    if (g_p11_ThreadControl.Thread().ForgetContainer(m_slot->getDevHandle(), container))
        (void)p11skf::DeleteContainer(m_slot->getAppHandle(), name);
}

CK_RV CPkcsSession::CreateContainerObject(CK_OBJECT_CLASS objectClass, const CAttributeList& tmpl,
                                          CK_OBJECT_HANDLE* object) {
    const CAttribute* token = tmpl.FindAttribute(CKA_TOKEN);
    if (!token || token->GetAttrLen() != 1 || token->GetValueBOOL() == 0) return CKR_TEMPLATE_INCONSISTENT;
    std::string label, name;
    if (!p11label::Text(tmpl, &label)) return CKR_TEMPLATE_INCOMPLETE;
    uint32_t keySpec = 0;
    if (!p11label::ContainerName(label, &name) || !p11label::CreatedKeySpec(label, &keySpec))
        return CKR_TEMPLATE_INCONSISTENT;

    CAttributeList list;
    list.Insert(tmpl);
    if (objectClass != CKO_CERTIFICATE) {
        std::vector<unsigned char> modulus;
        if (!list.GetValue(CKA_MODULUS, modulus)) return CKR_TEMPLATE_INCOMPLETE;
        if (!list.HasAttribute(CKA_MODULUS_BITS))
            list.InsertULONG(CKA_MODULUS_BITS, static_cast<CK_ULONG>(8 * modulus.size()));
    }
    void* container = nullptr;
    bool made = false;
    if (CK_RV rv = ContainerForLabel(name.c_str(), &container, &made)) return rv;
    void* handle = nullptr;
    uint32_t rc;
    if (objectClass == CKO_PUBLIC_KEY) {
        rc = p11skf::RSAImportPub(container, keySpec, list, &handle);
    } else if (objectClass == CKO_PRIVATE_KEY) {
        rc = p11skf::RSAImportPrv(container, keySpec, list, &handle);
    } else {
        rc = p11skf::ImportCert(container, keySpec, list, &handle);
    }
    if (rc != SAR_OK) {
        if (made) DropMadeContainer(container, name.c_str());
        return rc;
    }
    *object = static_cast<CK_OBJECT_HANDLE>(p11skf::HandleValue(handle));
    return CKR_OK;
}

// --- copies ---

CK_RV CPkcsSession::objectCopy(CK_OBJECT_HANDLE source, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                               CK_OBJECT_HANDLE* newObject) {
    if (!newObject || !P11TemplateReadable(tmpl, count)) return CKR_ARGUMENTS_BAD;
    if (P11TemplateSetsTokenAssigned(tmpl, count)) return CKR_ATTRIBUTE_READ_ONLY;
    CObjectRef<CPkcsBase> object;
    if (CK_RV rv = FindObject(source, &object)) return rv;
    const CAttributeList* sourceList = object->GetAttrList();
    if (!sourceList) return CKR_KEY_TYPE_INCONSISTENT;
    if (!g_p11_sessionList.OwnerOf(object.get())) {
        if (!ReadWrite()) return CKR_SESSION_READ_ONLY;
        if (!UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    }
    if (OpensSecretValue(*sourceList, tmpl, count)) return CKR_ATTRIBUTE_READ_ONLY;
    CAttributeList changes;
    if (tmpl) changes.Insert(tmpl, count);
    // A copy lives in memory, held by this session: it cannot be a token object.
    if (changes.IsTokenObj()) return CKR_TEMPLATE_INCONSISTENT;

    CPkcsBase* copy = nullptr;
    try {
        copy = object->Clone();
    } catch (const CTextException&) {
        return SAR_NOTSUPPORTYETERR;
    }
    if (!copy) return SAR_NOTSUPPORTYETERR;
    copy->AddRef();
    if (copy->GetStorage() && copy->GetStorage() == object->GetStorage()) {
        // A clone that runs the source's storage steps (a stored file's) is the stored object
        // under another handle, not a copy: saving or destroying it would rewrite or delete the
        // source on the key.
        copy->Release();
        return SAR_NOTSUPPORTYETERR;
    }
    // The class's Clone makes an object without attributes or storage: the copy takes the
    // source's attributes, then the template's.
    auto* list = new CAttributeList();
    list->Insert(*sourceList);
    list->Insert(changes);
    list->InsertBOOL(CKA_TOKEN, 0);
    // A copy is another object: the source's identity is not its own.
    list->Remove(CKA_UNIQUE_ID);
    copy->SetAttributeList(list);
    m_objects->Add(copy);
    *newObject = static_cast<CK_OBJECT_HANDLE>(copy->GetSafeHandle());
    return CKR_OK;
}

// --- destruction ---

CK_RV CPkcsSession::objectDestroy(CK_OBJECT_HANDLE handle) {
    CObjectRef<CPkcsBase> object;
    if (CK_RV rv = FindObject(handle, &object)) return rv;
    CPkcsSession* owner = g_p11_sessionList.OwnerOf(object.get());
    if (owner) {
        (void)object->Delete();  // a session object only leaves its session's list
        owner->Objects().Remove(object.get());
        object->Release();  // the list's reference
        return CKR_OK;
    }
    if (!ReadWrite()) return CKR_SESSION_READ_ONLY;
    // A key that fails to tell its log-in state answers that failure: the user may be logged in.
    bool loggedIn = false;
    if (CK_RV rv = ReadUserLoggedIn(&loggedIn)) return rv;
    if (!loggedIn) return CKR_USER_NOT_LOGGED_IN;
    // A file of the key (an SKF file seen as a data object) goes only when the right it is
    // stored with lets the user write it (as SKF_DeleteFile, which the key checks).
    if (p11skf::FileClosedToUser(*object.get())) return CKR_USER_NOT_LOGGED_IN;
    // From the first command to the last under the key's lock, as every SKF operation: no other
    // thread or process sends a command in between, and the delete starts from the application's
    // directory. An object another caller has deleted or replaced meanwhile is gone (its delete
    // answers SAR_FILE_NOT_EXIST and writes nothing): it is let go as well. A member of a
    // container is deleted by its container, and nothing the key holds now in its place is
    // touched; a key that deletes no object alone (only with its container) keeps it: the
    // destroy fails. Once gone from the key, its holder lets go of it: the application's hold, or
    // the module's own container handle.
    const uint32_t rc = p11skf::DeleteObject(*object.get(), [&] {
        g_p11_ThreadControl.Thread().ForgetContainer(m_slot->getDevHandle(), p11skf::HandleOf(object.get()));
    });
    if (rc == SAR_NOTSUPPORTYETERR) return CKR_FUNCTION_FAILED;
    return rc;
}

// --- attributes ---

CK_RV CPkcsSession::objectGetSize(CK_OBJECT_HANDLE handle, CK_ULONG* size) {
    if (!size) return CKR_ARGUMENTS_BAD;
    CObjectRef<CPkcsBase> object;
    if (CK_RV rv = FindObject(handle, &object)) return rv;
    const CAttributeList* list = object->GetAttrList();
    if (!list) return CKR_KEY_TYPE_INCONSISTENT;
    *size = list->GetObjectLength();
    return CKR_OK;
}

CK_RV CPkcsSession::attrGetValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    if (!tmpl || count == 0) return CKR_ARGUMENTS_BAD;
    CObjectRef<CPkcsBase> object;
    if (CK_RV rv = FindObject(handle, &object)) return rv;
    const CAttributeList* list = object->GetAttrList();
    if (!list) return CKR_KEY_TYPE_INCONSISTENT;
    CK_RV last = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_RV rv;
        if (SensitiveValue(*list, tmpl[i].type)) {
            tmpl[i].ulValueLen = static_cast<CK_ULONG>(-1);
            rv = CKR_ATTRIBUTE_SENSITIVE;
        } else {
            rv = list->GetAttribute(&tmpl[i], 1);
        }
        if (rv != CKR_OK) last = rv;
    }
    return last;
}

CK_RV CPkcsSession::attrSetValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    if (!P11TemplateReadable(tmpl, count)) return CKR_ARGUMENTS_BAD;
    CObjectRef<CPkcsBase> object;
    if (CK_RV rv = FindObject(handle, &object)) return rv;
    if (P11TemplateSetsTokenAssigned(tmpl, count)) return CKR_ATTRIBUTE_READ_ONLY;
    CAttributeList* list = object->GetAttrList();
    if (!list) return CKR_KEY_TYPE_INCONSISTENT;
    if (list->IsPrivateObj() && !UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    if (list->IsTokenObj() && !ReadWrite()) return CKR_SESSION_READ_ONLY;
    if (list->HasAttribute(CKA_MODIFIABLE) && !list->IsModifiable()) return CKR_ATTRIBUTE_READ_ONLY;
    // Refused before anything changes: none of the template's other entries are taken either.
    if (OpensSecretValue(*list, tmpl, count)) return CKR_ATTRIBUTE_READ_ONLY;
    // Whether an object lives on the key is settled when it is made: a token object made a session
    // object would leave its files on the key when destroyed, and a session object made a token
    // object was never stored there.
    if (tmpl) {
        CAttributeList after;
        after.Insert(*list);
        after.SetAttribute(tmpl, count);
        if (after.IsTokenObj() != list->IsTokenObj()) return CKR_ATTRIBUTE_READ_ONLY;
    }
    // The change and its save under the key's lock, from the application's directory (as every
    // SKF operation): no command of another thread or process comes between the save's commands.
    // A save that fails leaves the object as it was, in memory as on the key.
    const uint32_t rc = p11skf::SaveOnKey(*object.get(), [&]() -> uint32_t {
        CAttributeList before;
        before.Insert(*list);
        if (tmpl) list->SetAttribute(tmpl, count);
        const uint32_t saved = object->Save();
        if (saved != SAR_OK) list->ReplaceWith(before);
        return saved;
    });
    if (rc == SAR_OK) return CKR_OK;
    // The key no longer holds the object as this process knew it: another caller deleted it, or
    // stored another object in its place. Nothing was written; the stale object is let go.
    return rc == SAR_FILE_NOT_EXIST ? CKR_OBJECT_HANDLE_INVALID : rc;
}
