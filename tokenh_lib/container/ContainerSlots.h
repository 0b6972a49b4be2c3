#pragma once
#include <array>

#include "linux/BaseObject.h"
#include "util/base_types.h"

class CPkcsBase;

// The eleven object slots of a container whose card or file holds its keys (Mass2, Mass3): the
// private, public and certificate objects of the exchange (key specification 0) and signing (1)
// key, in an RSA and an ECC variant for keys, and the CA certificate. Each slot holds one
// reference on its object. The container's lock guards the slots.
class CContainerSlots {
public:
    enum Slot {
        kPrvEccExch,
        kPrvEccSign,
        kPrvRsaExch,
        kPrvRsaSign,
        kPubEccExch,
        kPubEccSign,
        kPubRsaExch,
        kPubRsaSign,
        kCertExch,
        kCertSign,
        kCertCA,
        kCount
    };

    CContainerSlots() = default;
    ~CContainerSlots();
    CContainerSlots(const CContainerSlots&) = delete;
    CContainerSlots& operator=(const CContainerSlots&) = delete;

    // The slot of a key of the key specification: `exch` for 0, `sign` for 1; kCount for any other.
    static Slot ForSpec(ULONG keySpec, Slot exch, Slot sign) {
        return keySpec == 0 ? exch : keySpec == 1 ? sign : kCount;
    }
    // The certificate slot: exchange for 0, signing for 1, the CA slot for any other value.
    static Slot CertForSpec(ULONG keySpec) { return keySpec == 0 ? kCertExch : keySpec == 1 ? kCertSign : kCertCA; }

    CPkcsBase* At(Slot slot) const { return slot < kCount ? m_objects[slot].get() : nullptr; }
    // Stores `object` with the reference it holds, then releases the previous one (the same
    // object again: its new reference replaces the old). For kCount nothing is stored and the
    // reference is released.
    void Put(Slot slot, CObjectRef<CPkcsBase> object);

    // The RSA key of the key specification when one is held, else the ECC key (possibly null); null
    // for a specification other than 0 and 1.
    CPkcsBase* PrvKey(ULONG keySpec) const;
    CPkcsBase* PubKey(ULONG keySpec) const;
    CPkcsBase* Cert(ULONG keySpec) const { return At(CertForSpec(keySpec)); }

    // Empties the slot holding `object` and releases it.
    void Detach(CPkcsBase* object);
    void ReleaseAll();

private:
    std::array<CObjectRef<CPkcsBase>, kCount> m_objects;
};
