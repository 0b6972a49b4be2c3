// The RSA exports of the SKF interface: those with a container's keys go through CMgrContainer,
// those with a caller's key blob run on the host through CMgrDevice.
#include <cstring>

#include "algrithm/Pkcs1Format.h"
#include "include/skf.h"
#include "tokenh_lib/skf/MgrContainer.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/SecureMemory.h"

namespace {

// Every export in this file ends with this exit text, the result shown in decimal.
const skf::ExportLog kLog = SKF_EXPORT_LOG(" exit, ulRet = ", kDecimal);

// kExchange and kSigning are the key-type values handed to CMgrContainer. SKF_GenRSAKeyPair,
// SKF_RSASignData and SKF_RSADevVerify fix kSigning, and SKF_RSADecrypt fixes kExchange. The Ex
// and _CON forms pass the caller's ulKeyType through unchanged.
constexpr uint32_t kExchange = 0;
constexpr uint32_t kSigning = 1;
// The work area SKF_RSADecrypt deciphers into.
constexpr size_t kDecryptArea = 4096;

// The entry line of the container's raw encryption and decryption.
SkfLogLine ContainerDataEntry(const char* name, HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbInput,
                              ULONG ulInputLen, const BYTE* pbOutput, const ULONG* pulOutputLen) {
    // Every argument is logged as an address or a number; no buffer contents are written.
    // pulOutputLen is logged as a pointer, not as the length it holds.
    SkfLogLine line(name);
    line.ptr(", hContainer = ", hContainer)
        .dec(", ulKeyType = ", ulKeyType)
        .ptr(", pbInput = ", pbInput)
        .dec(", ulInputLen = ", ulInputLen)
        .ptr(", pbOutput = ", pbOutput)
        .ptr(", pulOutputLen = ", pulOutputLen);
    return line;
}

// The entry line of the two raw operations: the output length is shown by its value, in pointer
// form, when there is one.
SkfLogLine RawEntry(const char* name, DEVHANDLE hDev, const char* blobLabel, const void* blob, const BYTE* pbInput,
                    ULONG ulInputLen, const BYTE* pbOutput, const ULONG* pulOutputLen) {
    // The blob's label comes from the caller, so the private and public forms share this line.
    SkfLogLine line(name);
    line.ptr(", hDev = ", hDev)
        .ptr(blobLabel, blob)
        .ptr(", pbInput = ", pbInput)
        .dec(", ulInputLen = ", ulInputLen)
        .ptr(", pbOutput = ", pbOutput);
    // The length's value is widened and cast to a pointer so that ptr prints it. When pulOutputLen
    // is null the field is left out, and nothing is dereferenced.
    if (pulOutputLen) line.ptr(", * pulOutputLen = ", reinterpret_cast<const void*>(uintptr_t{*pulOutputLen}));
    return line;
}

}  // namespace

// The key pair is generated through CMgrDevice, not in a container. The entry line shows the
// blob's address only.
ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
    return kLog.Logged(
        "SKF_GenExtRSAKey",
        SkfLogLine("SKF_GenExtRSAKey").ptr(", hDev = ", hDev).dec(", ulBitsLen = ", ulBitsLen).ptr(", pBlob = ", pBlob),
        [&] { return CMgrDevice::RSAGenerate(hDev, ulBitsLen, pBlob); });
}

// The public key comes in as a caller's blob through CMgrDevice. ulSignLen is logged under the
// label ", ulSigLen = ".
ULONG SKF_RSAVerify(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                    const BYTE* pbSignature, ULONG ulSignLen) {
    return kLog.Logged(
        "SKF_RSAVerify",
        SkfLogLine("SKF_RSAVerify")
            .ptr(", hDev = ", hDev)
            .ptr(", pRSAPubKeyBlob = ", pRSAPubKeyBlob)
            .ptr(", pbData = ", pbData)
            .dec(", ulDataLen = ", ulDataLen)
            .ptr(", pbSignature = ", pbSignature)
            .dec(", ulSigLen = ", ulSignLen),
        [&] { return CMgrDevice::ExtRSAVerify(hDev, pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen); });
}

// The private key blob is logged by address only. RawEntry shows the output length by its value.
ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, const RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, const BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    return kLog.Logged("SKF_ExtRSAPriKeyOperation",
                       RawEntry("SKF_ExtRSAPriKeyOperation", hDev, ", pRSAPriKeyBlob = ", pRSAPriKeyBlob, pbInput,
                                ulInputLen, pbOutput, pulOutputLen),
                       [&] {
                           return CMgrDevice::ExtRSAPriKeyOperation(hDev, pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput,
                                                                    pulOutputLen);
                       });
}

// This is the public-key counterpart of SKF_ExtRSAPriKeyOperation, with the same entry line built
// by RawEntry.
ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    return kLog.Logged("SKF_ExtRSAPubKeyOperation",
                       RawEntry("SKF_ExtRSAPubKeyOperation", hDev, ", pRSAPubKeyBlob = ", pRSAPubKeyBlob, pbInput,
                                ulInputLen, pbOutput, pulOutputLen),
                       [&] {
                           return CMgrDevice::ExtRSAPubKeyOperation(hDev, pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput,
                                                                    pulOutputLen);
                       });
}

// The key type is fixed to kSigning. A caller that needs another type uses SKF_GenRSAKeyPairEx.
ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
    return kLog.Logged("SKF_GenRSAKeyPair",
                       SkfLogLine("SKF_GenRSAKeyPair")
                           .ptr(", hContainer = ", hContainer)
                           .dec(", ulBitsLen = ", ulBitsLen)
                           .ptr(", pBlob = ", pBlob),
                       [&] { return CMgrContainer::RSAGenKeyPair(hContainer, kSigning, ulBitsLen, pBlob); });
}

// ulKeyType is passed to CMgrContainer::RSAGenKeyPair unchanged.
ULONG SKF_GenRSAKeyPairEx(void* hContainer, unsigned int ulKeyType, unsigned int ulBitsLen,
                          Struct_RSAPUBLICKEYBLOB* pBlob) {
    return kLog.Logged("SKF_GenRSAKeyPairEx",
                       SkfLogLine("SKF_GenRSAKeyPairEx")
                           .ptr(", hContainer = ", hContainer)
                           .dec(", ulKeyType = ", ulKeyType)
                           .dec(", ulBitsLen = ", ulBitsLen)
                           .ptr(", pBlob = ", pBlob),
                       [&] { return CMgrContainer::RSAGenKeyPair(hContainer, ulKeyType, ulBitsLen, pBlob); });
}

// ulSymAlgId is logged under the label ", ulSysAlgId = ". The wrapped key and the encrypted data
// are logged by address and length.
ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, const BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                           const BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
    return kLog.Logged("SKF_ImportRSAKeyPair",
                       SkfLogLine("SKF_ImportRSAKeyPair")
                           .ptr(", hContainer = ", hContainer)
                           .dec(", ulSysAlgId = ", ulSymAlgId)
                           .ptr(", pbWrappedKey = ", pbWrappedKey)
                           .dec(", ulWrappedKeyLen = ", ulWrappedKeyLen)
                           .ptr(", pbEncryptedData = ", pbEncryptedData)
                           .dec(", ulEncryptedDataLen = ", ulEncryptedDataLen),
                       [&] {
                           return CMgrContainer::RSAImportKeyPair(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen,
                                                                  pbEncryptedData, ulEncryptedDataLen);
                       });
}

// Signing always uses the container's kSigning key. pulSignLen is logged by address, not value.
ULONG SKF_RSASignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                      ULONG* pulSignLen) {
    return kLog.Logged(
        "SKF_RSASignData",
        SkfLogLine("SKF_RSASignData")
            .ptr(", hContainer = ", hContainer)
            .ptr(", pbData = ", pbData)
            .dec(", ulDataLen = ", ulDataLen)
            .ptr(", pbSignature = ", pbSignature)
            .ptr(", pulSigLen = ", pulSignLen),
        [&] { return CMgrContainer::RSASignData(hContainer, kSigning, pbData, ulDataLen, pbSignature, pulSignLen); });
}

// Unlike SKF_RSAVerify, this checks against the container's kSigning key through CMgrContainer
// rather than a caller's public key blob.
ULONG SKF_RSADevVerify(void* hContainer, unsigned char* pbData, unsigned int ulDataLen, unsigned char* pbSignature,
                       unsigned int ulSignLen) {
    return kLog.Logged(
        "SKF_RSADevVerify",
        SkfLogLine("SKF_RSADevVerify")
            .ptr(", hContainer = ", hContainer)
            .ptr(", pbData = ", pbData)
            .dec(", ulDataLen = ", ulDataLen)
            .ptr(", pbSignature = ", pbSignature)
            .dec(", ulSigLen = ", ulSignLen),
        [&] { return CMgrContainer::RSAVerify(hContainer, kSigning, pbData, ulDataLen, pbSignature, ulSignLen); });
}

// This is the container's raw operation with the caller's key type; any padding is left to the
// caller.
ULONG SKF_RSAEncrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                         ULONG* pulOutputLen) {
    return kLog.Logged(
        "SKF_RSAEncrypt_CON",
        ContainerDataEntry("SKF_RSAEncrypt_CON", hContainer, ulKeyType, pbInput, ulInputLen, pbOutput, pulOutputLen),
        [&] { return CMgrContainer::RSAEncrypt(hContainer, ulKeyType, pbInput, ulInputLen, pbOutput, pulOutputLen); });
}

// This is the raw counterpart of SKF_RSADecrypt: the output is the deciphered block, with no
// padding removed.
ULONG SKF_RSADecrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                         ULONG* pulOutputLen) {
    return kLog.Logged(
        "SKF_RSADecrypt_CON",
        ContainerDataEntry("SKF_RSADecrypt_CON", hContainer, ulKeyType, pbInput, ulInputLen, pbOutput, pulOutputLen),
        [&] { return CMgrContainer::RSADecrypt(hContainer, ulKeyType, pbInput, ulInputLen, pbOutput, pulOutputLen); });
}

// SKF_RSADecrypt deciphers with the container's kExchange key into a 4096-byte wiped area, then
// strips PKCS#1 type-2 padding into a second wiped buffer. Only after that does it hand the
// message to the caller's buffer.
ULONG SKF_RSADecrypt(HCONTAINER hContainer, const BYTE* pbCipherText, ULONG ulCipherTextLen, BYTE* pbPlainText,
                     ULONG* pulPlainTextLen) {
    // reached becomes true only after a non-empty message comes out of the padding. LoggedIf
    // consults it to decide whether an exit line is written, so earlier failures return without
    // one.
    bool reached = false;
    const auto decrypt = [&]() -> uint32_t {
        // A null length pointer is refused before anything is sent to the key.
        if (!pulPlainTextLen) return SAR_INVALIDPARAMERR;
        // The raw block, with the exchange key, into a work area that is wiped afterwards.
        SecureBytes block(kDecryptArea);
        // n starts at the area's full size, 4096, as the capacity offered to RSADecrypt, which
        // replaces it with the length it produced.
        uint32_t n = static_cast<uint32_t>(block.size());
        uint32_t rc = CMgrContainer::RSADecrypt(hContainer, kExchange, pbCipherText, ulCipherTextLen, block.data(), &n);
        if (rc != SAR_OK) return rc;
        // A reported length beyond the area is refused rather than read past.
        if (n > block.size()) return SAR_RSADECERR;
        // The padding is removed in constant time; an empty message is a bad block here too.
        SecureBytes message(n);
        size_t length = 0;
        // Unpadding that fails, or that leaves zero bytes, both end in SAR_RSADECERR with no exit
        // line.
        if (!pkcs1::Type2Unpad(block.data(), n, message.data(), message.size(), &length) || length == 0)
            return SAR_RSADECERR;
        reached = true;
        bool done = false;
        // CheckOutput compares the caller's buffer and *pulPlainTextLen with length. When it sets
        // done, its rc is returned and nothing is copied.
        rc = skf::CheckOutput(pbPlainText, pulPlainTextLen, length, &done);
        if (done) return rc;
        // The copy happens only when CheckOutput did not end the call. The length is written after
        // the copy.
        std::memcpy(pbPlainText, message.data(), length);
        *pulPlainTextLen = static_cast<uint32_t>(length);
        return SAR_OK;
    };
    // Only a block whose padding was removed ends with an exit line.
    return kLog.LoggedIf("SKF_RSADecrypt",
                         SkfLogLine("SKF_RSADecrypt")
                             .ptr(", hContainer = ", hContainer)
                             .ptr(", pbCipherText = ", pbCipherText)
                             .dec(", ulCipherTextLen = ", ulCipherTextLen)
                             .ptr(", pbPlainText = ", pbPlainText)
                             .ptr(", pulPlainTextLen = ", pulPlainTextLen),
                         decrypt, [&](uint32_t) { return reached; });
}

// The exit line is extended by the callback below.
ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                              ULONG* pulDataLen, HANDLE* phSessionKey) {
    return kLog.Logged(
        "SKF_RSAExportSessionKey",
        SkfLogLine("SKF_RSAExportSessionKey")
            .ptr(", hContainer = ", hContainer)
            .dec(", ulAlgID = ", ulAlgId)
            .ptr(", pPubKey = ", pPubKey)
            .ptr(", pbData = ", pbData)
            .ptr(", pulDataLen = ", pulDataLen)
            .ptr(", phSessionKey = ", phSessionKey),
        [&] {
            // The session key is wrapped under pPubKey into pbData, and its handle comes back
            // through phSessionKey.
            return CMgrContainer::RSAExportSessionKey(hContainer, ulAlgId, pPubKey, pbData, pulDataLen, phSessionKey);
        },
        [&](SkfLogLine& exit) { exit.ptrAt(", *phSessionKey = ", phSessionKey); });
}

// ulDataLen is passed on as an int.
ULONG SKF_RSAImportPrvKeyBlob(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen) {
    return kLog.Logged("SKF_RSAImportPrvKeyBlob",
                       SkfLogLine("SKF_RSAImportPrvKeyBlob")
                           .ptr(", hContainer = ", hContainer)
                           .ptr(", pbData = ", pbData)
                           .dec(", ulDataLen = ", ulDataLen),
                       [&] { return CMgrContainer::RSAImportPrv(hContainer, pbData, static_cast<int>(ulDataLen)); });
}

// As with the private blob, the length reaches CMgrContainer as an int.
ULONG SKF_RSAImportPubKeyBlob(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen) {
    return kLog.Logged("SKF_RSAImportPubKeyBlob",
                       SkfLogLine("SKF_RSAImportPubKeyBlob")
                           .ptr(", hContainer = ", hContainer)
                           .ptr(", pbData = ", pbData)
                           .dec(", ulDataLen = ", ulDataLen),
                       [&] { return CMgrContainer::RSAImportPub(hContainer, pbData, static_cast<int>(ulDataLen)); });
}
