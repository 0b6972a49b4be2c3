// The container exports of the SKF interface: containers, certificates, session-key import,
// public-key export and the raw key transfers.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "tokenh_lib/skf/MgrContainer.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

namespace {

// Shared by every export below; each exit line reports the result code after this text, in
// decimal.
const skf::ExportLog kLog = SKF_EXPORT_LOG(", exit, ulRet = ", kDecimal);

// The key specification a BOOL flag stands for: its byte, unchanged.
uint32_t KeySpec(BOOL flag) { return flag; }

}  // namespace

// Creates and opens in one manager call. The entry line is built before that call, so it shows the
// address in phContainer, not the handle later written there.
ULONG SKF_CreateContainer(HAPPLICATION hApplication, const char* szContainerName, HCONTAINER* phContainer) {
    return kLog.Logged(
        "SKF_CreateContainer",
        SkfLogLine("SKF_CreateContainer")
            .ptr(", hApplication = ", hApplication)
            .text(", szContainerName = ", szContainerName)
            .ptr(", phContainer = ", phContainer),
        [&] { return CMgrApplication::ContainerCreateAndOpen(hApplication, szContainerName, phContainer); });
}

// Works by name under the application handle; no container handle is taken or logged.
ULONG SKF_DeleteContainer(HAPPLICATION hApplication, const char* szContainerName) {
    return kLog.Logged("SKF_DeleteContainer",
                       SkfLogLine("SKF_DeleteContainer")
                           .ptr(", hApplication = ", hApplication)
                           .text(", szContainerName = ", szContainerName),
                       [&] { return CMgrApplication::ContainerDelete(hApplication, szContainerName); });
}

// Unlike SKF_OpenApplication, this export adds no exit field, so the handle written through
// phContainer appears only as the pointer on the entry line.
ULONG SKF_OpenContainer(HAPPLICATION hApplication, const char* szContainerName, HCONTAINER* phContainer) {
    return kLog.Logged("SKF_OpenContainer",
                       SkfLogLine("SKF_OpenContainer")
                           .ptr(", hApplication = ", hApplication)
                           .text(", szContainerName = ", szContainerName)
                           .ptr(", phContainer = ", phContainer),
                       [&] { return CMgrApplication::ContainerOpen(hApplication, szContainerName, phContainer); });
}

// The name buffer is logged by address only. The exit line adds the value at pulSize in decimal,
// as the manager left it, so both the size and the result code are recorded.
ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
    return kLog.Logged(
        "SKF_EnumContainer",
        SkfLogLine("SKF_EnumContainer")
            .ptr(", hApplication = ", hApplication)
            .ptr(", szContainerName = ", szContainerName)
            .ptr(", pulSize = ", pulSize),
        [&] { return CMgrApplication::ContainerEnum(hApplication, szContainerName, pulSize); },
        [&](SkfLogLine& exit) { exit.decAt(", *pulSize = ", pulSize); });
}

// Closing goes to the container manager, while create, delete, open and enumerate go through the
// application manager.
ULONG SKF_CloseContainer(HCONTAINER hContainer) {
    return kLog.Logged("SKF_CloseContainer", SkfLogLine("SKF_CloseContainer").ptr(", hContainer = ", hContainer),
                       [&] { return CMgrContainer::CloseContainer(hContainer); });
}

// As with the enumeration, the exit line adds, in decimal, the type written through
// pulContainerType.
ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    return kLog.Logged(
        "SKF_GetContainerType",
        SkfLogLine("SKF_GetContainerType")
            .ptr(", hContainer = ", hContainer)
            .ptr(", pulContainerType = ", pulContainerType),
        [&] { return CMgrContainer::GetContainerType(hContainer, pulContainerType); },
        [&](SkfLogLine& exit) { exit.decAt(", *pulContainerType = ", pulContainerType); });
}

// bSignFlag is logged raw and passed through KeySpec unchanged, so any nonzero BOOL reaches the
// manager as it is: a flag of 2 arrives as 2.
ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbCert, ULONG ulCertLen) {
    return kLog.Logged(
        "SKF_ImportCertificate",
        SkfLogLine("SKF_ImportCertificate")
            .ptr(", hContainer = ", hContainer)
            .raw(", bSignFlag = ", bSignFlag)
            .ptr(", pbCert = ", pbCert)
            .dec(", ulCertLen = ", ulCertLen),
        [&] { return CMgrContainer::ImportCertificate(hContainer, KeySpec(bSignFlag), pbCert, ulCertLen); });
}

// Uses the same flag handling as the import. pulCertLen is logged by address only, with no exit
// field, so the exported length does not appear in the log.
ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
    return kLog.Logged(
        "SKF_ExportCertificate",
        SkfLogLine("SKF_ExportCertificate")
            .ptr(", hContainer = ", hContainer)
            .raw(", bSignFlag = ", bSignFlag)
            .ptr(", pbCert = ", pbCert)
            .ptr(", pulCertLen = ", pulCertLen),
        [&] { return CMgrContainer::ExportCertificate(hContainer, KeySpec(bSignFlag), pbCert, pulCertLen); });
}

// Shares CMgrContainer::ImportCertificate with SKF_ImportCertificate but passes the fixed spec
// 0xFFFFFFFFu in place of a flag. SKF_ExportCACertificate passes the same value, so this import
// and that export use one spec.
ULONG SKF_ImportCACertificate(HCONTAINER hContainer, const BYTE* pbCert, ULONG ulCertLen) {
    return kLog.Logged("SKF_ImportCACertificate",
                       SkfLogLine("SKF_ImportCACertificate")
                           .ptr(", hContainer = ", hContainer)
                           .ptr(", pbCert = ", pbCert)
                           .dec(", ulCertLen = ", ulCertLen),
                       [&] { return CMgrContainer::ImportCertificate(hContainer, 0xFFFFFFFFu, pbCert, ulCertLen); });
}

// Reads back through the same fixed spec the CA import uses, with the length pointer logged by
// address only.
ULONG SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG* pulCertLen) {
    return kLog.Logged("SKF_ExportCACertificate",
                       SkfLogLine("SKF_ExportCACertificate")
                           .ptr(", hContainer = ", hContainer)
                           .ptr(", pbCert = ", pbCert)
                           .ptr(", pulCertLen = ", pulCertLen),
                       [&] { return CMgrContainer::ExportCertificate(hContainer, 0xFFFFFFFFu, pbCert, pulCertLen); });
}

// The wrapped key's length is logged in decimal and its bytes by address only; phKey is logged as
// a pointer, not as the handle it receives.
ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const BYTE* pbWrapedData, ULONG ulWrapedLen,
                           HANDLE* phKey) {
    return kLog.Logged(
        "SKF_ImportSessionKey",
        SkfLogLine("SKF_ImportSessionKey")
            .ptr(", hContainer = ", hContainer)
            .dec(", ulAlgID = ", ulAlgId)
            .ptr(", pbWrapedData = ", pbWrapedData)
            .dec(", ulWrapedLen = ", ulWrapedLen)
            .ptr(", phKey = ", phKey),
        [&] { return CMgrContainer::ImportSessionKey(hContainer, ulAlgId, pbWrapedData, ulWrapedLen, phKey); });
}

// Calls CMgrContainer::ExportPublicKey, a separate manager method from the ExportPublicKey1
// transfer further down.
ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
    return kLog.Logged(
        "SKF_ExportPublicKey",
        SkfLogLine("SKF_ExportPublicKey")
            .ptr(", hContainer = ", hContainer)
            .raw(", bSignFlag = ", bSignFlag)
            .ptr(", pbBlob = ", pbBlob)
            .ptr(", pulBlobLen = ", pulBlobLen),
        [&] { return CMgrContainer::ExportPublicKey(hContainer, KeySpec(bSignFlag), pbBlob, pulBlobLen); });
}

// Its two lines carry the name without the "1".
ULONG SKF_ImportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbBlob, ULONG ulBlobLen) {
    // Key bytes never reach the log; only the blob's address and length appear.
    return kLog.Logged(
        "SKF_ImportPrivateKey",
        SkfLogLine("SKF_ImportPrivateKey")
            .ptr(", hContainer = ", hContainer)
            .raw(", bSignFlag = ", bSignFlag)
            .ptr(", pbBlob = ", pbBlob)
            .dec(", ulBlobLen = ", ulBlobLen),
        [&] { return CMgrContainer::ImportPrivateKey1(hContainer, KeySpec(bSignFlag), pbBlob, ulBlobLen); });
}

// Unlike the private-key import, this export logs under its full name with the "1".
ULONG SKF_ExportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
    return kLog.Logged(
        "SKF_ExportPrivateKey1",
        SkfLogLine("SKF_ExportPrivateKey1")
            .ptr(", hContainer = ", hContainer)
            .raw(", bSignFlag = ", bSignFlag)
            .ptr(", pbBlob = ", pbBlob)
            .ptr(", ulBlobLen = ", pulBlobLen),
        [&] { return CMgrContainer::ExportPrivateKey1(hContainer, KeySpec(bSignFlag), pbBlob, pulBlobLen); });
}

// As in the other flag-taking transfers, the flag reaches the manager through KeySpec unchanged
// and the key bytes stay out of the log.
ULONG SKF_ImportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbBlob, ULONG ulBlobLen) {
    return kLog.Logged(
        "SKF_ImportPublicKey1",
        SkfLogLine("SKF_ImportPublicKey1")
            .ptr(", hContainer = ", hContainer)
            .raw(", bSignFlag = ", bSignFlag)
            .ptr(", pbBlob = ", pbBlob)
            .dec(", ulBlobLen = ", ulBlobLen),
        [&] { return CMgrContainer::ImportPublicKey1(hContainer, KeySpec(bSignFlag), pbBlob, ulBlobLen); });
}

// Only the addresses of the output blob and of its length appear in the log.
ULONG SKF_ExportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
    return kLog.Logged(
        "SKF_ExportPublicKey1",
        SkfLogLine("SKF_ExportPublicKey1")
            .ptr(", hContainer = ", hContainer)
            .raw(", bSignFlag = ", bSignFlag)
            .ptr(", pbBlob = ", pbBlob)
            .ptr(", ulBlobLen = ", pulBlobLen),
        [&] { return CMgrContainer::ExportPublicKey1(hContainer, KeySpec(bSignFlag), pbBlob, pulBlobLen); });
}
