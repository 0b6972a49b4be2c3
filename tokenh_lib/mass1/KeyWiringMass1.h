#pragma once

class CApplicationBase;
class CObjectCertificateMass1;
class CObjectKeyPrvECCMass1;
class CObjectKeyPrvRSAMass1;
class CObjectKeyPubECCMass1;
class CObjectKeyPubRSAMass1;
class CUKeyBase;

// How the members of a Mass1 container are assembled: the attribute list (Mass1 record form, the
// kind's default template), a location record in the application's object index (no slot yet),
// the content filter that keeps the value out of the attribute file, the storage steps
// (MakeStorageMass1 and the kind's value steps) and the operation behaviours, bound to the
// application and device. The container's factory (FactoryContainerMass1) makes its members with
// these, and so do the tests, which then give a location record its slot. The application is one
// that offers its object files (IMass1ObjectFiles). Products have reference count 0.
namespace mass1wiring {

CObjectKeyPubRSAMass1* MakePubRSA(CApplicationBase* app, CUKeyBase* device);
// The key itself lives in the value file, written and used by the card: no value steps but the
// deletion.
CObjectKeyPrvRSAMass1* MakePrvRSA(CApplicationBase* app, CUKeyBase* device);
CObjectKeyPubECCMass1* MakePubECC(CApplicationBase* app, CUKeyBase* device);
CObjectKeyPrvECCMass1* MakePrvECC(CApplicationBase* app, CUKeyBase* device);
// The DER lives in the value file (AddRecordValueStepsMass1).
CObjectCertificateMass1* MakeCertificate(CApplicationBase* app, CUKeyBase* device);

}  // namespace mass1wiring
