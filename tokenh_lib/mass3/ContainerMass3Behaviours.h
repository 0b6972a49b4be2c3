#pragma once
#include "tokenh_lib/container/BehavorConNotOffered.h"
#include "tokenh_lib/mass3/ObjectKeyMass3.h"

class CObjectContainerMass3;
class CObjectCertificateMass3;
class CObjectKeyPrvRSAMass3;
class CObjectKeyPubRSAMass3;

// The key operations of a .PFX token container: RSA through the key objects, on the host;
// everything that would change the file, and every ECC operation, is not offered (0x0A000003).
class BehavorConMass3 : public BehavorConNotOffered {
public:
    explicit BehavorConMass3(CObjectContainerMass3* container) : m_con(container) {}

    // No key 0x0A00001B, a key that is not RSA 0x0A00000A, else the key's operation.
    uint32_t RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    // A PKCS#1 v1.5 signature of the caller's bytes (a DigestInfo or a hash).
    uint32_t RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                       ULONG signatureLength) override;
    uint32_t ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) override;

private:
    CObjectContainerMass3* m_con;
};

// A .PFX token takes no key pairs: 0x0A000003.
class BehavorConImportKeyPairMass3 : public BehavorConImportKeyPairNotOffered {};

// Makes the objects of a .PFX token container: an attribute list with the object's template and
// the application and device, no storage (nothing is written). The public key computes on the
// host; the private key on the host over its own numbers. Made objects have no reference yet.
class FactoryContainerMass3 {
public:
    explicit FactoryContainerMass3(CObjectContainerMass3* container) : m_con(container) {}
    CObjectKeyPubRSAMass3* CreatePubRSA();
    CObjectKeyPrvRSAMass3* CreatePrvRSA();
    CObjectCertificateMass3* CreateCertiticate();
    // Labelled as the exchange key's ("1").
    CObjectKeyPubRSAMass3* CreatePubRSAExch();
    CObjectKeyPrvRSAMass3* CreatePrvRSAExch();
    CObjectCertificateMass3* CreateCertiticateExch();

private:
    CObjectContainerMass3* m_con;
};
