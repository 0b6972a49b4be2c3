/*
 * Gives every operation of the four do-nothing container strategies a body that ignores its
 * arguments and returns SAR_NOTSUPPORTYETERR. None of them reads or writes through its pointers,
 * so out-parameters such as handles, lengths and blobs keep whatever the caller passed. Null
 * arguments get the same answer as valid ones.
 */
#include "tokenh_lib/container/BehavorConNotOffered.h"

#include "util/ErrorCodes.h"

// The parameters are unnamed because none is looked at: no validation happens, so a bad call and a
// good one cannot be told apart here.
uint32_t BehavorConNotOffered::ImportKey(ULONG, const BYTE*, ULONG) { return SAR_NOTSUPPORTYETERR; }
// outLength is not written, so a caller sizing a buffer learns nothing from it.
uint32_t BehavorConNotOffered::ExportKey(char, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::ImportCert(ULONG, const CAttributeList*, void**) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::RSAImportPub(ULONG, const CAttributeList*, void**) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::RSAImportPrv(ULONG, const CAttributeList*, void**) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::ImportEccPub(ULONG, const Struct_ECCPUBLICKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::ImportEccPrv(ULONG, const Struct_ECCPRIVATEKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::GenKeyPairRSA(ULONG, const CAttributeList*, const CAttributeList*, void**, void**) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConNotOffered::GenKeyPairECC(ULONG, const CAttributeList*, const CAttributeList*, void**, void**) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConNotOffered::RSAEncrypt(ULONG, const BYTE*, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::RSADecrypt(ULONG, const BYTE*, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::RSASignData(ULONG, const BYTE*, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::RSAVerify(ULONG, const BYTE*, ULONG, const BYTE*, ULONG) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::ECCEncrypt(ULONG, const BYTE*, ULONG, Struct_ECCCIPHERBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConNotOffered::ECCDecrypt(ULONG, Struct_ECCCIPHERBLOB*, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
uint32_t BehavorConNotOffered::ECCSignData(ULONG, const BYTE*, ULONG, Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConNotOffered::ECCVerifyData(ULONG, const BYTE*, ULONG, Struct_ECCSIGNATUREBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConNotOffered::ExportPublicKey(ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }

// Key-pair import from wrapped blobs belongs to its own interface, so a family can refuse it while
// offering the main operations.
uint32_t BehavorConImportKeyPairNotOffered::RSAImportKeyPair(ULONG, const BYTE*, ULONG, const BYTE*, ULONG) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConImportKeyPairNotOffered::ECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}

// No session key is made, and the caller's key handle keeps whatever it held before.
uint32_t BehavorConImportSessionKeyNotOffered::ImportSessionKey(ULONG, const BYTE*, ULONG, void**) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConImportSessionKeyNotOffered::ECCExportSessionKey(ULONG, const Struct_ECCPUBLICKEYBLOB*,
                                                                   Struct_ECCCIPHERBLOB*, void**) {
    return SAR_NOTSUPPORTYETERR;
}
uint32_t BehavorConImportSessionKeyNotOffered::RSAExportSessionKey(ULONG, const Struct_RSAPUBLICKEYBLOB*, BYTE*, ULONG*,
                                                                   void**) {
    return SAR_NOTSUPPORTYETERR;
}

// Neither the temporary public key nor the agreement handle is filled in.
uint32_t BehavorConGenerateDataWithECCNotOffered::GenerateAgreementDataWithECC(ULONG, ULONG, Struct_ECCPUBLICKEYBLOB*,
                                                                               const BYTE*, ULONG, void**) {
    return SAR_NOTSUPPORTYETERR;
}
// The longer agreement call likewise leaves its temporary key and key handle untouched.
uint32_t BehavorConGenerateDataWithECCNotOffered::GenerateAgreementDataAndKeyWithECC(
    ULONG, ULONG, const Struct_ECCPUBLICKEYBLOB*, const Struct_ECCPUBLICKEYBLOB*, Struct_ECCPUBLICKEYBLOB*, const BYTE*,
    ULONG, const BYTE*, ULONG, void**) {
    return SAR_NOTSUPPORTYETERR;
}
