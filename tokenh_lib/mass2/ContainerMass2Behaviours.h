#pragma once
#include "tokenh_lib/container/BehavorConNotOffered.h"
#include "tokenh_lib/mass2/ObjectKeyMass2.h"

class CObjectContainerMass2;
class CObjectCertificateMass2;
class CObjectKeyPrvECCMass2;
class CObjectKeyPrvRSAMass2;
class CObjectKeyPubECCMass2;
class CObjectKeyPubRSAMass2;

// The strategies of a Mass2 container: every operation is one or a few card commands addressed
// by the application's and the container's ids; the private keys never leave the card. Each
// holds its container (not owned).

// Raw key transfer, private-key import and ECC encryption are not offered (0x0A000003); nor is
// public-key import: the card has no command that stores a bare public key, and a key the card
// does not keep would be gone when the container closes.
class BehavorConMass2 : public BehavorConNotOffered {
public:
    explicit BehavorConMass2(CObjectContainerMass2* container) : m_con(container) {}

    // The card stores the certificate (type 0 exchange, 1 signing, 2 CA), then the container
    // holds an object with the template. A CKA_ID other than the certificate's subject key
    // identifier, and the CKA_ID of a generated pair, are kept in the container's record
    // (CMass2KeyIds), whose file is made before the card is asked: a card that cannot hold it
    // refuses the call before anything is made.
    uint32_t ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) override;
    // The card generates the container's signing pair only: another key specification gives
    // 0x0A000006. The length is CKA_MODULUS_BITS of the private template, else of the public
    // one (0xD0 without either).
    uint32_t GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                           void** privateHandle, void** publicHandle) override;
    uint32_t GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                           void** privateHandle, void** publicHandle) override;
    // The raw public-key operation on the host.
    uint32_t RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    // The card's raw private-key operation with the key of the key specification (padding is the
    // caller's); decryption and signing are the same operation. A null output asks for the
    // modulus length, a short one gets it with 0x0A000020, both without a card command.
    uint32_t RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                       ULONG signatureLength) override;
    // The card's exchange key deciphers; the plaintext is as long as the cipher blob's cipher.
    uint32_t ECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) override;
    // The data is the digest to sign.
    uint32_t ECCSignData(ULONG keySpec, const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t ECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) override;

private:
    class PairIds;
    uint32_t PrivateOperation(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength);
    CObjectContainerMass2* m_con;
};

class BehavorConImportKeyPairMass2 : public IBehavorConImportKeyPair {
public:
    explicit BehavorConImportKeyPairMass2(CObjectContainerMass2* container) : m_con(container) {}
    // The card installs the exchange pair; the container then reads its status and public key.
    uint32_t RSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* encryptedKey,
                              ULONG encryptedLength) override;
    uint32_t ECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope) override;

private:
    uint32_t AfterImport(bool rsa);
    CObjectContainerMass2* m_con;
};

// Session keys the card makes or unwraps in the container. The algorithm is checked before the
// card is asked, so that the card never holds a key without a host object; a card answer that
// cannot be delivered destroys the card's key again.
class BehavorConImportSessionKeyMass2 : public IBehavorConImportSessionKey {
public:
    explicit BehavorConImportSessionKeyMass2(CObjectContainerMass2* container) : m_con(container) {}
    uint32_t ImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, void** keyHandle) override;
    uint32_t ECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey, Struct_ECCCIPHERBLOB* cipher,
                                 void** keyHandle) override;
    // A null output asks for the modulus length of the public key and a short one gets it with
    // 0x0A000020: neither makes a key.
    uint32_t RSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey, BYTE* out, ULONG* outLength,
                                 void** keyHandle) override;

private:
    CObjectContainerMass2* m_con;
};

class BehavorConGenerateDataWithECCMass2 : public IBehavorConGenerateDataWithECC {
public:
    explicit BehavorConGenerateDataWithECCMass2(CObjectContainerMass2* container) : m_con(container) {}
    uint32_t GenerateAgreementDataWithECC(ULONG keySpec, ULONG algId, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                          const BYTE* id, ULONG idLength, void** agreementHandle) override;
    uint32_t GenerateAgreementDataAndKeyWithECC(ULONG keySpec, ULONG algId,
                                                const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id, ULONG idLength,
                                                const BYTE* sponsorId, ULONG sponsorIdLength,
                                                void** keyHandle) override;

private:
    CObjectContainerMass2* m_con;
};

// Makes the key and certificate objects of one Mass2 container: an attribute list with the
// object's template, the Mass2 persistence steps (which store nothing: the card keeps the keys),
// and the application and device. The labelled makers add CKA_LABEL by the container's label
// rule. Made objects have no reference yet.
class FactoryContainerMass2 {
public:
    explicit FactoryContainerMass2(CObjectContainerMass2* container) : m_con(container) {}

    CObjectKeyPubRSAMass2* CreatePubRSA();
    CObjectKeyPrvRSAMass2* CreatePrvRSA();
    CObjectKeyPubECCMass2* CreatePubECC();
    CObjectKeyPrvECCMass2* CreatePrvECC();
    CObjectCertificateMass2* CreateCertiticate();

    // Labelled for the key specification: 0 exchange ("1"), 1 signing ("2"); null for another
    // value. A certificate of any other value is the CA certificate ("0").
    CObjectKeyPubRSAMass2* CreatePubRSA(ULONG keySpec);
    CObjectKeyPrvRSAMass2* CreatePrvRSA(ULONG keySpec);
    CObjectKeyPubECCMass2* CreatePubECC(ULONG keySpec);
    CObjectKeyPrvECCMass2* CreatePrvECC(ULONG keySpec);
    CObjectCertificateMass2* CreateCertiticate(ULONG keySpec);

private:
    CObjectContainerMass2* m_con;
};
