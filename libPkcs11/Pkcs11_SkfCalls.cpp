/*
 * Adapts the PKCS#11 layer to the SKF device library. Most functions take opaque void* handles and
 * either pass them to an SKF_ or manager call, or resolve them into library objects through
 * CObjectRef::FromHandle; they return the library's SAR code. Calls that open, close or connect
 * run inside a CCallerScope tagged Pkcs11Module, and most calls into library classes run inside
 * Guarded. Work on an application or container goes through skf::OnKey, OnApplicationKey or a
 * CAppKeyLock, and DeleteObject and SaveOnKey run their steps under that lock. Name lists are
 * fetched in two calls, size first and then data, and split by SplitNames.
 */
#include "libPkcs11/Pkcs11_SkfCalls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "include/skf.h"
#include "linux/CallerReferences.h"
#include "tokenh_lib/app/AppKeyLock.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/ObjectFileBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using skf::Guarded;

namespace p11skf {

namespace {

// Splits a name list (names ended by NUL, the list by an empty name) of `size` bytes.
std::vector<std::string> SplitNames(const std::vector<char>& list) {
    // Reading stops at an empty name or at the buffer's end. For example, the bytes a b NUL c give
    // "ab" and then "c", the last name taken up to the end even without its NUL.
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size() && list[at] != '\0') {
        // When no NUL remains after `at`, find returns end(), so `end` equals list.size() and the
        // name runs to the buffer's end.
        const size_t end = std::find(list.begin() + static_cast<long>(at), list.end(), '\0') - list.begin();
        names.emplace_back(list.data() + at, end - at);
        at = end + 1;
    }
    return names;
}

}  // namespace

namespace {

// Fills `names` from a name-list call asked first for the size, then for the list.
template <typename ListCall>
uint32_t ListNames(std::vector<std::string>* names, ListCall list) {
    if (!names) return SAR_INVALIDPARAMERR;
    names->clear();
    ULONG size = 0;
    // The first call passes a null buffer and only learns the size.
    if (uint32_t rc = list(nullptr, &size)) return rc;
    // A size of zero means no names: `names` stays empty and the call succeeds.
    if (size == 0) return SAR_OK;
    std::vector<char> buffer(size, '\0');
    if (uint32_t rc = list(buffer.data(), &size)) return rc;
    // The second call may report a different length; taking the smaller of it and the buffer keeps
    // SplitNames inside the allocated bytes.
    buffer.resize(std::min<size_t>(size, buffer.size()));
    *names = SplitNames(buffer);
    return SAR_OK;
}

}  // namespace

uint32_t EnumDev(std::vector<std::string>* names) {
    return ListNames(names, [](char* list, ULONG* size) { return SKF_EnumDev(TRUE, list, size); });
}

uint32_t PresentDevices(std::vector<std::string>* names) {
    return ListNames(names,
                     [](char* list, ULONG* size) { return Guarded([&] { return CMgrDevice::EnumDev(list, size); }); });
}

uint32_t ConnectDev(const char* name, void** device) {
    // For the duration of the call, the scope marks it as the PKCS#11 module's.
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return SKF_ConnectDev(name, device);
}

uint32_t ConnectDevWithin(const char* name, void** device, int waitSeconds) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return Guarded([&] { return CMgrDevice::ConnectDevWithin(name, device, waitSeconds); });
}

uint32_t DisConnectDev(void* device) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return SKF_DisConnectDev(device);
}

uint32_t LockDevWithin(void* device, int waitSeconds) {
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
    // A handle that resolves to no device answers SAR_INVALIDHANDLEERR; UnlockDev below ignores
    // both a bad handle and the unlock's result.
    return dev ? dev->LockWithin(waitSeconds) : SAR_INVALIDHANDLEERR;
}

void UnlockDev(void* device) {
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
    if (dev) (void)dev->unlock();
}

uint32_t KeyAnswers(void* device) {
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
    // An unresolvable handle is reported as SAR_DEVICE_REMOVED, not as an invalid handle.
    return dev ? dev->NodeAnswers() : SAR_DEVICE_REMOVED;
}

uint32_t WriteLabel(void* device, const char* label) { return CMgrDevice::WriteLabel(device, label); }

uint32_t GenRandom(void* device, uint8_t* out, uint32_t count) { return CMgrDevice::GenRandom(device, out, count); }

uint32_t WaitForDevEvent(CDevEventWaiter& waiter, char* name, uint32_t* nameLength, uint32_t* event, int timeoutMs) {
    return CMgrDevice::WaitForDevEvent(waiter, name, nameLength, event, timeoutMs);
}

bool SecurityStateEnds(void* device, uint64_t* ends) {
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
    // A handle that resolves to nothing gives false and leaves *ends untouched.
    if (!dev) return false;
    *ends = dev->SecurityStateEnds();
    return true;
}

void* FindApplication(void* device, const char* name) {
    CApplicationBase* app = CApplicationBase::FindAppByAppName(skf::HandleValue(device), name);
    // Null when the device has no application of that name.
    return app ? HandleOf(app) : nullptr;
}

uint32_t LogInRight(void* app) { return CMgrApplication::GetDeviceRight(app); }

uint32_t LogIn(void* app, uint32_t type, const char* pin, uint32_t length, uint32_t* retries) {
    return CMgrApplication::VerifyPIN(app, type, pin, length, retries);
}

uint32_t LogOut(void* app) { return CMgrApplication::ClearSecureState(app); }

uint32_t SetUserPIN(void* app, const char* adminPin, uint32_t adminLength, const char* userPin, uint32_t userLength,
                    uint32_t* retries) {
    return CMgrApplication::UnblockPIN(app, adminPin, adminLength, userPin, userLength, retries);
}

uint32_t ChangePIN(void* app, uint32_t type, const char* oldPin, uint32_t oldLength, const char* newPin,
                   uint32_t newLength, uint32_t* retries) {
    return CMgrApplication::ChangePIN(app, type, oldPin, oldLength, newPin, newLength, retries);
}

uint32_t GetDevInfo(void* device, Struct_DEVINFO* info) {
    return Guarded([&] { return CMgrDevice::GetDeviceInfo(device, info); });
}

uint32_t OpenApplication(void* device, const char* name, void** app) {
    if (!name || !app) return SAR_INVALIDPARAMERR;
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return Guarded([&]() -> uint32_t {
        CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
        if (!dev) return SAR_INVALIDPARAMERR;
        uint32_t rc = SAR_OK;
        CApplicationBase* opened = CApplicationBase::OpenApplication(dev.get(), name, &rc);
        // An application call that returns nothing but left rc at SAR_OK is turned into SAR_FAIL,
        // so success always comes with a handle.
        if (!opened) return rc != SAR_OK ? rc : SAR_FAIL;
        *app = HandleOf(opened);
        return SAR_OK;
    });
}

uint32_t CloseApplication(void* app) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return SKF_CloseApplication(app);
}

uint32_t DeleteApplication(void* device, const char* name) { return SKF_DeleteApplication(device, name); }

uint32_t AuthenticateOwner(void* device) {
    return Guarded([&] { return CMgrDevice::DevAuthAsLaidOut(device); });
}

uint32_t EndOwnerLogIn(void* device) {
    return Guarded([&] { return CMgrDevice::EndOwnerLogIn(device); });
}

uint32_t CreateApplication(void* device, const char* name, const char* adminPin, uint32_t adminRetries,
                           const char* userPin, uint32_t userRetries, uint32_t createFileRights, void** app) {
    if (!app) return SAR_INVALIDPARAMERR;
    uint32_t rc = Guarded([&] {
        return CMgrDevice::CreateApp(device, name, adminPin, adminRetries, userPin, userRetries, createFileRights);
    });
    if (rc != SAR_OK) return rc;
    // The new application is opened by name; if that open fails, the application stays created and
    // the open's error is returned.
    return OpenApplication(device, name, app);
}

uint32_t VerifyPIN(void* app, uint32_t type, const char* pin, uint32_t* retries) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    ULONG left = 0;
    const uint32_t rc = SKF_VerifyPIN(app, type, pin, &left);
    // `left` starts at zero and is copied out even when verification fails, but only to a non-null
    // pointer.
    if (retries) *retries = left;
    return rc;
}

uint32_t ClearSecureState(void* app) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return SKF_ClearSecureState(app);
}

uint32_t EndLogIn(void* app) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return Guarded([&] { return CMgrApplication::EndCallerLogIn(app); });
}

uint32_t EnumContainer(void* app, std::vector<std::string>* names) {
    if (!names) return SAR_INVALIDPARAMERR;
    names->clear();
    return Guarded([&] {
        // The same size-then-data enumeration as ListNames, but run on the application object
        // through skf::OnKey rather than an SKF_ call.
        return skf::OnKey<CApplicationBase>(app, [&](CApplicationBase& a) -> uint32_t {
            unsigned size = 0;
            if (uint32_t rc = a.PerformContainerEnum(nullptr, &size)) return rc;
            if (size == 0) return SAR_OK;
            std::vector<char> list(size, '\0');
            if (uint32_t rc = a.PerformContainerEnum(list.data(), &size)) return rc;
            list.resize(std::min<size_t>(size, list.size()));
            *names = SplitNames(list);
            return SAR_OK;
        });
    });
}

uint32_t OpenContainer(void* app, const char* name, void** container) {
    if (!name || !container) return SAR_INVALIDPARAMERR;
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return Guarded([&] {
        return skf::OnKey<CApplicationBase>(
            app, [&](CApplicationBase& a) { return a.PerformContainerOpen(name, container); });
    });
}

uint32_t CloseContainer(void* container) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return Guarded([&]() -> uint32_t {
        CObjectRef<CObjectContainerBase> con =
            CObjectRef<CObjectContainerBase>::FromHandle(skf::HandleValue(container));
        // A handle that no longer resolves, or whose caller reference is already gone, answers
        // SAR_INVALIDHANDLEERR.
        if (!con) return SAR_INVALIDHANDLEERR;
        // The module's reference; the lookup's goes with `con`.
        return con->ReleaseCallerReference() ? SAR_OK : SAR_INVALIDHANDLEERR;
    });
}

uint32_t ContainerCreateAndOpen(void* app, const char* name, void** container) {
    if (!name || !*name || !container) return SAR_INVALIDPARAMERR;
    const CCallerScope module(HandleCaller::Pkcs11Module);
    return Guarded([&] {
        return skf::OnKey<CApplicationBase>(app, [&](CApplicationBase& a) -> uint32_t {
            // A container of that name already open under the application is refused with
            // SAR_FILE_ALREADY_EXIST rather than reused; ContainerForLabel looks for an open one
            // first.
            if (CObjectContainerBase::ContainerFindByName(a.GetSafeHandle(), name)) return SAR_FILE_ALREADY_EXIST;
            if (uint32_t rc = a.PerformContainerCreate(name)) return rc;
            const uint32_t rc = a.PerformContainerOpen(name, container);
            // A container created but not opened is deleted again. The open's error is returned
            // and the delete's result is ignored.
            if (rc != SAR_OK) (void)a.PerformContainerDelete(name);
            return rc;
        });
    });
}

uint32_t DeleteContainer(void* app, const char* name) { return SKF_DeleteContainer(app, name); }

// SyncTokenObjectsHeld treats SAR_CONTAINER_NOT_EXISTS from here, like SAR_APPLICATION_NOT_EXISTS,
// as a container that is gone and forgets it.
uint32_t RefreshContainer(void* container) {
    return Guarded([&] {
        return skf::OnKey<CObjectContainerBase>(
            container, [](CObjectContainerBase& c) { return c.Refresh(); }, SAR_CONTAINER_NOT_EXISTS);
    });
}

uint32_t SyncFiles(void* app) {
    return Guarded([&] {
        return skf::OnKey<CApplicationBase>(app, [](CApplicationBase& a) -> uint32_t {
            unsigned size = 0;
            // Only the size query is made; the file list itself is never read here.
            return a.PerformFileEnum(nullptr, &size);
        });
    });
}

uint32_t OnApplicationKey(void* app, const std::function<uint32_t()>& op) {
    CObjectRef<CApplicationBase> application = CObjectRef<CApplicationBase>::FromHandle(skf::HandleValue(app));
    // An application handle that resolves to nothing gives SAR_OK without running `op`, so a sync
    // on such a handle does nothing.
    if (!application) return SAR_OK;
    CAppKeyLock key(application.get());
    // If the key lock cannot be taken, its result is returned and `op` never runs.
    if (key.result() != SAR_OK) return key.result();
    return op();
}

void* FindOpenContainer(void* app, const char* name) {
    // Plain lookup, with no Guarded and no key lock; null when no open container has that name.
    CObjectContainerBase* found = CObjectContainerBase::ContainerFindByName(skf::HandleValue(app), name);
    return found ? HandleOf(found) : nullptr;
}

bool IsContainer(void* handle) {
    return static_cast<bool>(CObjectRef<CObjectContainerBase>::FromHandle(skf::HandleValue(handle)));
}

bool FileClosedToUser(const CPkcsBase& object) {
    const auto* file = dynamic_cast<const CObjectFileBase*>(&object);
    // Only objects that are CObjectFileBase can be closed to the user; any other object gives
    // false.
    return file && !file->WritableBy(filerights::Account::User);
}

uint32_t DeleteObject(CPkcsBase& object, const std::function<void()>& letGoOfHandle) {
    // Both branches below run under this application lock; failing to take it returns before
    // anything is touched.
    CAppKeyLock key(ApplicationOf(&object));
    if (key.result() != SAR_OK) return key.result();
    // A member of a container is deleted by its container: the container's record stops naming
    // it before it goes from the key, so that a delete cut short leaves a key no record names,
    // never a record naming a slot that another object may take; a delete refused leaves the
    // record as it was.
    if (CObjectRef<CObjectContainerBase> container = CObjectContainerBase::HolderOf(&object)) {
        // The container's own lock guards the check and the delete, so the membership cannot
        // change between them.
        CObjectLockGuard locked(*container.get());
        uint32_t rc = locked.result();
        if (rc == SAR_OK) rc = container->CheckMember(&object);
        // A member already missing from its container, or a container already gone, counts as
        // deleted.
        if (rc == SAR_FILE_NOT_EXIST || rc == SAR_CONTAINER_NOT_EXISTS) return SAR_OK;
        if (rc == SAR_OK) rc = container->DeleteMember(&object);
        // A member delete that finds its file already gone also counts as success.
        return rc == SAR_FILE_NOT_EXIST ? SAR_OK : rc;
    }
    const uint32_t rc = object.Delete();
    // SAR_FILE_NOT_EXIST falls through, so an object already gone from the key still loses its
    // holder's reference.
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
    // Gone from the key: its holder lets go of it. Only a reference that a holder owns is
    // released.
    if (auto* con = dynamic_cast<CObjectContainerBase*>(&object)) {
        CApplicationBase* app = con->GetApp();
        // The caller's letGoOfHandle runs only when the container has no application or its
        // application held no reference to drop; in objectDestroy it makes the module forget its
        // own container handle.
        if (!app || !app->DropReference(con)) letGoOfHandle();
    } else if (auto* member = dynamic_cast<CBaseObjAppBase*>(&object)) {
        // Any other application object drops the application's reference, and the result is
        // ignored.
        if (CApplicationBase* app = member->GetApp()) (void)app->DropReference(member);
    }
    return SAR_OK;
}

uint32_t SaveOnKey(CPkcsBase& object, const std::function<uint32_t()>& save) {
    CAppKeyLock key(ApplicationOf(&object));
    if (key.result() != SAR_OK) return key.result();
    const uint32_t rc = save();
    // An object whose file is gone is forgotten by its application, and the code is returned so
    // attrSetValue can answer CKR_OBJECT_HANDLE_INVALID.
    if (rc == SAR_FILE_NOT_EXIST) {
        if (auto* member = dynamic_cast<CBaseObjAppBase*>(&object)) {
            if (CApplicationBase* app = member->GetApp()) app->ForgetObject(member);
        }
    }
    return rc;
}

uint32_t GenKeyPair(void* container, uint32_t keySpec, const CAttributeList& privateTemplate,
                    const CAttributeList& publicTemplate, void** privateKey, void** publicKey) {
    return Guarded([&] {
        return skf::OnKey<CObjectContainerBase>(container, [&](CObjectContainerBase& c) -> uint32_t {
            // The private template must name a key type. RSA is tried first, then the container's
            // own ECC key type, and any other type gives SAR_NOTSUPPORTYETERR.
            if (!privateTemplate.HasAttribute(CKA_KEY_TYPE)) return SAR_INVALIDPARAMERR;
            const CK_ULONG keyType = privateTemplate.GetUlongAttr(CKA_KEY_TYPE);
            if (keyType == CKK_RSA)
                return c.PerformGenKeyPairRSA(keySpec, &privateTemplate, &publicTemplate, privateKey, publicKey);
            if (keyType == c.GetECCKeyType())
                return c.PerformGenKeyPairECC(keySpec, &privateTemplate, &publicTemplate, privateKey, publicKey);
            return SAR_NOTSUPPORTYETERR;
        });
    });
}

uint32_t RSAImportPub(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** key) {
    return Guarded([&] {
        // Each import runs on the container through skf::OnKey, passing keySpec and the attribute
        // list through unchanged.
        return skf::OnKey<CObjectContainerBase>(
            container, [&](CObjectContainerBase& c) { return c.PerformRSAImportPub(keySpec, &tmpl, key); });
    });
}

uint32_t RSAImportPrv(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** key) {
    return Guarded([&] {
        return skf::OnKey<CObjectContainerBase>(
            container, [&](CObjectContainerBase& c) { return c.PerformRSAImportPrv(keySpec, &tmpl, key); });
    });
}

uint32_t ImportCert(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** cert) {
    return Guarded([&] {
        return skf::OnKey<CObjectContainerBase>(
            container, [&](CObjectContainerBase& c) { return c.PerformImportCert(keySpec, &tmpl, cert); });
    });
}

void* HandleOf(const CBaseObject* object) { return skf::HandleOf(object); }

CUKeyBase* DeviceObject(void* device) {
    if (!device) return nullptr;
    // Null for a null handle or one that resolves to no device.
    return CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device)).get();
}

void* DeviceOf(const CPkcsBase& object) {
    const CUKeyBase* device = object.GetUKey();
    // Null for an object without a device.
    return device ? skf::HandleOf(device) : nullptr;
}

uint32_t SSF33Block(void* device, bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out) {
    // The `encrypt` flag picks the manager's ECB encrypt or decrypt call.
    return encrypt ? CMgrDevice::SSF33_ECB_Encrypt(device, key, in, out)
                   : CMgrDevice::SSF33_ECB_Decrypt(device, key, in, out);
}

uint32_t RSAPrivateKeyDer(CPkcsBase& object, SecureBytes* der, bool* isKey) {
    auto* key = dynamic_cast<CObjectKeyPrvRSABase*>(&object);
    *isKey = key != nullptr;
    if (!key) return SAR_OK;
    BYTE* encoded = nullptr;
    ULONG length = 0;
    const ULONG rc = key->GetWrapData(&encoded, &length);
    if (rc != 0) return rc;
    der->assign(encoded, length);
    // The library's buffer is wiped before it is freed, so the encoding is left only in `der`.
    SecureWipe(encoded, length);
    std::free(encoded);
    return SAR_OK;
}

namespace {

// The key specification (0 exchange, 1 signing) under which the container holds the private key;
// false when it holds it under neither.
bool HeldAs(CObjectContainerBase& container, const CPkcsBase* key, ULONG* keySpec) {
    // Spec 0 is tried first, so a key held under both specs reports 0.
    for (ULONG spec : {0ul, 1ul}) {
        if (container.getContainerPrvKey(spec) == key) {
            *keySpec = spec;
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t RSAKeyOperation(uintptr_t key, bool privateKey, const uint8_t* in, uint32_t length, uint8_t* out,
                         uint32_t* outLength, KeyUse* use) {
    *use = KeyUse::kNoObject;
    CObjectRef<CPkcsBase> object = CObjectRef<CPkcsBase>::FromHandle(key);
    if (!object) return SAR_INVALIDHANDLEERR;
    auto* prv = dynamic_cast<CObjectKeyPrvRSABase*>(object.get());
    auto* pub = dynamic_cast<CObjectKeyPubRSABase*>(object.get());
    *use = KeyUse::kWrongKind;
    // A private operation needs a private RSA key and a public one needs a public key; otherwise
    // *use stays kWrongKind.
    if (privateKey ? !prv : !pub) return SAR_KEYINFOTYPEERR;
    bool reached = false;
    // Starts as the caller's buffer size and is written back whatever the result.
    ULONG resultLength = *outLength;
    // OnHeldKey reports through `reached` whether the step ran; *use becomes kRan if it did, and
    // kRefused if not.
    const uint32_t rc = skf::OnHeldKey(
        object.get(),
        [&](CObjectContainerBase* holder) -> uint32_t {
            ULONG spec = 0;
            if (holder && privateKey && HeldAs(*holder, object.get(), &spec)) {
                const uint32_t done = holder->PerformRSADecrypt(spec, in, length, out, &resultLength);
                // A container-held private key decrypts through its container, and a failure
                // passes through the container's FailedOnKey.
                return done == SAR_OK ? done : holder->FailedOnKey(done);
            }
            // Keys not held under a spec, and every public-key operation, use the key object's own
            // Decrypt or Encrypt.
            return privateKey ? prv->Decrypt(in, length, out, &resultLength)
                              : pub->Encrypt(in, length, out, &resultLength);
        },
        &reached);
    *use = reached ? KeyUse::kRan : KeyUse::kRefused;
    *outLength = resultLength;
    return rc;
}

}  // namespace p11skf
