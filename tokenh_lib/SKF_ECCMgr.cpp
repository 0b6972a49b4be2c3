// The ECC and SM2 exports of the SKF interface: those with a container's keys go through
// CMgrContainer, those with a caller's key blob run on the device through CMgrDevice.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrContainer.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

namespace {

// These exports use the same decimal exit format as the hash and cipher exports.
const skf::ExportLog kLog = SKF_EXPORT_LOG(", exit, ulRet = ", kDecimal);

// This key type is passed for the container's exchange key in key agreement and in SKF_ECCDecrypt.
// So SKF_ECCDecrypt makes the same CMgrContainer::ECCDecrypt call as SKF_SM2_Decrypt with
// ulKeyType 0.
constexpr uint32_t kExchange = 0;
// This key type is passed for the signing key by SKF_GenECCKeyPair and SKF_ECCSignData.
// SKF_SM2_Sign with ulKeyType 1 makes the same ECCSignData call as SKF_ECCSignData.
constexpr uint32_t kSigning = 1;

// The entry line of SKF_SM2_Sign and SKF_SM2_Verify.
SkfLogLine SignEntry(const char* name, HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbData, ULONG ulDataLen,
                     const ECCSIGNATUREBLOB* pSignature) {
    // The line is built in a local and returned by value, so SKF_SM2_Sign and SKF_SM2_Verify log
    // their arguments in the same order. The data and signature appear only as addresses.
    SkfLogLine line(name);
    line.ptr(" hContainer = ", hContainer)
        .dec(", ulKeyType = ", ulKeyType)
        .ptr(", pbData", pbData)
        .dec(", ulDataLen = ", ulDataLen)
        .ptr(", pSignature", pSignature);
    return line;
}

}  // namespace

// This runs CMgrDevice::ExtECCVerify with the same arguments as SKF_ExtECCVerify. The two differ
// only in their entry lines: this one logs every pointer and the data length.
ULONG SKF_ECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                    const ECCSIGNATUREBLOB* pSignature) {
    return kLog.Logged("SKF_ECCVerify",
                       SkfLogLine("SKF_ECCVerify")
                           .ptr(" hDev = ", hDev)
                           .ptr(", pECCPubKeyBlob = ", pECCPubKeyBlob)
                           .ptr(", pbData = ", pbData)
                           .dec(", ulDataLen = ", ulDataLen)
                           .ptr(", pSignature = ", pSignature),
                       [&] { return CMgrDevice::ExtECCVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbPlainText,
                        ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText) {
    // The cipher blob's address is logged under the label pbCipherText, though the parameter is
    // pCipherText. The plain text itself is not logged.
    return kLog.Logged(
        "SKF_ExtECCEncrypt",
        SkfLogLine("SKF_ExtECCEncrypt")
            .ptr(" hDev = ", hDev)
            .ptr(", pECCPubKeyBlob = ", pECCPubKeyBlob)
            .ptr(", pbPlainText = ", pbPlainText)
            .dec(", ulPlainTextLen = ", ulPlainTextLen)
            .ptr(", pbCipherText = ", pCipherText),
        [&] { return CMgrDevice::ExtECCEncrypt(hDev, pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText); });
}

ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob, const ECCCIPHERBLOB* pCipherText,
                        BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    // The private key blob, cipher text and plain text appear only by address, so no key or
    // plain-text bytes reach the log. pulPlainTextLen is logged as an address too, not as the
    // length.
    return kLog.Logged(
        "SKF_ExtECCDecrypt",
        SkfLogLine("SKF_ExtECCDecrypt")
            .ptr(" hDev = ", hDev)
            .ptr(", pECCPriKeyBlob = ", pECCPriKeyBlob)
            .ptr(", pbCipherText = ", pCipherText)
            .ptr(", pbPlainText = ", pbPlainText)
            .ptr(", pulPlainTextLen = ", pulPlainTextLen),
        [&] { return CMgrDevice::ExtECCDecrypt(hDev, pECCPriKeyBlob, pCipherText, pbPlainText, pulPlainTextLen); });
}

ULONG SKF_ExtECCSign(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                     ECCSIGNATUREBLOB* pSignature) {
    // This signs on the device with the caller's private key blob rather than a container key. The
    // blob is logged by address only.
    return kLog.Logged("SKF_ExtECCSign",
                       SkfLogLine("SKF_ExtECCSign")
                           .ptr(" hDev = ", hDev)
                           .ptr(", pECCPriKeyBlob = ", pECCPriKeyBlob)
                           .ptr(", pbData = ", pbData)
                           .dec(", ulDataLen = ", ulDataLen)
                           .ptr(", pSignature = ", pSignature),
                       [&] { return CMgrDevice::ExtECCSign(hDev, pECCPriKeyBlob, pbData, ulDataLen, pSignature); });
}

ULONG SKF_ExtECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                       const ECCSIGNATUREBLOB* pSignature) {
    // The entry line holds hDev alone. SKF_ECCVerify writes the fuller line over the same call.
    return kLog.Logged("SKF_ExtECCVerify", SkfLogLine("SKF_ExtECCVerify").ptr(" hDev = ", hDev),
                       [&] { return CMgrDevice::ExtECCVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
    // Checked runs the first lambda as a precheck: a ulAlgId equal to SGD_SM2_1 gives SAR_OK, and
    // any other value gives SAR_NOTSUPPORTYETERR. ulAlgId is not passed on, and the generation
    // always passes kSigning. SKF_SM2_GenKeyPair is the export that takes the key type from the
    // caller.
    return kLog.Checked(
        "SKF_GenECCKeyPair",
        SkfLogLine("SKF_GenECCKeyPair")
            .ptr(", hContainer = ", hContainer)
            .dec(", ulAlgId = ", ulAlgId)
            .ptr(", pBlob = ", pBlob),
        [&] { return ulAlgId == SGD_SM2_1 ? SAR_OK : SAR_NOTSUPPORTYETERR; },
        [&] { return CMgrContainer::ECCGenKeyPair(hContainer, kSigning, pBlob); });
}

ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, const ENVELOPEDKEYBLOB* pEnvelopedKeyBlob) {
    // No key type is passed, so which container key the enveloped pair goes to is settled inside
    // ECCImportKeyPair. The blob appears only by address.
    return kLog.Logged("SKF_ImportECCKeyPair",
                       SkfLogLine("SKF_ImportECCKeyPair")
                           .ptr(" hContainer = ", hContainer)
                           .ptr(", pEnvelopedKeyBlob = ", pEnvelopedKeyBlob),
                       [&] { return CMgrContainer::ECCImportKeyPair(hContainer, pEnvelopedKeyBlob); });
}

// This signs with kSigning, and the signature written to pSignature is not logged.
ULONG SKF_ECCSignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
    return kLog.Logged("SKF_ECCSignData",
                       SkfLogLine("SKF_ECCSignData")
                           .ptr(" hContainer = ", hContainer)
                           .ptr(", pbData = ", pbData)
                           .dec(", ulDataLen = ", ulDataLen)
                           .ptr(", pSignature = ", pSignature),
                       [&] { return CMgrContainer::ECCSignData(hContainer, kSigning, pbData, ulDataLen, pSignature); });
}

ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const ECCPUBLICKEYBLOB* pPubKey,
                              ECCCIPHERBLOB* pData, HANDLE* phSessionKey) {
    // Only hContainer is logged. No key type passes either, so which container key is used is
    // settled inside ECCExportSessionKey. The new session-key handle comes back through
    // phSessionKey, and SKF_CloseHandle ends it.
    return kLog.Logged(
        "SKF_ECCExportSessionKey", SkfLogLine("SKF_ECCExportSessionKey").ptr(" hContainer = ", hContainer),
        [&] { return CMgrContainer::ECCExportSessionKey(hContainer, ulAlgId, pPubKey, pData, phSessionKey); });
}

ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                                       const BYTE* pbID, ULONG ulIDLen, HANDLE* phAgreementHandle) {
    // This uses the kExchange key. It writes a temporary public key into pTempECCPubKeyBlob and an
    // agreement handle into phAgreementHandle. That handle is what SKF_GenerateKeyWithECC takes as
    // hAgreementHandle, and SKF_CloseHandle ends it.
    return kLog.Logged("SKF_GenerateAgreementDataWithECC",
                       SkfLogLine("SKF_GenerateAgreementDataWithECC").ptr(" hContainer = ", hContainer), [&] {
                           return CMgrContainer::GenerateAgreementDataWithECC(
                               hContainer, kExchange, ulAlgId, pTempECCPubKeyBlob, pbID, ulIDLen, phAgreementHandle);
                       });
}

ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, const ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                             const ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                             HANDLE* phKeyHandle) {
    // This takes the agreement handle instead of a container, so no key type passes here. The
    // other party's public key, temporary key and ID go with the handle, and the derived key's
    // handle comes back through phKeyHandle. Only the agreement handle is logged.
    return kLog.Logged("SKF_GenerateKeyWithECC",
                       SkfLogLine("SKF_GenerateKeyWithECC").ptr(" hAgreementHandle = ", hAgreementHandle), [&] {
                           return CMgrContainer::GenerateKeyWithECC(hAgreementHandle, pECCPubKeyBlob,
                                                                    pTempECCPubKeyBlob, pbID, ulIDLen, phKeyHandle);
                       });
}

ULONG SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                             const ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                             const ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                                             const BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
    // This takes the sponsor's public key, temporary public key and ID, along with this side's ID.
    // It writes this side's temporary public key into pTempECCPubKeyBlob and returns a key handle
    // through phKeyHandle, with no agreement handle in between. The key used is kExchange, and
    // only hContainer is logged.
    return kLog.Logged("SKF_GenerateAgreementDataAndKeyWithECC",
                       SkfLogLine("SKF_GenerateAgreementDataAndKeyWithECC").ptr(" hContainer = ", hContainer), [&] {
                           return CMgrContainer::GenerateAgreementDataAndKeyWithECC(
                               hContainer, kExchange, ulAlgId, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob,
                               pTempECCPubKeyBlob, pbID, ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle);
                       });
}

ULONG SKF_ECCDecrypt(HCONTAINER hContainer, const ECCCIPHERBLOB* pCipherText, BYTE* pbPlainText,
                     ULONG* pulPlainTextLen) {
    // This decrypts with kExchange. The cipher text, plain text and its length appear only by
    // address.
    return kLog.Logged(
        "SKF_ECCDecrypt",
        SkfLogLine("SKF_ECCDecrypt")
            .ptr(" hContainer = ", hContainer)
            .ptr(", pCipherText = ", pCipherText)
            .ptr(", pbPlainText", pbPlainText)
            .ptr(", pulPlainTextLen", pulPlainTextLen),
        [&] { return CMgrContainer::ECCDecrypt(hContainer, kExchange, pCipherText, pbPlainText, pulPlainTextLen); });
}

ULONG SKF_SM2_ImportPub(HCONTAINER hContainer, ULONG ulKeyType, const ECCPUBLICKEYBLOB* pPub) {
    // ulKeyType goes to ImportEccPub without a check here. The values 0 and 1 match the kExchange
    // and kSigning constants used elsewhere in this file.
    return kLog.Logged("SKF_SM2_ImportPub",
                       SkfLogLine("SKF_SM2_ImportPub")
                           .ptr(" hContainer = ", hContainer)
                           .dec(", ulKeyType = ", ulKeyType)
                           .ptr(", pPub", pPub),
                       [&] { return CMgrContainer::ImportEccPub(hContainer, ulKeyType, pPub); });
}

ULONG SKF_SM2_ImportPrv(HCONTAINER hContainer, ULONG ulKeyType, const ECCPRIVATEKEYBLOB* pPrv) {
    // The private key blob is logged by address only, so no key bytes reach the log.
    return kLog.Logged("SKF_SM2_ImportPrv",
                       SkfLogLine("SKF_SM2_ImportPrv")
                           .ptr(" hContainer = ", hContainer)
                           .dec(", ulKeyType = ", ulKeyType)
                           .ptr(", pPrv", pPrv),
                       [&] { return CMgrContainer::ImportEccPrv(hContainer, ulKeyType, pPrv); });
}

ULONG SKF_SM2_Verify(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbData, ULONG ulDataLen,
                     const ECCSIGNATUREBLOB* pSignature) {
    // The caller's key type selects the container key for ECCVerifyData. The outcome shows only in
    // the returned code.
    return kLog.Logged(
        "SKF_SM2_Verify", SignEntry("SKF_SM2_Verify", hContainer, ulKeyType, pbData, ulDataLen, pSignature),
        [&] { return CMgrContainer::ECCVerifyData(hContainer, ulKeyType, pbData, ulDataLen, pSignature); });
}

ULONG SKF_SM2_Sign(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbData, ULONG ulDataLen,
                   ECCSIGNATUREBLOB* pSignature) {
    // This makes the same CMgrContainer::ECCSignData call as SKF_ECCSignData, but with the
    // caller's key type in place of kSigning.
    return kLog.Logged(
        "SKF_SM2_Sign", SignEntry("SKF_SM2_Sign", hContainer, ulKeyType, pbData, ulDataLen, pSignature),
        [&] { return CMgrContainer::ECCSignData(hContainer, ulKeyType, pbData, ulDataLen, pSignature); });
}

ULONG SKF_SM2_Encrypt(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbPlain, ULONG ulPlainLen,
                      ECCCIPHERBLOB* pCipher) {
    // ulKeyType selects the container key for ECCEncrypt. The cipher blob written is not logged.
    return kLog.Logged("SKF_SM2_Encrypt",
                       SkfLogLine("SKF_SM2_Encrypt")
                           .ptr(" hContainer = ", hContainer)
                           .dec(", ulKeyType = ", ulKeyType)
                           .ptr(", pbPlain", pbPlain)
                           .dec(", ulPlainLen = ", ulPlainLen)
                           .ptr(", pCipher", pCipher),
                       [&] { return CMgrContainer::ECCEncrypt(hContainer, ulKeyType, pbPlain, ulPlainLen, pCipher); });
}

ULONG SKF_SM2_Decrypt(HCONTAINER hContainer, ULONG ulKeyType, const ECCCIPHERBLOB* pCipher, BYTE* pbPlain,
                      ULONG* pulPlainLen) {
    // This makes the CMgrContainer::ECCDecrypt call of SKF_ECCDecrypt, with the caller's key type
    // in place of kExchange.
    return kLog.Logged("SKF_SM2_Decrypt",
                       SkfLogLine("SKF_SM2_Decrypt")
                           .ptr(" hContainer = ", hContainer)
                           .dec(", ulKeyType = ", ulKeyType)
                           .ptr(", pCipher", pCipher)
                           .ptr(", pbPlain", pbPlain)
                           .ptr(", pulPlainLen", pulPlainLen),
                       [&] { return CMgrContainer::ECCDecrypt(hContainer, ulKeyType, pCipher, pbPlain, pulPlainLen); });
}

ULONG SKF_SM2_GenKeyPair(HCONTAINER hContainer, ULONG ulKeyType, ECCPUBLICKEYBLOB* pPub) {
    // Unlike SKF_GenECCKeyPair, this has no algorithm check and takes the key type from the
    // caller. So ulKeyType 0 asks ECCGenKeyPair for the kExchange key, which SKF_GenECCKeyPair
    // never requests.
    return kLog.Logged("SKF_SM2_GenKeyPair",
                       SkfLogLine("SKF_SM2_GenKeyPair")
                           .ptr(" hContainer = ", hContainer)
                           .dec(", ulKeyType = ", ulKeyType)
                           .ptr(", pPub", pPub),
                       [&] { return CMgrContainer::ECCGenKeyPair(hContainer, ulKeyType, pPub); });
}
