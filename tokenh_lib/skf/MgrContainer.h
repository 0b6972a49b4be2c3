#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

class CAttributeList;
struct SKF_ENVELOPEDKEYBLOB;

// The container half of the SKF interface, without the C exports: resolves container handles
// (with a reference held for the call), takes the container lock (the application's lock, device
// first, then the container's own, waiting without limit) and runs the container's operations.
// Static methods only, no state. Results are GM/T 0016 codes; an unknown handle or an object that
// is not a container gives 0x0A000006 unless a method says otherwise; a key specification with no
// key or certificate gives 0x0A00001B (so does generating or importing a key under a key
// specification other than 0 and 1: no key slot takes it); a null pointer that must be read or
// written gives 0x0A000006. Key and cipher blobs a caller hands in are checked against their records before
// anything is copied out of them (0x0A000006).
class CMgrContainer {
public:
    CMgrContainer() = delete;

    // Releases the caller's reference; 0x0A000005 for an object that is not a container, 0x0A000006
    // for an unknown handle. Takes no lock.
    static uint32_t CloseContainer(void* con);
    static uint32_t GetContainerType(void* con, uint32_t* type);
    // The handles of the key objects of the key specification (no reference added); each output
    // may be null. The private key is looked at first.
    static uint32_t GetKeyHandle(void* con, uint32_t keySpec, void** publicKey, void** privateKey);
    // The public key of the key specification as its RSA or ECC blob (size rules of the output
    // buffers).
    static uint32_t ExportPublicKey(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength);

    // --- certificates ---

    static uint32_t ImportCert(void* con, uint32_t keySpec, const CAttributeList& tmpl, void** cert);
    static uint32_t ImportCertificate(void* con, uint32_t keySpec, const unsigned char* cert, uint32_t length);
    // The DER of the certificate of the key specification, under the container lock as the import.
    static uint32_t ExportCertificate(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength);

    // --- RSA ---

    static uint32_t RSASignData(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                                unsigned char* signature, uint32_t* signatureLength);
    static uint32_t RSAVerify(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                              const unsigned char* signature, uint32_t signatureLength);
    static uint32_t RSAEncrypt(void* con, uint32_t keySpec, const unsigned char* in, uint32_t length,
                               unsigned char* out, uint32_t* outLength);
    static uint32_t RSADecrypt(void* con, uint32_t keySpec, const unsigned char* in, uint32_t length,
                               unsigned char* out, uint32_t* outLength);
    // A new RSA pair of `bits` bits for the key specification, then its public blob.
    static uint32_t RSAGenKeyPair(void* con, uint32_t keySpec, uint32_t bits, Struct_RSAPUBLICKEYBLOB* blob);
    static uint32_t RSAExportSessionKey(void* con, uint32_t algId, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                        unsigned char* out, uint32_t* outLength, void** key);
    static uint32_t RSAImportKeyPair(void* con, uint32_t symmAlgId, const unsigned char* wrappedKey,
                                     uint32_t wrappedLength, const unsigned char* encryptedKey,
                                     uint32_t encryptedLength);
    static uint32_t RSAImportPub(void* con, uint32_t keySpec, const Struct_RSAPUBLICKEYBLOB* blob);
    static uint32_t RSAImportPrv(void* con, uint32_t keySpec, const Struct_RSAPRIVATEKEYBLOB* blob);
    static uint32_t RSAImportPub(void* con, uint32_t keySpec, const CAttributeList& tmpl, void** key);
    static uint32_t RSAImportPrv(void* con, uint32_t keySpec, const CAttributeList& tmpl, void** key);
    // Raw key bytes are not taken: always 0x0A000003.
    static uint32_t RSAImportPub(void* con, const unsigned char* data, int length);
    static uint32_t RSAImportPrv(void* con, const unsigned char* data, int length);

    // --- ECC ---

    static uint32_t ECCSignData(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                                Struct_ECCSIGNATUREBLOB* signature);
    static uint32_t ECCVerifyData(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length,
                                  const Struct_ECCSIGNATUREBLOB* signature);
    static uint32_t ECCEncrypt(void* con, uint32_t keySpec, const unsigned char* in, uint32_t length,
                               Struct_ECCCIPHERBLOB* cipher);
    // Size rules on the blob's CipherLen, checked before the blob is copied.
    static uint32_t ECCDecrypt(void* con, uint32_t keySpec, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                               uint32_t* outLength);
    // A new 256-bit ECC pair for the key specification, then its public blob.
    static uint32_t ECCGenKeyPair(void* con, uint32_t keySpec, Struct_ECCPUBLICKEYBLOB* blob);
    static uint32_t ECCExportSessionKey(void* con, uint32_t algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                        Struct_ECCCIPHERBLOB* cipher, void** key);
    static uint32_t ECCImportKeyPair(void* con, const SKF_ENVELOPEDKEYBLOB* envelope);
    static uint32_t ImportEccPub(void* con, uint32_t keySpec, const Struct_ECCPUBLICKEYBLOB* blob);
    static uint32_t ImportEccPrv(void* con, uint32_t keySpec, const Struct_ECCPRIVATEKEYBLOB* blob);

    // --- key pairs from templates ---

    // By the private template's CKA_KEY_TYPE: 0 RSA, the container's ECC key type ECC; 0x0A000006
    // without one, 0x0A000003 for any other.
    static uint32_t GenKeyPair(void* con, uint32_t keySpec, const CAttributeList& privateTmpl,
                               const CAttributeList& publicTmpl, void** privateKey, void** publicKey);
    static uint32_t GenKeyPairRSA(void* con, uint32_t keySpec, const CAttributeList& privateTmpl,
                                  const CAttributeList& publicTmpl, void** privateKey, void** publicKey);
    static uint32_t GenKeyPairECC(void* con, uint32_t keySpec, const CAttributeList& privateTmpl,
                                  const CAttributeList& publicTmpl, void** privateKey, void** publicKey);

    // --- session keys, raw keys and key agreement ---

    static uint32_t ImportSessionKey(void* con, uint32_t algId, const unsigned char* wrappedKey, uint32_t length,
                                     void** key);
    static uint32_t ImportPrivateKey1(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length);
    static uint32_t ExportPrivateKey1(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength);
    static uint32_t ImportPublicKey1(void* con, uint32_t keySpec, const unsigned char* data, uint32_t length);
    static uint32_t ExportPublicKey1(void* con, uint32_t keySpec, unsigned char* out, uint32_t* outLength);
    static uint32_t GenerateAgreementDataWithECC(void* con, uint32_t keySpec, uint32_t algId,
                                                 Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id,
                                                 uint32_t idLength, void** agreement);
    static uint32_t GenerateAgreementDataAndKeyWithECC(void* con, uint32_t keySpec, uint32_t algId,
                                                       const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                       const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                       Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id,
                                                       uint32_t idLength, const unsigned char* sponsorId,
                                                       uint32_t sponsorIdLength, void** key);
    // No lock: the handle must be an agreement object.
    static uint32_t GenerateKeyWithECC(void* agreement, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                       const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                       const unsigned char* sponsorId, uint32_t sponsorIdLength, void** key);
};
