#pragma once
#include <cstdint>

#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

class CAttributeList;

// The conventions every container family shares.
namespace conspec {
// Key specifications: the first argument of almost every container operation. Key slots exist
// for the exchange and the signing key only; any other value names the CA certificate.
constexpr ULONG kExchange = 0;
constexpr ULONG kSigning = 1;
constexpr ULONG kCA = 0xFF;  // what callers pass for the CA certificate

// Container types (GetContainerType).
constexpr ULONG kTypeNone = 0;
constexpr ULONG kTypeRSA = 1;
constexpr ULONG kTypeECC = 2;
}  // namespace conspec

// The four strategies through which a container does its work. The family's factory makes them,
// the container owns and deletes them. Results are GM/T 0016 codes (0 success) or, for template
// errors, the PKCS#11 codes 0xD0 (an attribute is missing) and 0xD1 (attributes disagree).
// Handles handed back through `void**` are the safe handles of the new objects; the container's
// application (Mass0) or the container itself (Mass1) holds their reference.
//
// Lengths marked in/out follow the GM/T 0016 size protocol: the room on entry, the bytes written
// (or needed) on return.

// Storing keys and certificates, and the key operations. The two operations named RSAImportPub
// and RSAImportPrv come in a template form (the family's) and a blob form (built here on the
// template form); a family that overrides one form writes `using IBehavorCon::RSAImportPub;` to
// keep the other.
class IBehavorCon {
public:
    virtual ~IBehavorCon() = default;

    // Raw key transfer; no family offers it (0x0A000003).
    virtual uint32_t ImportKey(ULONG keySpec, const BYTE* data, ULONG length) = 0;
    virtual uint32_t ExportKey(char privateKey, ULONG keySpec, BYTE* out, ULONG* outLength) = 0;

    // A certificate from a template the container prepared (label, token flag and identifier).
    virtual uint32_t ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) = 0;
    virtual uint32_t RSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) = 0;
    virtual uint32_t RSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) = 0;
    virtual uint32_t ImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) = 0;
    virtual uint32_t ImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) = 0;
    virtual uint32_t GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                                   void** privateHandle, void** publicHandle) = 0;
    virtual uint32_t GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                                   void** privateHandle, void** publicHandle) = 0;

    // The blob forms: a template of the blob's numbers handed to the template form (the new
    // handle is not passed back). 0x0A000006 for a null blob or a BitLen the blob's fields cannot
    // hold (not a whole number of bytes, of bytes per prime for a private key, up to 2048 bits).
    virtual uint32_t RSAImportPub(ULONG keySpec, const Struct_RSAPUBLICKEYBLOB* publicKey);
    virtual uint32_t RSAImportPrv(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey);
    // A whole key pair from blobs. Here one half after the other (families whose keys take the
    // pair at once override them): a family that stores members on the key makes both halves
    // take the container's slots together, or neither, so that an interrupted import never pairs
    // a new half with an old one.
    virtual uint32_t RSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                      const Struct_RSAPUBLICKEYBLOB* publicKey);
    virtual uint32_t ImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                      const Struct_ECCPRIVATEKEYBLOB* privateKey);
    // The templates the blob forms hand on (0x0A000006 as above).
    static uint32_t RSAPublicTemplate(const Struct_RSAPUBLICKEYBLOB* publicKey, CAttributeList& tmpl);
    static uint32_t RSAPrivateTemplate(const Struct_RSAPRIVATEKEYBLOB* privateKey, CAttributeList& tmpl);

    virtual uint32_t RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) = 0;
    virtual uint32_t RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) = 0;
    virtual uint32_t RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) = 0;
    virtual uint32_t RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                               ULONG signatureLength) = 0;
    virtual uint32_t ECCEncrypt(ULONG keySpec, const BYTE* in, ULONG length, Struct_ECCCIPHERBLOB* cipher) = 0;
    virtual uint32_t ECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) = 0;
    virtual uint32_t ECCSignData(ULONG keySpec, const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) = 0;
    virtual uint32_t ECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length,
                                   Struct_ECCSIGNATUREBLOB* signature) = 0;
    // The public key of the key specification as its GM/T 0016 blob (RSA or ECC).
    virtual uint32_t ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) = 0;
};

// Key pairs that arrive enciphered for the container's signing key.
class IBehavorConImportKeyPair {
public:
    virtual ~IBehavorConImportKeyPair() = default;
    // An RSA private key (PKCS#1 RSAPrivateKey) enciphered in ECB mode under a session key that
    // is wrapped for the container's signing key; it becomes the exchange pair.
    virtual uint32_t RSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength,
                                      const BYTE* encryptedKey, ULONG encryptedLength) = 0;
    virtual uint32_t ECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope) = 0;
};

// Session keys under the container's exchange keys, and for a caller's public key.
class IBehavorConImportSessionKey {
public:
    virtual ~IBehavorConImportSessionKey() = default;
    virtual uint32_t ImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, void** keyHandle) = 0;
    virtual uint32_t ECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                         Struct_ECCCIPHERBLOB* cipher, void** keyHandle) = 0;
    virtual uint32_t RSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey, BYTE* out,
                                         ULONG* outLength, void** keyHandle) = 0;
};

// The SM2 key agreement with the container's ECC key.
class IBehavorConGenerateDataWithECC {
public:
    virtual ~IBehavorConGenerateDataWithECC() = default;
    // The initiator's first step: a temporary public key and an agreement handle.
    virtual uint32_t GenerateAgreementDataWithECC(ULONG keySpec, ULONG algId, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                  const BYTE* id, ULONG idLength, void** agreementHandle) = 0;
    // The responder in one step: its temporary public key and the session key.
    virtual uint32_t GenerateAgreementDataAndKeyWithECC(ULONG keySpec, ULONG algId,
                                                        const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                        const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                        Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id,
                                                        ULONG idLength, const BYTE* sponsorId, ULONG sponsorIdLength,
                                                        void** keyHandle) = 0;
};
