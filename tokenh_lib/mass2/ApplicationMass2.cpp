#include "tokenh_lib/mass2/ApplicationMass2.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/mass2/ContainerMass2.h"
#include "tokenh_lib/mass2/ContainerMass2Behaviours.h"
#include "tokenh_lib/mass2/Mass2KeyIds.h"
#include "tokenh_lib/mass2/Mass2StagedWrite.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "util/ErrorCodes.h"

namespace {

constexpr uint32_t kNameLength = 0x0A000032;

}  // namespace

CApplicationMass2::CApplicationMass2() { SetObjectName("ApplicationMass2"); }

CApplicationMass2::~CApplicationMass2() = default;

CUKeyBase* CApplicationMass2::GetUKey() const { return m_device; }

CApduMgrMass2 CApplicationMass2::Commands() const {
    CApduMgrMass2 mgr;
    mgr.m_device = m_device;
    return mgr;
}

uint32_t CApplicationMass2::LoadAppInfo() {
    if (!m_device || m_name.empty()) return SAR_INVALIDPARAMERR;
    const uint32_t rc = Commands().OpenApplication(m_name.c_str(), &m_status);
    m_justOpened = rc == SAR_OK;
    return rc;
}

uint32_t CApplicationMass2::OnOpen() {
    if (m_justOpened) {
        m_justOpened = false;
        return SAR_OK;
    }
    if (!m_device || m_name.empty()) return SAR_INVALIDPARAMERR;
    return Commands().OpenApplication(m_name.c_str(), &m_status);
}

CObjectContainerMass2* FactoryApplicationMass2::CreateContainer() {
    auto* container = new CObjectContainerMass2(m_app, m_app ? m_app->GetUKey() : nullptr);
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    SetAttributeContainer(list);
    container->SetAttributeList(list);
    container->SetContentFilter(new CAttributeCopyToContent());
    container->SetBehavorCon(new BehavorConMass2(container));
    container->SetBehavorImportKeyPair(new BehavorConImportKeyPairMass2(container));
    container->SetBehavorImportSessionKey(new BehavorConImportSessionKeyMass2(container));
    container->SetBehavorGenerateDataWithECC(new BehavorConGenerateDataWithECCMass2(container));
    return container;
}

// --- PINs ---

uint32_t BehavorAppPINMass2::ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) {
    return m_app->Commands().ChangePin(m_app->AppId(), static_cast<unsigned char>(type), oldPIN, newPIN, retryCount);
}

uint32_t BehavorAppPINMass2::ClearSecureState() { return m_app->Commands().ClearSecureState(m_app->AppId()); }

uint32_t BehavorAppPINMass2::GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount,
                                        char* defaultPin) {
    unsigned char maximum = 0, remaining = 0, isDefault = 0;
    const uint32_t rc = m_app->Commands().GetPinInfo(m_app->AppId(), static_cast<unsigned char>(type), &maximum,
                                                     &remaining, &isDefault);
    if (rc != SAR_OK) return rc;
    if (maxRetryCount) *maxRetryCount = maximum;
    if (remainRetryCount) *remainRetryCount = remaining;
    if (defaultPin) *defaultPin = static_cast<char>(isDefault);
    return SAR_OK;
}

uint32_t BehavorAppPINMass2::UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) {
    return m_app->Commands().UnblockPin(m_app->AppId(), adminPIN, newUserPIN, retryCount);
}

uint32_t BehavorAppPINMass2::VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) {
    return m_app->Commands().VerifyPin(m_app->AppId(), static_cast<unsigned char>(type), PIN, retryCount);
}

// --- files ---

namespace {

// The largest names list a card answers: its answer length travels in 16 bits.
constexpr unsigned kLongestList = 0x10000;

}  // namespace

unsigned BehavorAppFileMass2::Largest() const {
    return m_app->GetUKeyMass2() ? m_app->GetUKeyMass2()->GetCosDevInfo().maxDataLength : 0;
}

uint32_t BehavorAppFileMass2::FileEnum(char* names, unsigned* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    std::vector<char> all(kLongestList);
    unsigned n = kLongestList;
    if (uint32_t rc = m_app->Commands().EnumFile(m_app->AppId(), all.data(), &n)) return rc;
    // The stages of writes and the records of CKA_ID values are no files of the application's.
    std::vector<std::string> list;
    for (size_t at = 0; at < n && all[at] != '\0';) {
        const auto end = std::find(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(n), '\0');
        std::string name(all.begin() + static_cast<long>(at), end);
        if (!CMass2StagedWrite::IsStageName(name) && !CMass2KeyIds::IsRecordName(name)) list.push_back(std::move(name));
        at = static_cast<size_t>(end - all.begin()) + 1;
    }
    return CopyNameList(list, names, size);
}

uint32_t BehavorAppFileMass2::FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n == 0 || n >= 33) return kNameLength;
    // The names of the stages of writes and of the CKA_ID records are kept for them: such a file
    // would never be listed.
    if (CMass2StagedWrite::IsStageName(name) || CMass2KeyIds::IsRecordName(name)) return SAR_INVALIDPARAMERR;
    Struct_FILEATTRIBUTE attribute;
    std::memset(&attribute, 0, sizeof(attribute));
    std::memcpy(attribute.FileName, name, n);
    attribute.FileSize = size;
    attribute.ReadRights = readRights;
    attribute.WriteRights = writeRights;
    return m_app->Commands().CreateFile(m_app->AppId(), &attribute);
}

uint32_t BehavorAppFileMass2::FileDelete(const char* name) {
    if (name && std::strlen(name) >= 33) return kNameLength;
    CApduMgrMass2 mgr = m_app->Commands();
    // A write cut short is finished first: a delete cut short then leaves the file whole.
    if (name && *name) {
        if (uint32_t rc = CMass2StagedWrite(mgr, m_app->AppId(), name, Largest()).Clear()) return rc;
    }
    return mgr.DeleteFile(m_app->AppId(), name);
}

uint32_t BehavorAppFileMass2::FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) {
    return m_app->Commands().GetFileInfo(m_app->AppId(), name, info);
}

uint32_t BehavorAppFileMass2::FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out,
                                       unsigned* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> bytes;
    CApduMgrMass2 mgr = m_app->Commands();
    if (uint32_t rc = mgr.ReadFile(m_app->AppId(), offset, size, name, bytes)) return rc;
    // The bytes of a write that stands and is not yet all in the file.
    if (uint32_t rc = CMass2StagedWrite(mgr, m_app->AppId(), name, Largest()).Overlay(offset, bytes)) return rc;
    const unsigned count = static_cast<unsigned>(bytes.size());
    if (!out) {
        *outLen = count;
        return SAR_OK;
    }
    if (*outLen < count) {
        *outLen = count;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (count) std::memcpy(out, bytes.data(), count);
    *outLen = count;
    return SAR_OK;
}

uint32_t BehavorAppFileMass2::FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) {
    if (!data) return SAR_INVALIDPARAMERR;
    CApduMgrMass2 mgr = m_app->Commands();
    // A write the file cannot hold would fail only in a later piece, after the earlier ones
    // went: the file's size is asked first and such data are refused whole.
    Struct_FILEATTRIBUTE info;
    if (uint32_t rc = mgr.GetFileInfo(m_app->AppId(), name, &info)) return rc;
    if (static_cast<uint64_t>(offset) + len > info.FileSize) return SAR_INDATALENERR;
    return CMass2StagedWrite(mgr, m_app->AppId(), name, Largest()).Write(info, offset, data, len);
}

// --- containers ---

uint32_t BehavorAppMass2::ContainerCreate(const char* name) {
    uint16_t id = 0;
    const uint32_t rc = m_app->Commands().CreateContainer(m_app->AppId(), name, &id);
    // The card answers a name it holds already with its own status word.
    return rc == kMass2SwExists ? SAR_FILE_ALREADY_EXIST : rc;
}

uint32_t BehavorAppMass2::ContainerDelete(const char* name) {
    {
        CObjectRef<CObjectContainerBase> open(
            CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name));
        if (open) return SAR_CONTAINER_IN_USE;
    }
    CApduMgrMass2 mgr = m_app->Commands();
    if (uint32_t rc = mgr.DeleteContainer(m_app->AppId(), name)) return rc;
    // The container's CKA_ID record goes with it. One left by a cut here binds its identifiers to
    // keys and certificates no container made again under the name holds.
    auto* device = m_app->GetUKeyMass2();
    (void)CMass2KeyIds(mgr, m_app->AppId(), name ? name : "", device ? device->GetCosDevInfo().maxDataLength : 0)
        .Clear();
    return SAR_OK;
}

uint32_t BehavorAppMass2::ContainerEnum(char* names, unsigned* size) {
    return m_app->Commands().EnumContainer(m_app->AppId(), names, size);
}

uint32_t BehavorAppMass2::ContainerOpen(const char* name, void** handle) {
    if (!name || !handle) return SAR_INVALIDPARAMERR;
    if (CObjectContainerBase* open = CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name)) {
        // Only while the card's container of the name is still the one the object stands for:
        // one that another caller deleted, or made again, is marked gone and opened afresh.
        auto* mass2 = dynamic_cast<CObjectContainerMass2*>(open);
        const uint32_t rc = mass2 ? mass2->CheckOnCard() : SAR_OK;
        if (rc == SAR_OK) {
            // The lookup's reference becomes the caller's.
            *handle = reinterpret_cast<void*>(open->GetSafeHandle());
            return SAR_OK;
        }
        open->Release();
        if (rc != SAR_CONTAINER_NOT_EXISTS) return rc;
    }
    uint16_t id = 0;
    if (uint32_t rc = m_app->Commands().OpenContainer(m_app->AppId(), name, &id)) return rc;
    CObjectContainerMass2* container = FactoryApplicationMass2(m_app).CreateContainer();
    container->SetContainerId(id);
    container->SetContainerName(name);
    container->AddRef();  // the caller's; the application holds none
    if (uint32_t rc = container->Open()) {
        container->Release();
        return rc;
    }
    *handle = reinterpret_cast<void*>(container->GetSafeHandle());
    return SAR_OK;
}
