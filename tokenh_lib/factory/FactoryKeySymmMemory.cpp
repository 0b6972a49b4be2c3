/*
 * Makes software SM4 session keys without a device, through one shared static factory; any other
 * cipher class, or a null key, gives null.
 */
#include "tokenh_lib/factory/FactoryKeySymmMemory.h"

#include <memory>

#include "tokenh_lib/session/ObjectKeySession.h"
#include "tokenh_lib/session/ObjectKeySymmSM4.h"

ObjectKeySessionBase* FactoryKeySymmMemory::Create(const unsigned char* key, unsigned int algorithmId) {
    if (!key || symm_alg::CipherClass(algorithmId) != symm_alg::kClassSm4) return nullptr;
    std::unique_ptr<ObjectKeySymmBase> cipher(new ObjectKeySymmSM4());
    cipher->SetKey(key, 16);
    return ObjectKeySessionBase1::Create(algorithmId, std::move(cipher));
}

FactoryKeySymmMemory& FactoryKeySymmMemory::Instance() {
    static FactoryKeySymmMemory s_factory;
    return s_factory;
}
