#include "tokenh_lib/mass0/BehavorAppMass0.h"

#include <algorithm>
#include <cstring>

#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass0/FactoryApplicationMass0.h"
#include "tokenh_lib/mass0/PropertyMass0.h"
#include "util/ErrorCodes.h"

namespace {

// The object index of an application made before its index was the user's to write is writable
// by anyone, so the card cannot stop a change of its containers: the host asks for a verified
// PIN, as a Mass1 card does for its object index. Containers that live only in memory (the special name that slot
// paths open, those the labels imply) write nothing to the key and need none.
uint32_t NeedsLogin(const CApplicationMass0Base* app) {
    return app->GetDeviceRight() == 0 ? SAR_USER_NOT_LOGGED_IN : SAR_OK;
}

bool ImpliedByLabels(CApplicationMass0Base* app, const std::string& name) {
    const std::vector<std::string> implied = app->ImpliedContainerNames();
    return std::find(implied.begin(), implied.end(), name) != implied.end();
}

}  // namespace

uint32_t BehavorAppMass0::GetDeviceRight() const { return m_app ? m_app->GetDeviceRight() : 0; }

uint32_t BehavorAppMass0::ContainerCreate(const char* name) {
    if (!m_app || !name || !name[0]) return SAR_INVALIDPARAMERR;
    FactoryApplicationMass0Base* factory = m_app->GetObjectFactory();
    if (!factory) return SAR_INVALIDPARAMERR;
    // The containers as the key holds them now: another process may have made one of this name.
    if (uint32_t rc = m_app->SyncObjects()) return rc;
    {
        // Two containers of one name could not be told apart when opened.
        CObjectRef<CObjectContainerBase> existing(
            CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name));
        if (existing) return SAR_FILE_ALREADY_EXIST;
    }
    if (std::strcmp(name, mass0app::kVirtualContainerName) == 0) {
        CObjectContainerMass0* container = factory->CreateContainerVirtual();
        if (!container) return SAR_MEMORYERR;
        container->GetPropertyRecord()->index = PropertyMass0::kNoIndex;
        container->SetContainerName(name);
        m_app->HoldReference(container);
        return SAR_OK;
    }
    if (uint32_t rc = NeedsLogin(m_app)) return rc;
    unsigned index = 0, fileId = 0;
    if (uint32_t rc = m_app->GetEmptyIndex(&index, 1)) return rc;
    if (uint32_t rc = m_app->GetEmptyFileID(&fileId, 1)) return rc;
    CObjectContainerMass0* container = factory->CreateContainer();
    if (!container) return SAR_MEMORYERR;
    PropertyMass0* property = container->GetPropertyRecord();
    property->index = static_cast<uint8_t>(index);
    container->SetContainerName(name);
    m_app->HoldReference(container);
    std::memset(property->record, 0, PropertyMass0::kRecordSize);
    property->SetObjectType(mass0app::kTypeContainer);
    property->SetInUse(true);
    property->SetAttrFileId(static_cast<uint16_t>(fileId));
    const uint32_t rc = container->Save();
    if (rc != SAR_OK) {
        (void)container->Delete();
        m_app->DropReference(container);
    }
    return rc;
}

uint32_t BehavorAppMass0::ContainerDelete(const char* name) {
    if (!m_app || !name) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = m_app->SyncObjects()) return rc;
    CObjectRef<CObjectContainerBase> found(CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name));
    auto* container = dynamic_cast<CObjectContainerMass0*>(found.get());
    if (!container) return SAR_CONTAINER_NOT_EXISTS;
    const bool implied = container->IsVirtual() && ImpliedByLabels(m_app, container->ContainerName());
    if (!container->IsVirtual() || implied) {
        if (uint32_t rc = NeedsLogin(m_app)) return rc;
    }
    // The application's reference and the lookup's: anyone else still uses it.
    const int64_t count = container->AddRef();
    container->Release();
    if (count > 3 || !m_app->HoldsReference(container)) return SAR_CONTAINER_IN_USE;
    if (container->IsVirtual() && !implied) {
        // Only in memory: nothing on the key to delete.
        m_app->DropReference(container);
        return SAR_OK;
    }
    CObjectLockGuard lock(*container);
    if (lock.result()) return lock.result();
    container->Open();
    uint32_t rc = DeleteAtOnce(container);
    if (rc == kNotAtOnce) {
        // Its keys and certificates first (the container finds them by their labels), then its
        // record, each stopping the deletion when it fails: cut short, the deletion leaves the
        // container, with fewer members, to be deleted again.
        rc = DeleteMembers(container);
        if (rc == SAR_OK && !container->IsVirtual()) rc = container->Delete();
    }
    lock.unlock();
    if (rc != SAR_OK) return rc;
    if (container->IsVirtual()) {
        // A container that only labels make comes back while one of them stays.
        if (ImpliedByLabels(m_app, container->ContainerName())) return SAR_FAIL;
    }
    m_app->DropReference(container);
    return SAR_OK;
}

uint32_t BehavorAppMass0::DeleteAtOnce(CObjectContainerMass0* container) {
    CApduMass0Base* mass = m_app->GetApduMass0();
    if (!mass) return kNotAtOnce;
    std::vector<CPkcsBase*> objects;
    for (unsigned long spec : {0ul, 1ul}) {
        objects.push_back(container->getContainerCert(spec));
        objects.push_back(container->getContainerPrvKey(spec));
        objects.push_back(container->getContainerPubKey(spec));
    }
    objects.push_back(container->getContainerCert(0xFFFFFFFFul));
    if (!container->IsVirtual()) objects.push_back(container);
    objects.erase(std::remove(objects.begin(), objects.end(), nullptr), objects.end());
    std::vector<PropertyMass0*> records;
    std::vector<CPkcsBase*> owners;  // the object of each record
    for (CPkcsBase* object : objects) {
        auto* p = dynamic_cast<PropertyMass0*>(object->GetProperty());
        if (!p || !p->stored || p->index == PropertyMass0::kNoIndex) continue;
        // Each is still what this process knows (another caller may have deleted or replaced it).
        if (uint32_t rc = object->Verify()) return rc;
        records.push_back(p);
        owners.push_back(object);
    }
    if (records.empty()) return kNotAtOnce;
    std::vector<unsigned char> index;
    if (uint32_t rc = m_app->LoadObjIndex(index)) return rc;
    size_t first = index.size(), last = 0;
    for (const PropertyMass0* p : records) {
        const size_t at = static_cast<size_t>(p->index) * PropertyMass0::kRecordSize;
        if (at + PropertyMass0::kRecordSize > index.size()) return kNotAtOnce;
        std::fill_n(index.begin() + static_cast<long>(at), PropertyMass0::kRecordSize, 0xFF);
        first = std::min(first, at);
        last = std::max(last, at + PropertyMass0::kRecordSize);
    }
    // One block write of the card clears them all; a card whose blocks are shorter than the span
    // (the write is refused before anything is sent) deletes them one by one.
    const size_t span = last - first;
    const auto writeSpan = [&] {
        if (uint32_t rc = m_app->SelectObjIndex()) return rc;
        return mass->BinaryWriteBlock(static_cast<unsigned>(first), index.data() + first, static_cast<unsigned>(span),
                                      NORMAL);
    };
    if (uint32_t rc = writeSpan()) return rc == SAR_INVALIDPARAMERR && span > 0xFF ? kNotAtOnce : rc;
    // No record names the container or its members any more: their files go, the container's
    // last. A file the card will not delete stops it: the records of what is still whole (the
    // container, the member whose file stayed, the members not reached) are written back by one
    // block write again, and the refusal answered; the members deleted stay deleted.
    const auto gone = [](uint32_t rc) { return rc == SAR_OK || rc == SAR_FILE_NOT_EXIST; };
    size_t done = 0;
    uint32_t refused = SAR_OK;
    for (; done < records.size(); ++done) {
        PropertyMass0* p = records[done];
        uint32_t rc = mass->DeleteEF(p->AttrFileId());
        if (!gone(rc)) {
            refused = rc;
            break;
        }
        if (p->ValueFileId()) {
            rc = mass->DeleteEF(p->ValueFileId());
            if (!gone(rc)) {
                // The value stays: the attributes are written again, and the object named again
                // when they are.
                CPkcsStorage* storage = owners[done]->GetStorage();
                refused = rc;
                if (storage && storage->saveAttr && storage->saveAttr->SaveAttr() == SAR_OK) break;
                p->stored = false;
                ++done;
                break;
            }
        }
        p->stored = false;
    }
    if (refused != SAR_OK) {
        // A key whose other half went stays unnamed with it: a pair goes as one.
        const auto partnerGone = [&](size_t i) {
            for (unsigned long spec : {0ul, 1ul}) {
                CPkcsBase* prv = container->getContainerPrvKey(spec);
                CPkcsBase* pub = container->getContainerPubKey(spec);
                CPkcsBase* partner = owners[i] == prv ? pub : owners[i] == pub ? prv : nullptr;
                if (partner && std::find(owners.begin(), owners.begin() + static_cast<long>(done), partner) !=
                                   owners.begin() + static_cast<long>(done))
                    return true;
            }
            return false;
        };
        for (size_t i = done; i < records.size(); ++i) {
            if (partnerGone(i)) {
                records[i]->stored = false;
                container->DetachMember(owners[i]);
                continue;
            }
            const size_t at = static_cast<size_t>(records[i]->index) * PropertyMass0::kRecordSize;
            std::copy_n(records[i]->record, PropertyMass0::kRecordSize, index.begin() + static_cast<long>(at));
        }
        (void)writeSpan();
    }
    for (size_t i = 0; i < done; ++i)
        if (owners[i] != container) container->DetachMember(owners[i]);
    return refused;
}

uint32_t BehavorAppMass0::DeleteMembers(CObjectContainerMass0* container) {
    // Certificates, then each key specification's private key and public key: the first failure
    // stops the deletion, and the members not yet deleted stay the container's.
    for (unsigned long spec : {0xFFFFFFFFul, 0ul, 1ul}) {
        for (CPkcsBase* member :
             {container->getContainerCert(spec), spec > 1 ? nullptr : container->getContainerPrvKey(spec),
              spec > 1 ? nullptr : container->getContainerPubKey(spec)}) {
            if (!member) continue;
            if (uint32_t rc = member->Delete()) return rc;
            container->DetachMember(member);
        }
    }
    return SAR_OK;
}

uint32_t BehavorAppMass0::ContainerEnum(char* names, unsigned* size) {
    if (!m_app) return SAR_INVALIDPARAMERR;
    return m_app->ContainerEnum(names, size);
}

uint32_t BehavorAppMass0::ContainerOpen(const char* name, void** handle) {
    if (!m_app || !name || !handle) return SAR_INVALIDPARAMERR;
    {
        // A stored container this process holds already is opened once the key is seen to hold
        // it still (its index record and its attribute EF, which carries its identity), without
        // reading the whole index. Its members are checked when an operation uses them.
        CObjectRef<CObjectContainerBase> known(
            CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name));
        auto* container = dynamic_cast<CObjectContainerMass0*>(known.get());
        if (container && !container->IsVirtual() && container->Verify() == SAR_OK) {
            if (uint32_t rc = container->Open()) return rc;
            container->AddRef();  // the caller's, released by its close
            *handle = reinterpret_cast<void*>(container->GetSafeHandle());
            return SAR_OK;
        }
    }
    if (uint32_t rc = m_app->SyncObjects()) return rc;
    m_app->ContainerAdjust();
    CObjectRef<CObjectContainerBase> found(CObjectContainerBase::ContainerFindByNameRef(m_app->GetSafeHandle(), name));
    if (!found) return SAR_CONTAINER_NOT_EXISTS;
    if (uint32_t rc = found->Open()) return rc;
    found->AddRef();  // the caller's, released by its close
    *handle = reinterpret_cast<void*>(found->GetSafeHandle());
    return SAR_OK;
}
