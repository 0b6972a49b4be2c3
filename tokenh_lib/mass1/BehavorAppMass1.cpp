#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tokenh_lib/app/NameList.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/mass1/BehavorAppMass1.h"
#include "tokenh_lib/mass1/ContainerMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "util/ErrorCodes.h"

namespace {

constexpr uint32_t kContainerExists = 0x0A000033;

// Temporary objects live only inside one operation and never get a reference, so that no walk
// of the registry can take them; they are deleted directly. `stored`: the slot holds the object
// on the key (a free slot for one being created).
template <class T>
std::unique_ptr<T> ForSlot(T* object, size_t slot, bool stored = true) {
    std::unique_ptr<T> owned(object);
    owned->GetPropertyRecord()->slot = static_cast<uint8_t>(slot);
    owned->GetPropertyRecord()->stored = stored;
    return owned;
}

// The stored name of the container in `slot` (attributes loaded through a helper); false when
// they cannot be loaded.
// The longest container name a lookup compares.
constexpr size_t kNameMax = 259;

bool StoredName(CApplicationMass1* app, size_t slot, std::string& name, uint32_t* loadResult = nullptr) {
    std::unique_ptr<CObjectHelpMass1> help = ForSlot(FactoryApplicationMass1(app).CreateHelp(), slot);
    const uint32_t rc = help->Load();
    if (loadResult) *loadResult = rc;
    if (rc != SAR_OK) return false;
    std::vector<unsigned char> value;
    if (!help->GetAttrList()->GetValue(CKA_CONTAINER_NAME, value)) {
        name.clear();
        return true;
    }
    // At most 259 bytes of the attribute count as the name.
    if (value.size() > kNameMax) value.resize(kNameMax);
    name = FieldText(value.data(), value.size());
    return true;
}

// The members of an opened container deleted before its record: certificates, then each key
// specification's key pair. Each goes through the container, whose record stops naming it (a
// pair: both halves at once) first and names it again when the member's delete is refused: the
// first refusal stops the deletion with the container listed and every member not yet deleted
// whole, and the deletion tried again finishes it; a key pulled out leaves the container with
// its pairs whole or gone. A member the record names that did not load at the opening is loaded
// first; one that cannot be read stops the deletion (its files would be left behind, named by
// nothing).
uint32_t DeleteMembers(CObjectContainerMass1& container) {
    using Member = CObjectContainerMass1::Member;
    for (unsigned long spec : {0ul, 1ul}) {
        if (uint32_t rc = container.LoadReplacedMembers(spec, {Member::Certificate, Member::Private, Member::Public}))
            return rc;
    }
    if (uint32_t rc = container.LoadReplacedMembers(0xFFFFFFFFul, {Member::Certificate})) return rc;
    for (unsigned long spec : {0xFFFFFFFFul, 0ul, 1ul}) {
        while (CPkcsBase* certificate = container.GetMember(Member::Certificate, spec)) {
            const uint32_t rc = container.DeleteMember(certificate);
            if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
            if (container.GetMember(Member::Certificate, spec) == certificate) break;
        }
    }
    for (unsigned long spec : {0ul, 1ul}) {
        // An RSA and an ECC pair of one key specification are both deleted, each as one.
        for (;;) {
            CPkcsBase* privateKey = container.GetMember(Member::Private, spec);
            CPkcsBase* publicKey = container.GetMember(Member::Public, spec);
            std::vector<CPkcsBase*> pair;
            for (CPkcsBase* key : {privateKey, publicKey})
                if (key) pair.push_back(key);
            if (pair.empty()) break;
            const uint32_t rc = container.DeleteTogether(pair);
            if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
            if (container.GetMember(Member::Private, spec) == privateKey &&
                container.GetMember(Member::Public, spec) == publicKey)
                break;
        }
    }
    return SAR_OK;
}

}  // namespace

uint32_t BehavorAppMass1::GetDeviceRight() const {
    CUKeyBase* device = m_app ? m_app->GetUKey() : nullptr;
    if (!device) return 0xEF;
    if (uint32_t rc = m_app->EnterDirectory()) return rc;
    const ULONG right = CApduMgrMass1::GetDeviceRight(device);
    // A read that failed is the key's failure, not a state.
    if (!CApduMgrMass1::IsDeviceRight(right)) return right;
    switch (right) {
    case 0x22: return 2;
    case 0x33: return 1;
    default: return 0;
    }
}

uint32_t BehavorAppMass1::CheckContainerStatus(const char* name) {
    if (!m_app || !name) return SAR_CONTAINER_NOT_EXISTS;
    std::vector<unsigned char> slots;
    if (uint32_t rc = m_app->GetIndexArray(slots, mass1app::kObjectIndex)) return rc;
    for (size_t s = 0; s < slots.size() && s < kMass1IndexSlots; ++s) {
        if (slots[s] != mass1app::kContainerType) continue;
        std::string stored;
        uint32_t load = SAR_OK;
        if (StoredName(m_app, s, stored, &load)) {
            if (EqualsIgnoreCaseAscii(stored, name)) return SAR_OK;
        } else if (IsTransferFailure(load)) {
            return load;  // the record could not be read: it may be the one asked for
        }
    }
    return SAR_CONTAINER_NOT_EXISTS;
}

uint32_t BehavorAppMass1::ContainerCreateInstance(const char* name, CObjectContainerMass1** container) {
    if (!name || !container || !m_app) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> slots;
    if (uint32_t rc = m_app->GetIndexArray(slots, mass1app::kObjectIndex)) return rc;
    for (size_t s = 0; s < slots.size() && s < kMass1IndexSlots; ++s) {
        if (slots[s] != mass1app::kContainerType) continue;
        std::string stored;
        uint32_t load = SAR_OK;
        if (!StoredName(m_app, s, stored, &load)) {
            // The record could not be read: it may be the one asked for.
            if (IsTransferFailure(load)) return load;
            continue;
        }
        if (!EqualsIgnoreCaseAscii(stored, name)) continue;
        CObjectContainerMass1* made = FactoryApplicationMass1(m_app).CreateContainer();
        made->GetPropertyRecord()->slot = static_cast<uint8_t>(s);
        made->GetPropertyRecord()->stored = true;
        *container = made;
        return SAR_OK;
    }
    return SAR_CONTAINER_NOT_EXISTS;
}

uint32_t BehavorAppMass1::ContainerCreate(const char* name) {
    if (!m_app || !name || !name[0]) return SAR_INVALIDPARAMERR;
    // A longer name would be stored, but never found again by it.
    if (std::strlen(name) > kNameMax) return SAR_NAMELENERR;
    const uint32_t status = CheckContainerStatus(name);
    if (status == SAR_OK) return kContainerExists;
    if (status != SAR_CONTAINER_NOT_EXISTS) return status;
    // A slot whose files someone else holds is passed over (the save tells the application).
    uint32_t rc = ERR_SLOT_TAKEN;
    for (unsigned tries = 0; rc == ERR_SLOT_TAKEN && tries < kMass1IndexSlots; ++tries) {
        unsigned char slot = 0;
        if ((rc = m_app->GetEmptyObjIndex(&slot, 1, mass1app::kObjectIndex))) return rc;
        std::unique_ptr<CObjectContainerMass1> container =
            ForSlot(FactoryApplicationMass1(m_app).CreateContainer(), slot, false);
        container->SetContainerName(name);
        rc = container->Save();
        if (rc != SAR_OK && rc != ERR_SLOT_TAKEN) (void)container->Delete();
    }
    return rc == ERR_SLOT_TAKEN ? SAR_NO_ROOM : rc;
}

uint32_t BehavorAppMass1::ContainerDelete(const char* name) {
    if (!m_app || !name) return SAR_INVALIDPARAMERR;
    {
        // Its stored data must not go from under a caller that holds it open.
        CObjectRef<CObjectContainerBase> open(
            CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name));
        if (open) return SAR_CONTAINER_IN_USE;
    }
    std::vector<unsigned char> slots;
    if (uint32_t rc = m_app->GetIndexArray(slots, mass1app::kObjectIndex)) return rc;
    for (size_t s = 0; s < slots.size() && s < kMass1IndexSlots; ++s) {
        if (slots[s] != mass1app::kContainerType) continue;
        std::unique_ptr<CObjectContainerMass1> container = ForSlot(FactoryApplicationMass1(m_app).CreateContainer(), s);
        const uint32_t load = container->Load();
        if (IsTransferFailure(load)) return load;
        if (load != SAR_OK || !EqualsIgnoreCaseAscii(container->ContainerName(), name)) continue;
        // Its keys and certificates first, then its record: a failure leaves the container
        // listed and usable, with fewer members at most.
        if (uint32_t rc = container->Open()) return rc;
        if (uint32_t rc = DeleteMembers(*container)) return rc;
        return container->Delete();
    }
    return SAR_CONTAINER_NOT_EXISTS;
}

uint32_t BehavorAppMass1::ContainerEnum(char* names, unsigned* size) {
    if (!m_app || !size) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> slots;
    if (uint32_t rc = m_app->GetIndexArray(slots, mass1app::kObjectIndex)) return rc;
    std::vector<std::string> list;
    for (size_t s = 0; s < slots.size() && s < kMass1IndexSlots; ++s) {
        if (slots[s] != mass1app::kContainerType) continue;
        // A slot whose record cannot be read is passed over (it is no container of the
        // library's); a key that cannot be asked fails the listing.
        std::string stored;
        uint32_t load = SAR_OK;
        if (StoredName(m_app, s, stored, &load))
            list.push_back(stored);
        else if (IsTransferFailure(load))
            return load;
    }
    return CopyNameList(list, names, size);
}

uint32_t BehavorAppMass1::ContainerOpen(const char* name, void** handle) {
    if (!m_app || !name || !handle) return SAR_INVALIDPARAMERR;
    if (CObjectContainerBase* open = CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name)) {
        // Only while the key still holds it: one another caller deleted is gone (and one made
        // again under its name is another container, looked up on the key below).
        uint32_t rc;
        {
            CObjectLockGuard lock(*open);
            rc = lock.result() == SAR_OK ? open->Refresh() : lock.result();
        }
        if (rc == SAR_OK) {
            // The lookup's reference becomes the caller's.
            *handle = reinterpret_cast<void*>(open->GetSafeHandle());
            return SAR_OK;
        }
        open->Release();
        if (rc != SAR_CONTAINER_NOT_EXISTS) return rc;
    }
    CObjectContainerMass1* container = nullptr;
    if (uint32_t rc = ContainerCreateInstance(name, &container)) return rc;
    container->AddRef();  // the caller's; the application holds none
    uint32_t rc = container->Load();
    if (rc == SAR_OK) rc = container->Open();
    if (rc != SAR_OK) {
        container->Release();
        return rc;
    }
    *handle = reinterpret_cast<void*>(container->GetSafeHandle());
    return SAR_OK;
}
