/*
 * Implements the application of a token that is one PFX file. It finds the file from the device
 * name and checks a PIN by reading the whole file. A verified PIN is kept under a mutex for
 * containers opened later. The PIN behaviour checks the file first, then notifies the containers
 * registered as observers, and keeps the PIN only when that notification succeeds. The factory
 * makes containers with their attribute list, behaviours and observer registration. A container
 * opens under any name, with one reference held by the application and one by the caller.
 */
#include "tokenh_lib/mass3/ApplicationMass3.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "cryptapilib/pkcs12/P12TokenReader.h"
#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/container/BehavorConExchangeMass0.h"
#include "tokenh_lib/mass3/ContainerMass3.h"
#include "tokenh_lib/mass3/ContainerMass3Behaviours.h"
#include "tokenh_lib/mass3/UKeyMass3.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "util/ErrorCodes.h"

namespace {

// Length of the prefix that is removed from a device name that does not itself name a readable
// file.
constexpr size_t kNamePrefix = 4;

}  // namespace

CApplicationMass3::CApplicationMass3() { SetObjectName("ApplicationMass3"); }

CApplicationMass3::~CApplicationMass3() = default;

std::string CApplicationMass3::GetFolder() const {
    auto* device = dynamic_cast<CUKeyMass3*>(m_device);
    // Without a CUKeyMass3 device the folder part is empty, so the result is only the application
    // name followed by a backslash.
    return (device ? device->GetFolder() : std::string()) + m_name + "\\";
}

std::string CApplicationMass3::GetFilePath() const {
    const std::string name = m_device ? m_device->getDevName() : std::string();
    // The name is used as it stands when it is a readable path, or when it has at most 4
    // characters so nothing would be left after the prefix; otherwise the first 4 characters are
    // dropped, so "ABCD/tmp/t.pfx" becomes "/tmp/t.pfx".
    if (::access(name.c_str(), R_OK) == 0 || name.size() <= kNamePrefix) return name;
    return name.substr(kNamePrefix);
}

uint32_t CApplicationMass3::CheckPin(const char* pin) const {
    if (!pin) return SAR_INVALIDPARAMERR;
    // The content is read, not only the MAC: a file that the token cannot serve logs no one in.
    P12TokenContent content;
    // The content that was read is discarded; only the result code matters, so a wrong PIN, an
    // unreadable file and an oversized key all fail here.
    return CObjectContainerMass3::ReadToken(GetFilePath(), pin, content);
}

void CApplicationMass3::KeepPin(const char* pin) {
    std::lock_guard<std::mutex> guard(m_pinMutex);
    // Stores the PIN's bytes without its terminating NUL; a null pin leaves the kept PIN empty.
    m_pin.assign(reinterpret_cast<const uint8_t*>(pin), pin ? std::strlen(pin) : 0);
}

void CApplicationMass3::ForgetPin() {
    std::lock_guard<std::mutex> guard(m_pinMutex);
    m_pin.clear();
}

bool CApplicationMass3::HasPin() const {
    std::lock_guard<std::mutex> guard(m_pinMutex);
    return !m_pin.empty();
}

SecureBytes CApplicationMass3::KeptPin() const {
    std::lock_guard<std::mutex> guard(m_pinMutex);
    // Returns a copy, so the caller can use it after the lock is released.
    return m_pin;
}

CObjectContainerMass3* FactoryApplicationMass3::CreateContainer() {
    // Without an application, the container gets no device and is not registered with any observer
    // list.
    auto* container = new CObjectContainerMass3(m_app, m_app ? m_app->GetUKey() : nullptr);
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    SetAttributeContainer(list);
    container->SetAttributeList(list);
    container->SetContentFilter(new CAttributeCopyToContent());
    container->SetBehavorCon(new BehavorConMass3(container));
    container->SetBehavorImportKeyPair(new BehavorConImportKeyPairMass3());
    // Session keys and key agreement run on the host objects of the token, as on Mass0.
    container->SetBehavorImportSessionKey(new BehavorConImportSessionKeyMass0(container));
    container->SetBehavorGenerateDataWithECC(new BehavorConGenerateDataWithECCMass0(container));
    if (m_app) {
        // Registration makes the container receive later VerifyPIN and ClearSecureState
        // notifications; its destructor removes it again.
        m_app->AddNodifyVerifyPIN(container);
        m_app->AddNodifyClearSecureState(container);
    }
    return container;
}

// --- PINs ---

uint32_t BehavorAppPINMass3::VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) {
    if (type != 1) return SAR_NOTSUPPORTYETERR;
    // The file is checked before any container is told, so a wrong PIN reaches no observer and the
    // failing code is returned unchanged.
    if (uint32_t rc = m_app->CheckPin(PIN)) return rc;
    const uint32_t rc = m_app->InvokeNotifyVerifyPIN(type, PIN, retryCount);
    // The PIN is kept only after the observers succeed, so a container opened later is filled only
    // with a PIN that worked.
    if (rc == SAR_OK) m_app->KeepPin(PIN);
    return rc;
}

uint32_t BehavorAppPINMass3::ClearSecureState() {
    // The PIN is forgotten before the observers are told, so a container opened afterwards is not
    // refilled.
    m_app->ForgetPin();
    return m_app->InvokeNotifyClearSecureState();
}

// --- the container ---

uint32_t BehavorAppMass3::ContainerEnum(char* names, unsigned* size) { return CopyNameList({"Default"}, names, size); }

uint32_t BehavorAppMass3::ContainerOpen(const char* name, void** handle) {
    if (!name || !handle) return SAR_INVALIDPARAMERR;
    // Any name is accepted; a container already open under that name is handed out instead of
    // making a second one.
    if (CObjectContainerBase* open = CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name)) {
        // The lookup's reference becomes the caller's.
        *handle = reinterpret_cast<void*>(open->GetSafeHandle());
        return SAR_OK;
    }
    CObjectContainerMass3* container = FactoryApplicationMass3(m_app).CreateContainer();
    container->SetContainerName(name);
    // The application's reference is taken before Open, so dropping it on failure releases the new
    // container.
    m_app->HoldReference(container);
    if (uint32_t rc = container->Open()) {
        m_app->DropReference(container);
        return rc;
    }
    container->AddRef();  // the caller's
    *handle = reinterpret_cast<void*>(container->GetSafeHandle());
    return SAR_OK;
}
