#pragma once

class CApduMass0Base;
class CApplicationBase;
class CApplicationMass0Base;
class CObjectCertificateMass0;
class CObjectContainerMass0;
class CObjectKeyPrvECCMass0;
class CObjectKeyPrvRSAMass0;
class CObjectKeyPubECCMass0;
class CObjectKeyPubRSAMass0;

// How a Mass0 application's objects are assembled: the attribute list (Mass0 record form and the
// kind's template), the location record (no index yet, zero record) bound to the application and
// its device, the content filter, the storage steps (MakeStorageMass0 and the kind's value steps)
// and the operation behaviours over the device's command set. The application's object factory
// (FactoryApplicationMass0) makes its objects with these, and so do the tests, which then give a
// location record the index of a stored object. The application is one that offers its object
// index (IMass0ObjectIndex); the command set is not owned. Products have reference count 0.
namespace mass0wiring {

CObjectKeyPubRSAMass0* MakePubRSA(CApplicationBase* app, CApduMass0Base* mass);
CObjectKeyPrvRSAMass0* MakePrvRSA(CApplicationBase* app, CApduMass0Base* mass);
// The private RSA key of a PCIe slot key: read from the key into a blob and used on the host.
CObjectKeyPrvRSAMass0* MakePrvRSASlot(CApplicationBase* app, CApduMass0Base* mass);
CObjectKeyPubECCMass0* MakePubECC(CApplicationBase* app, CApduMass0Base* mass);
CObjectKeyPrvECCMass0* MakePrvECC(CApplicationBase* app, CApduMass0Base* mass);
// The DER lives in the attribute file: no value steps.
CObjectCertificateMass0* MakeCertificate(CApplicationBase* app, CApduMass0Base* mass);
// A container with its four strategies; stored (with storage steps) or virtual (none).
CObjectContainerMass0* MakeContainer(CApplicationMass0Base* app, CApduMass0Base* mass, bool stored);

}  // namespace mass0wiring
