/*
 * Declares do-nothing strategies, one per container interface, each overriding every operation its
 * interface declares here. BehavorConNotOffered covers the main IBehavorCon set. The other three
 * cover key-pair import from wrapped blobs, session keys and ECC key agreement, so a family can
 * refuse each group on its own.
 */
#pragma once
#include "tokenh_lib/container/BehavorConInterfaces.h"

// The four container strategies of a family that offers none of their operations: each answers
// 0x0A000003 and does nothing. A family that offers some derives from one and overrides those.
// (The blob forms of RSAImportPub and RSAImportPrv stay IBehavorCon's, over the template forms.)

class BehavorConNotOffered : public IBehavorCon {
public:
    using IBehavorCon::RSAImportPrv;
    using IBehavorCon::RSAImportPub;

    // All overrides are plain virtual overrides, so a deriving family may replace any single one
    // and keep the refusal for the rest.
    uint32_t ImportKey(ULONG keySpec, const BYTE* data, ULONG length) override;
    uint32_t ExportKey(char privateKey, ULONG keySpec, BYTE* out, ULONG* outLength) override;
    uint32_t ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) override;
    // Declaring these overloads alone would hide IBehavorCon's other RSAImportPub and RSAImportPrv
    // overloads; the using declarations above keep them callable through this class.
    uint32_t RSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) override;
    uint32_t RSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) override;
    uint32_t ImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) override;
    uint32_t ImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) override;
    uint32_t GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                           void** privateHandle, void** publicHandle) override;
    uint32_t GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                           void** privateHandle, void** publicHandle) override;
    // The crypto operations with output buffers leave both the buffer and its length untouched.
    uint32_t RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                       ULONG signatureLength) override;
    uint32_t ECCEncrypt(ULONG keySpec, const BYTE* in, ULONG length, Struct_ECCCIPHERBLOB* cipher) override;
    uint32_t ECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) override;
    uint32_t ECCSignData(ULONG keySpec, const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t ECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) override;
};

// Separate from BehavorConNotOffered, so a class may derive from one refusal set and implement the
// other interface itself.
class BehavorConImportKeyPairNotOffered : public IBehavorConImportKeyPair {
public:
    uint32_t RSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* encryptedKey,
                              ULONG encryptedLength) override;
    uint32_t ECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope) override;
};

// Session-key import and export are grouped so a family either overrides them or refuses all
// three.
class BehavorConImportSessionKeyNotOffered : public IBehavorConImportSessionKey {
public:
    uint32_t ImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, void** keyHandle) override;
    uint32_t ECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey, Struct_ECCCIPHERBLOB* cipher,
                                 void** keyHandle) override;
    uint32_t RSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey, BYTE* out, ULONG* outLength,
                                 void** keyHandle) override;
};

class BehavorConGenerateDataWithECCNotOffered : public IBehavorConGenerateDataWithECC {
public:
    uint32_t GenerateAgreementDataWithECC(ULONG keySpec, ULONG algId, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                          const BYTE* id, ULONG idLength, void** agreementHandle) override;
    // Only a family that overrides this call writes tempPublicKey or keyHandle.
    uint32_t GenerateAgreementDataAndKeyWithECC(ULONG keySpec, ULONG algId,
                                                const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id, ULONG idLength,
                                                const BYTE* sponsorId, ULONG sponsorIdLength,
                                                void** keyHandle) override;
};
