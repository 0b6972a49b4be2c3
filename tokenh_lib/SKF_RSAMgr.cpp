// The RSA exports of the SKF interface: those with a caller's key blob run on the host through
// CMgrDevice.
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
    SKF_LOG(SkfLogLine(name).dec(" exit, ulRet = ", rc));
    return rc;
}

// The entry line of the two raw operations: the output length is shown by its value, in pointer
// form, when there is one.
SkfLogLine RawEntry(const char* name, DEVHANDLE hDev, const char* blobLabel, const void* blob, const BYTE* pbInput,
                    ULONG ulInputLen, const BYTE* pbOutput, const ULONG* pulOutputLen) {
    SkfLogLine line(name);
    line.ptr(", hDev = ", hDev)
        .ptr(blobLabel, blob)
        .ptr(", pbInput = ", pbInput)
        .dec(", ulInputLen = ", ulInputLen)
        .ptr(", pbOutput = ", pbOutput);
    if (pulOutputLen) line.ptr(", * pulOutputLen = ", reinterpret_cast<const void*>(uintptr_t{*pulOutputLen}));
    return line;
}

}  // namespace

ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
    return Logged("SKF_GenExtRSAKey",
                  SkfLogLine("SKF_GenExtRSAKey")
                      .ptr(", hDev = ", hDev)
                      .dec(", ulBitsLen = ", ulBitsLen)
                      .ptr(", pBlob = ", pBlob),
                  [&] { return CMgrDevice::RSAGenerate(hDev, ulBitsLen, pBlob); });
}

ULONG SKF_RSAVerify(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                    const BYTE* pbSignature, ULONG ulSignLen) {
    return Logged(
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

ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, const RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, const BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    return Logged("SKF_ExtRSAPriKeyOperation",
                  RawEntry("SKF_ExtRSAPriKeyOperation", hDev, ", pRSAPriKeyBlob = ", pRSAPriKeyBlob, pbInput,
                           ulInputLen, pbOutput, pulOutputLen),
                  [&] {
                      return CMgrDevice::ExtRSAPriKeyOperation(hDev, pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput,
                                                               pulOutputLen);
                  });
}

ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    return Logged("SKF_ExtRSAPubKeyOperation",
                  RawEntry("SKF_ExtRSAPubKeyOperation", hDev, ", pRSAPubKeyBlob = ", pRSAPubKeyBlob, pbInput,
                           ulInputLen, pbOutput, pulOutputLen),
                  [&] {
                      return CMgrDevice::ExtRSAPubKeyOperation(hDev, pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput,
                                                               pulOutputLen);
                  });
}
