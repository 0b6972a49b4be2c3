#include "tokenh_lib/factory/DeviceFactories.h"

#include "util/TextException.h"

ObjectKeySessionBase* FactoryKeySymmMass0::Create(const unsigned char*, unsigned int) {
    throw CTextException("not implement");
}

ObjectKeySessionBase* FactoryKeySymmMass2::Create(const unsigned char*, unsigned int) {
    throw CTextException("not implement");
}

ObjectHashBase* FactoryHashMass0::Create() { throw CTextException("not implement"); }

ObjectHashBase* FactoryHashMass2::Create() { throw CTextException("not implement"); }
