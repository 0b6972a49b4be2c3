#pragma once

class CObjectCertificateMass1;
class CObjectContainerMass1;
class CObjectKeyPrvECCMass1;
class CObjectKeyPrvRSAMass1;
class CObjectKeyPubECCMass1;
class CObjectKeyPubRSAMass1;

// Makes the members of a Mass1 container (with the wiring of KeyWiringMass1.h): each with its
// attribute list (Mass1 record form, the kind's default template), a location record in the
// application's object index (no slot yet), the content filter that keeps its value out of the
// attribute file, its persistence steps and its operation behaviours, bound to the container's
// device and application. Products have reference count 0.
class FactoryContainerMass1 {
public:
    explicit FactoryContainerMass1(CObjectContainerMass1* container) : m_container(container) {}

    CObjectKeyPubRSAMass1* CreatePubRSA();
    CObjectKeyPrvRSAMass1* CreatePrvRSA();
    CObjectKeyPubECCMass1* CreatePubECC();
    CObjectKeyPrvECCMass1* CreatePrvECC();
    CObjectCertificateMass1* CreateCertiticate();

private:
    CObjectContainerMass1* m_container;
};
