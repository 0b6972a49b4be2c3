#include "tokenh_lib/container/ContainerSlots.h"

#include "tokenh_lib/object/PkcsBase.h"

void CContainerSlots::Put(Slot slot, CPkcsBase* object) {
    if (slot >= kCount) {
        if (object) object->Release();
        return;
    }
    CPkcsBase* previous = m_objects[slot];
    m_objects[slot] = object;
    if (previous) previous->Release();  // the same object again: its new reference replaces the old
}

CPkcsBase* CContainerSlots::PrvKey(ULONG keySpec) const {
    if (CPkcsBase* rsa = At(ForSpec(keySpec, kPrvRsaExch, kPrvRsaSign))) return rsa;
    return At(ForSpec(keySpec, kPrvEccExch, kPrvEccSign));
}

CPkcsBase* CContainerSlots::PubKey(ULONG keySpec) const {
    if (CPkcsBase* rsa = At(ForSpec(keySpec, kPubRsaExch, kPubRsaSign))) return rsa;
    return At(ForSpec(keySpec, kPubEccExch, kPubEccSign));
}

void CContainerSlots::Detach(CPkcsBase* object) {
    if (!object) return;
    for (CPkcsBase*& held : m_objects) {
        if (held == object) {
            held = nullptr;
            object->Release();
            return;
        }
    }
}

void CContainerSlots::ReleaseAll() {
    // Released after the slots are emptied: a destructor that looks at the container finds none.
    std::array<CPkcsBase*, kCount> objects = m_objects;
    m_objects.fill(nullptr);
    for (CPkcsBase* object : objects)
        if (object) object->Release();
}
