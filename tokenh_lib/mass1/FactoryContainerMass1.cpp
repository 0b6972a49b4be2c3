/*
 * Makes each member of a Mass1 container by passing the container's application and device to the
 * matching mass1wiring maker. With no container, every Create returns nullptr and nothing is made.
 */
#include "tokenh_lib/mass1/FactoryContainerMass1.h"

#include "tokenh_lib/mass1/ContainerMass1.h"
#include "tokenh_lib/mass1/KeyWiringMass1.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"

// GetApp and GetUKey are read again at each call, so every product is bound to the application and
// device the container holds at that moment.
CObjectKeyPubRSAMass1* FactoryContainerMass1::CreatePubRSA() {
    return m_container ? mass1wiring::MakePubRSA(m_container->GetApp(), m_container->GetUKey()) : nullptr;
}

CObjectKeyPrvRSAMass1* FactoryContainerMass1::CreatePrvRSA() {
    return m_container ? mass1wiring::MakePrvRSA(m_container->GetApp(), m_container->GetUKey()) : nullptr;
}

CObjectKeyPubECCMass1* FactoryContainerMass1::CreatePubECC() {
    return m_container ? mass1wiring::MakePubECC(m_container->GetApp(), m_container->GetUKey()) : nullptr;
}

CObjectKeyPrvECCMass1* FactoryContainerMass1::CreatePrvECC() {
    return m_container ? mass1wiring::MakePrvECC(m_container->GetApp(), m_container->GetUKey()) : nullptr;
}

CObjectCertificateMass1* FactoryContainerMass1::CreateCertiticate() {
    return m_container ? mass1wiring::MakeCertificate(m_container->GetApp(), m_container->GetUKey()) : nullptr;
}
