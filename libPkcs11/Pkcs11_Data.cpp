/*
 * Implements session objects and the per-session list that owns them. CreateData builds an object
 * with an attribute list, a storage record whose delete step removes it from its session's list,
 * and a session-key factory, then hands one reference to that list. Every list access holds
 * m_lock, and destroying the list releases each reference it holds.
 */
#include "libPkcs11/Pkcs11_Data.h"

#include <algorithm>

#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_SkfObjects.h"
#include "libPkcs11/Pkcs11_Slot.h"

CPkcsData::CPkcsData(CPkcsSession* session, CUKeyBase* device) : m_session(session), m_device(device) {
    SetObjectName("PkcsData");
}

CPkcsData::~CPkcsData() = default;

CPkcsDataList::~CPkcsDataList() {
    std::vector<CPkcsBase*> members;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        members.swap(m_objects);
    }
    for (CPkcsBase* object : members) object->Release();
}

void CPkcsDataList::Add(CPkcsBase* object) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_objects.push_back(object);
}

bool CPkcsDataList::Remove(CPkcsBase* object) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = std::find(m_objects.begin(), m_objects.end(), object);
    if (it == m_objects.end()) return false;
    m_objects.erase(it);
    return true;
}

bool CPkcsDataList::Contains(const CPkcsBase* object) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
}

size_t CPkcsDataList::Size() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_objects.size();
}

uint32_t BehavorObjectDeletePkcsData::Delete() {
    // This only unlinks the object; the list's reference is not released here, and 0 is returned
    // even when Remove finds nothing.
    if (m_object && m_object->GetSession()) m_object->GetSession()->Objects().Remove(m_object);
    return 0;
}

CPkcsData* FactoryPkcsData::CreateData() const {
    auto* object = new CPkcsData(m_session, p11skf::DeviceObject(m_session->Slot()->getDevHandle()));
    auto* list = new CAttributeList();
    SetAttributeData(list);
    object->SetAttributeList(list);
    auto* storage = new CPkcsStorage();
    storage->del.reset(new BehavorObjectDeletePkcsData(object));
    object->SetStorage(storage);
    object->SetSessionKeyFactory(new FactoryPkcsSessionKeyPkcsData(object));
    // The reference added here is the one the session's list takes over in Add.
    object->AddRef();
    m_session->Objects().Add(object);
    return object;
}

CPkcsData* FactoryPkcsSessionKeyPkcsData::CreateSessionKey() const {
    if (!m_object || !m_object->GetSession()) return nullptr;
    // The new object belongs to the same session as this object and is made by that session's data
    // factory.
    return m_object->GetSession()->DataFactory().CreateData();
}
