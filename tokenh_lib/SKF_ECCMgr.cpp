// The ECC and SM2 exports of the SKF interface: those with a caller's key blob run on the device
// through CMgrDevice.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

using skf::Guarded;

namespace {

template <class F>
ULONG Logged(const char* name, const SkfLogLine& entry, F&& op) {
    SKF_LOG(entry);
    const ULONG rc = Guarded(op);
    SKF_LOG(SkfLogLine(name).dec(", exit, ulRet = ", rc));
    return rc;
}

}  // namespace

ULONG SKF_ECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                    const ECCSIGNATUREBLOB* pSignature) {
    return Logged("SKF_ECCVerify",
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
    return Logged(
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
    return Logged(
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
    return Logged("SKF_ExtECCSign",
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
    return Logged("SKF_ExtECCVerify", SkfLogLine("SKF_ExtECCVerify").ptr(" hDev = ", hDev),
                  [&] { return CMgrDevice::ExtECCVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}
