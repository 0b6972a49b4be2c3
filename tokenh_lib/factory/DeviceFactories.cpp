#include "tokenh_lib/factory/DeviceFactories.h"

#include "util/ErrorCodes.h"
#include "util/TextException.h"

ObjectKeySessionBase* FactoryKeySymmMass0::Create(const unsigned char*, unsigned int) {
    throw CTextException("not implement");
}

bool FactoryKeySymmMass2::OffersAlgorithm(unsigned int algorithmId) {
    const unsigned int cipherClass = algorithmId & 0xFF00;
    return cipherClass == 0x100 || cipherClass == 0x400;  // SM1, SM4
}

ObjectKeySessionBase* FactoryKeySymmMass2::Create(const unsigned char*, unsigned int algorithmId) {
    // The card holds SM1 and SM4 session keys only; any other cipher is refused before anything
    // is sent, and the refusal is kept for the container operations to report.
    if (!OffersAlgorithm(algorithmId)) {
        SetLastError(SAR_NOTSUPPORTYETERR);
        return nullptr;
    }
    throw CTextException("not implement");
}

ObjectHashBase* FactoryHashMass0::Create() { throw CTextException("not implement"); }

ObjectHashBase* FactoryHashMass2::Create() { throw CTextException("not implement"); }
