/*
 * Holds one counted reference per slot and controls when a replaced or removed object is released:
 * only after its slot already holds the successor, or after all slots are empty.
 */
#include "tokenh_lib/container/ContainerSlots.h"

#include <utility>

#include "tokenh_lib/object/PkcsBase.h"

CContainerSlots::~CContainerSlots() { ReleaseAll(); }

void CContainerSlots::Put(Slot slot, CObjectRef<CPkcsBase> object) {
    // For kCount the argument's reference is released on return, and nothing is stored.
    if (slot >= kCount) return;
    // The old reference is moved out first. It is released when previous leaves scope, after the
    // slot holds the new object.
    CObjectRef<CPkcsBase> previous = std::move(m_objects[slot]);
    m_objects[slot] = std::move(object);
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
    for (CObjectRef<CPkcsBase>& held : m_objects) {
        if (held.get() == object) {
            // The slot is emptied before the reference is released. Only the first slot holding
            // the object is cleared.
            CObjectRef<CPkcsBase> detached = std::move(held);
            return;
        }
    }
}

void CContainerSlots::ReleaseAll() {
    // Released after the slots are emptied, in slot order: a destructor that looks at the
    // container finds none.
    std::array<CObjectRef<CPkcsBase>, kCount> objects = std::move(m_objects);
    for (CObjectRef<CPkcsBase>& object : objects) object.reset();
}
