#pragma once

class CApduMass0Base;
class CApplicationMass0Base;
class CObjectCertificateMass0;
class CObjectContainerMass0;
class CObjectKeyPrvECCMass0;
class CObjectKeyPrvRSAMass0;
class CObjectKeyPubECCMass0;
class CObjectKeyPubRSAMass0;

// Makes the objects of a Mass0 application (with the wiring of KeyWiringMass0.h): each with its
// attribute list (Mass0 record form and template), its location record (no index yet, zero
// record), its content filter, its storage steps and its operation behaviours. Each product has
// reference count 0 and is not yet saved.
class FactoryApplicationMass0Base {
public:
    virtual ~FactoryApplicationMass0Base() = default;
    virtual CObjectKeyPubRSAMass0* CreatePubRSAMass0() = 0;
    virtual CObjectKeyPrvRSAMass0* CreatePrvRSAMass0() = 0;
    virtual CObjectKeyPubECCMass0* CreatePubECCMass0() = 0;
    virtual CObjectKeyPrvECCMass0* CreatePrvECCMass0() = 0;
    virtual CObjectCertificateMass0* CreateCertMass0() = 0;
    // A stored container, registered with the application's PIN observers.
    virtual CObjectContainerMass0* CreateContainer() = 0;
    // A container without storage (never written to, read from or deleted on the key),
    // registered with the observers as well.
    virtual CObjectContainerMass0* CreateContainerVirtual() = 0;
};

// The factory of the tax-disk key; the application and the device's command set are not owned.
class FactoryApplicationMass0ZQW : public FactoryApplicationMass0Base {
public:
    FactoryApplicationMass0ZQW(CApplicationMass0Base* app, CApduMass0Base* mass) : m_app(app), m_mass(mass) {}

    CObjectKeyPubRSAMass0* CreatePubRSAMass0() override;
    CObjectKeyPrvRSAMass0* CreatePrvRSAMass0() override;
    CObjectKeyPubECCMass0* CreatePubECCMass0() override;
    CObjectKeyPrvECCMass0* CreatePrvECCMass0() override;
    CObjectCertificateMass0* CreateCertMass0() override;
    CObjectContainerMass0* CreateContainer() override;
    CObjectContainerMass0* CreateContainerVirtual() override;

protected:
    CApplicationMass0Base* App() const { return m_app; }
    CApduMass0Base* Mass() const { return m_mass; }

private:
    CObjectContainerMass0* MakeContainer(bool stored);

    CApplicationMass0Base* m_app;
    CApduMass0Base* m_mass;
};

// The PCIe slot key: its RSA private key is read from the key into a blob and used on the host.
class FactoryApplicationMass0Slot : public FactoryApplicationMass0ZQW {
public:
    using FactoryApplicationMass0ZQW::FactoryApplicationMass0ZQW;
    CObjectKeyPrvRSAMass0* CreatePrvRSAMass0() override;
};
