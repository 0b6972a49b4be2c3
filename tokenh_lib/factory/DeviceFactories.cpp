/*
 * Builds the session-key and hash objects the Mass0 factories hand out for a device. A cipher is
 * chosen by the algorithm's cipher class, keyed with 16 bytes and wrapped in a session object. A
 * hash object gets a host-digest behaviour that points back to it.
 */
#include "tokenh_lib/factory/DeviceFactories.h"

#include <memory>

#include "tokenh_lib/hash/ObjectHash.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "tokenh_lib/session/ObjectKeySymmApdu.h"
#include "tokenh_lib/session/ObjectKeySymmSM4.h"

ObjectKeySessionBase* FactoryKeySymmMass0::Create(const unsigned char* key, unsigned int algorithmId) {
    if (!key) return nullptr;
    std::unique_ptr<ObjectKeySymmBase> cipher;
    const uint32_t cipherClass = symm_alg::CipherClass(algorithmId);
    switch (cipherClass) {
    case symm_alg::kClassSm4: cipher.reset(new ObjectKeySymmSM4()); break;
    case symm_alg::kClassSm1:
    case symm_alg::kClassSsf33:
        // SM1 and SSF33 are enciphered by the key itself, so with no device there is nothing to
        // run them.
        if (!m_device) return nullptr;
        cipher.reset(new ObjectKeySymmApdu(m_device, cipherClass));
        break;
    default: return nullptr;
    }
    cipher->SetKey(key, 16);
    return ObjectKeySessionBase1::Create(algorithmId, std::move(cipher));
}

ObjectHashBase* FactoryHashMass0::Create() {
    std::unique_ptr<ObjectHashMass0> hash(new ObjectHashMass0(m_device));
    hash->SetBehavor(std::unique_ptr<IBehavorHash>(new BehavorHashMass0(hash.get())));
    return hash.release();
}
