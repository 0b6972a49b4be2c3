// The device exports of the SKF interface. Each writes its entry line, runs one CMgrDevice
// operation (no exception passes), writes its exit line with the code in hexadecimal and returns
// the code.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

using skf::Guarded;

namespace {

const skf::ExportLog kLog = SKF_EXPORT_LOG(" exit ulRet = ", kHexadecimal);

// The exports whose entry line shows the device handle only.
template <class F>
ULONG DeviceCall(const char* name, DEVHANDLE hDev, F&& op) {
    return kLog.Logged(name, SkfLogLine(name).ptr(" hDev = ", hDev), op);
}

}  // namespace

ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
    SKF_LOG(SkfLogLine("SKF_WaitForDevEvent").label(" "));
    const ULONG rc = Guarded([&] { return CMgrDevice::WaitForDevEvent(szDevName, pulDevNameLen, pulEvent); });
    SKF_LOG(kLog.Exit("SKF_WaitForDevEvent", rc));
    return rc;
}

ULONG SKF_CancelWaitForDevEvent(void) {
    SKF_LOG(SkfLogLine("SKF_CancelWaitForDevEvent").label(" "));
    const ULONG rc = Guarded([] { return CMgrDevice::CancelWaitForDevEvent(); });
    SKF_LOG(kLog.Exit("SKF_CancelWaitForDevEvent", rc));
    return rc;
}

ULONG SKF_ConfigDev(const char* szName) {
    return Guarded([&] { return CMgrDevice::ConfigDev(szName); });
}

ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    SKF_LOG(SkfLogLine("SKF_EnumDev")
                .raw(", bPresent = ", bPresent)
                .ptr(", szNameList = ", szNameList)
                .ptr(", pulSize = ", pulSize)
                .decAt(", *pulSize = ", pulSize));
    const ULONG rc = Guarded([&] { return CMgrDevice::EnumDev(szNameList, pulSize); });
    SKF_LOG(kLog.Exit("SKF_EnumDev", rc));
    return rc;
}

ULONG SKF_ConnectDev(const char* szName, DEVHANDLE* phDev) {
    SKF_LOG(
        SkfLogLine("SKF_ConnectDev").text(" szName = ", szName).ptr(", phDev = ", phDev).ptrAt(", *phDev = ", phDev));
    const ULONG rc = Guarded([&] { return CMgrDevice::ConnectDev(szName, phDev); });
    SKF_LOG(kLog.Exit("SKF_ConnectDev", rc).ptrAt(", *phDev = ", phDev));
    return rc;
}

ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
    SKF_LOG(SkfLogLine("SKF_DisconnectDev").ptr(" hDev = ", hDev));
    const ULONG rc = Guarded([&] { return CMgrDevice::DisConnectDev(hDev); });
    SKF_LOG(kLog.Exit("SKF_DisconnectDev", rc));
    return rc;
}

ULONG SKF_GetDevState(const char* szDevName, ULONG* pulDevState) {
    SKF_LOG(SkfLogLine("SKF_GetDevState").text(" szDevName = ", szDevName).ptr(", pulDevState = ", pulDevState));
    const ULONG rc = Guarded([&] { return CMgrDevice::GetDevState(szDevName, pulDevState); });
    SkfLogLine exit = kLog.Exit("SKF_GetDevState", rc);
    if (pulDevState) exit.hex(", pulDevState = ", *pulDevState);
    SKF_LOG(exit);
    return rc;
}

ULONG SKF_SetLabel(DEVHANDLE hDev, const char* szLabel) {
    SKF_LOG(SkfLogLine("SKF_SetLabel").ptr(" hDev = ", hDev).text(", szLabel ", szLabel));
    const ULONG rc = Guarded([&] { return CMgrDevice::WriteLabel(hDev, szLabel); });
    SKF_LOG(kLog.Exit("SKF_SetLabel", rc));
    return rc;
}

ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    SKF_LOG(SkfLogLine("SKF_GetDevInfo").ptr(" hDev = ", hDev).ptr(", pDevInfo = ", pDevInfo));
    const ULONG rc = Guarded([&] { return CMgrDevice::GetDeviceInfo(hDev, pDevInfo); });
    SKF_LOG(kLog.Exit("SKF_GetDevInfo", rc));
    return rc;
}

ULONG SKF_GetDevSerailNumber(void* hDev, char* szSerial) {
    return Guarded([&] { return CMgrDevice::GetSerialNumber(hDev, szSerial); });
}

ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
    SKF_LOG(SkfLogLine("SKF_LockDev").ptr(" hDev = ", hDev).dec(", ulTimeOut = ", ulTimeOut));
    const ULONG rc = Guarded([&] { return CMgrDevice::LockDev(hDev, ulTimeOut); });
    // A rejected handle ends the call without an exit line (the lock itself never gives this code).
    if (rc == SAR_INVALIDPARAMERR) return rc;
    SKF_LOG(kLog.Exit("SKF_LockDev", rc));
    return rc;
}

ULONG SKF_UnlockDev(DEVHANDLE hDev) {
    SKF_LOG(SkfLogLine("SKF_UnlockDev").ptr(" hDev = ", hDev));
    const ULONG rc = Guarded([&] { return CMgrDevice::UnlockDev(hDev); });
    if (rc == SAR_INVALIDPARAMERR) return rc;
    SKF_LOG(kLog.Exit("SKF_UnlockDev", rc));
    return rc;
}

ULONG SKF_Transmit(DEVHANDLE hDev, const BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen) {
    return DeviceCall("SKF_Transmit", hDev,
                      [&] { return CMgrDevice::Transmit(hDev, pbCommand, ulCommandLen, pbData, pulDataLen); });
}

ULONG SKF_DevAuth(DEVHANDLE hDev, const BYTE* pbAuthData, ULONG ulLen) {
    return DeviceCall("SKF_DevAuth", hDev, [&] { return CMgrDevice::DevAuth(hDev, pbAuthData, ulLen); });
}

ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, const BYTE* pbKeyValue, ULONG ulKeyLen) {
    return DeviceCall("SKF_ChangeDevAuthKey", hDev,
                      [&] { return CMgrDevice::ChangeDevAuthKey(hDev, pbKeyValue, ulKeyLen); });
}

ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return DeviceCall("SKF_GenRandom", hDev, [&] { return CMgrDevice::GenRandom(hDev, pbRandom, ulRandomLen); });
}

ULONG SKF_SM1_Encrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SM1_Encrypt_ECB", hDev,
                      [&] { return CMgrDevice::SM1_ECB_Encrypt(hDev, pbKey, pbInput, pbOutput); });
}

ULONG SKF_SM1_Decrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SM1_Decrypt_ECB", hDev,
                      [&] { return CMgrDevice::SM1_ECB_Decrypt(hDev, pbKey, pbInput, pbOutput); });
}

ULONG SKF_SM4_Encrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SM4_Encrypt_ECB", hDev,
                      [&] { return CMgrDevice::SM4_ECB_Encrypt(hDev, pbKey, pbInput, pbOutput); });
}

ULONG SKF_SM4_Decrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SM4_Decrypt_ECB", hDev,
                      [&] { return CMgrDevice::SM4_ECB_Decrypt(hDev, pbKey, pbInput, pbOutput); });
}

ULONG SKF_SSF33_Encrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SSF33_Encrypt_ECB", hDev,
                      [&] { return CMgrDevice::SSF33_ECB_Encrypt(hDev, pbKey, pbInput, pbOutput); });
}

ULONG SKF_SSF33_Decrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SSF33_Decrypt_ECB", hDev,
                      [&] { return CMgrDevice::SSF33_ECB_Decrypt(hDev, pbKey, pbInput, pbOutput); });
}

ULONG SKF_SymmECB(DEVHANDLE hDev, ULONG ulAlgID, BOOL bEncrypt, const BYTE* pbKey, ULONG /*ulKeyLen*/,
                  ULONG /*ulDataLen*/, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SymmECB", hDev,
                      [&] { return CMgrDevice::SymmECB(hDev, ulAlgID, bEncrypt != 0, pbKey, pbInput, pbOutput); });
}
