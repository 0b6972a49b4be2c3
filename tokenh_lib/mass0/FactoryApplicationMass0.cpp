/*
 * Each Create method passes the factory's application and command set to the mass0wiring builder
 * for that object. Both container kinds go through MakeContainer, which also adds the new
 * container to the application's clear and verify observer lists. The slot factory differs only in
 * its RSA private key, which MakePrvRSASlot builds.
 */
#include "tokenh_lib/mass0/FactoryApplicationMass0.h"

#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass0/KeyWiringMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"

CObjectKeyPubRSAMass0* FactoryApplicationMass0ZQW::CreatePubRSAMass0() {
    return mass0wiring::MakePubRSA(m_app, m_mass);
}

CObjectKeyPrvRSAMass0* FactoryApplicationMass0ZQW::CreatePrvRSAMass0() {
    return mass0wiring::MakePrvRSA(m_app, m_mass);
}

CObjectKeyPubECCMass0* FactoryApplicationMass0ZQW::CreatePubECCMass0() {
    return mass0wiring::MakePubECC(m_app, m_mass);
}

CObjectKeyPrvECCMass0* FactoryApplicationMass0ZQW::CreatePrvECCMass0() {
    return mass0wiring::MakePrvECC(m_app, m_mass);
}

CObjectCertificateMass0* FactoryApplicationMass0ZQW::CreateCertMass0() {
    return mass0wiring::MakeCertificate(m_app, m_mass);
}

// The stored flag decides whether the builder gives the container storage steps.
CObjectContainerMass0* FactoryApplicationMass0ZQW::MakeContainer(bool stored) {
    CObjectContainerMass0* container = mass0wiring::MakeContainer(m_app, m_mass, stored);
    // With no application the container is returned without being registered.
    if (m_app) {
        m_app->Observers().AddClear(container);
        m_app->Observers().AddVerify(container);
    }
    return container;
}

CObjectContainerMass0* FactoryApplicationMass0ZQW::CreateContainer() { return MakeContainer(true); }

CObjectContainerMass0* FactoryApplicationMass0ZQW::CreateContainerVirtual() { return MakeContainer(false); }

CObjectKeyPrvRSAMass0* FactoryApplicationMass0Slot::CreatePrvRSAMass0() {
    return mass0wiring::MakePrvRSASlot(App(), Mass());
}
