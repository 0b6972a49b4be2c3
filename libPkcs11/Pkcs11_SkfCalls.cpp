#include "libPkcs11/Pkcs11_SkfCalls.h"

#include <algorithm>
#include <cstring>

#include "include/skf.h"
#include "linux/CallerReferences.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"

using skf::Guarded;
using skf::HandleOf;

namespace p11skf {

namespace {

// Splits a name list (names ended by NUL, the list by an empty name) of `size` bytes.
std::vector<std::string> SplitNames(const std::vector<char>& list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size() && list[at] != '\0') {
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
    if (uint32_t rc = list(nullptr, &size)) return rc;
    if (size == 0) return SAR_OK;
    std::vector<char> buffer(size, '\0');
    if (uint32_t rc = list(buffer.data(), &size)) return rc;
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
    return dev ? dev->LockWithin(waitSeconds) : SAR_INVALIDHANDLEERR;
}

void UnlockDev(void* device) {
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
    if (dev) (void)dev->unlock();
}

uint32_t KeyAnswers(void* device) {
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
    return dev ? dev->NodeAnswers() : SAR_DEVICE_REMOVED;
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

uint32_t CreateApplication(void* device, const char* name, const char* adminPin, uint32_t adminRetries,
                           const char* userPin, uint32_t userRetries, uint32_t createFileRights, void** app) {
    if (!app) return SAR_INVALIDPARAMERR;
    uint32_t rc = Guarded([&] {
        return CMgrDevice::CreateApp(device, name, adminPin, adminRetries, userPin, userRetries, createFileRights);
    });
    if (rc != SAR_OK) return rc;
    return OpenApplication(device, name, app);
}

uint32_t VerifyPIN(void* app, uint32_t type, const char* pin, uint32_t* retries) {
    const CCallerScope module(HandleCaller::Pkcs11Module);
    ULONG left = 0;
    const uint32_t rc = SKF_VerifyPIN(app, type, pin, &left);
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
            if (CObjectContainerBase::ContainerFindByName(a.GetSafeHandle(), name)) return SAR_FILE_ALREADY_EXIST;
            if (uint32_t rc = a.PerformContainerCreate(name)) return rc;
            const uint32_t rc = a.PerformContainerOpen(name, container);
            if (rc != SAR_OK) (void)a.PerformContainerDelete(name);
            return rc;
        });
    });
}

uint32_t DeleteContainer(void* app, const char* name) { return SKF_DeleteContainer(app, name); }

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
            return a.PerformFileEnum(nullptr, &size);
        });
    });
}

uint32_t GenKeyPair(void* container, uint32_t keySpec, const CAttributeList& privateTemplate,
                    const CAttributeList& publicTemplate, void** privateKey, void** publicKey) {
    return Guarded([&] {
        return skf::OnKey<CObjectContainerBase>(container, [&](CObjectContainerBase& c) -> uint32_t {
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

}  // namespace p11skf
