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

// Every logged export below shares this log. Unlike the other export files, which print the result
// in decimal, this one prints it in hexadecimal, so the same code reads differently in the device
// lines.
const skf::ExportLog kLog = SKF_EXPORT_LOG(" exit ulRet = ", kHexadecimal);

// The exports whose entry line shows the device handle only.
template <class F>
ULONG DeviceCall(const char* name, DEVHANDLE hDev, F&& op) {
    // The entry line holds only the export's name and its handle, so none of these exports'
    // buffers, lengths or keys reach the log. The same name also tags the call inside Logged.
    return kLog.Logged(name, SkfLogLine(name).ptr(" hDev = ", hDev), op);
}

// A rejected handle (none open, or not a device) ends SKF_LockDev and SKF_UnlockDev without an exit
// line (the lock itself never gives these codes).
bool HandleAccepted(uint32_t rc) { return rc != SAR_INVALIDPARAMERR && rc != SAR_INVALIDHANDLEERR; }

}  // namespace

// The entry line holds only the name and a blank label. The name buffer and the two pointers pass
// to CMgrDevice without being logged.
ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
    return kLog.Logged("SKF_WaitForDevEvent", SkfLogLine("SKF_WaitForDevEvent").label(" "),
                       [&] { return CMgrDevice::WaitForDevEvent(szDevName, pulDevNameLen, pulEvent); });
}

// The operation takes no argument, so this entry line carries only the name, like
// SKF_WaitForDevEvent's.
ULONG SKF_CancelWaitForDevEvent(void) {
    return kLog.Logged("SKF_CancelWaitForDevEvent", SkfLogLine("SKF_CancelWaitForDevEvent").label(" "),
                       [] { return CMgrDevice::CancelWaitForDevEvent(); });
}

// Only the guard wraps this call, so it writes neither an entry nor an exit line. szName reaches
// ConfigDev as given.
ULONG SKF_ConfigDev(const char* szName) {
    return Guarded([&] { return CMgrDevice::ConfigDev(szName); });
}

// bPresent shows in the entry line but is never passed on. EnumDev gets just the buffer and the
// size pointer, so TRUE and FALSE give the same listing. The entry line shows both the address in
// pulSize and the size it points to.
ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    return kLog.Logged("SKF_EnumDev",
                       SkfLogLine("SKF_EnumDev")
                           .raw(", bPresent = ", bPresent)
                           .ptr(", szNameList = ", szNameList)
                           .ptr(", pulSize = ", pulSize)
                           .decAt(", *pulSize = ", pulSize),
                       [&] { return CMgrDevice::EnumDev(szNameList, pulSize); });
}

ULONG SKF_ConnectDev(const char* szName, DEVHANDLE* phDev) {
    // *phDev is an output: before the call it holds whatever the caller's memory held (mostly
    // never set), which is neither read nor logged; the exit line shows the handle written.
    return kLog.Logged(
        "SKF_ConnectDev", SkfLogLine("SKF_ConnectDev").text(" szName = ", szName).ptr(", phDev = ", phDev),
        [&] { return CMgrDevice::ConnectDev(szName, phDev); },
        [&](SkfLogLine& exit) { exit.ptrAt(", *phDev = ", phDev); });
}

// The log tag is spelled "SKF_DisconnectDev", with a small c, unlike the export's name, so log
// searches must use that spelling.
ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
    return kLog.Logged("SKF_DisconnectDev", SkfLogLine("SKF_DisconnectDev").ptr(" hDev = ", hDev),
                       [&] { return CMgrDevice::DisConnectDev(hDev); });
}

ULONG SKF_GetDevState(const char* szDevName, ULONG* pulDevState) {
    return kLog.Logged(
        "SKF_GetDevState",
        SkfLogLine("SKF_GetDevState").text(" szDevName = ", szDevName).ptr(", pulDevState = ", pulDevState),
        [&] { return CMgrDevice::GetDevState(szDevName, pulDevState); },
        [&](SkfLogLine& exit) {
            // The exit line reuses the label ", pulDevState = ": on entry it carries the address,
            // on exit the state read through it, in hexadecimal. The null check keeps a null
            // pointer from being read.
            if (pulDevState) exit.hex(", pulDevState = ", *pulDevState);
        });
}

// The label text goes to the log in full, and the work is done by CMgrDevice::WriteLabel.
ULONG SKF_SetLabel(DEVHANDLE hDev, const char* szLabel) {
    return kLog.Logged("SKF_SetLabel", SkfLogLine("SKF_SetLabel").ptr(" hDev = ", hDev).text(", szLabel ", szLabel),
                       [&] { return CMgrDevice::WriteLabel(hDev, szLabel); });
}

// Only addresses are logged, so the DEVINFO that GetDeviceInfo fills never appears in the exit
// line.
ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    return kLog.Logged("SKF_GetDevInfo",
                       SkfLogLine("SKF_GetDevInfo").ptr(" hDev = ", hDev).ptr(", pDevInfo = ", pDevInfo),
                       [&] { return CMgrDevice::GetDeviceInfo(hDev, pDevInfo); });
}

// Only the guard wraps this call, so it writes no log lines. hDev is typed void* here and passed
// on as is.
ULONG SKF_GetDevSerailNumber(void* hDev, char* szSerial) {
    return Guarded([&] { return CMgrDevice::GetSerialNumber(hDev, szSerial); });
}

ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
    // LoggedIf hands the lock's result to HandleAccepted. SAR_OK gives true and the exit line is
    // written; SAR_INVALIDHANDLEERR gives false and it is not. ulTimeOut is logged in decimal, and
    // its meaning is left to LockDev.
    return kLog.LoggedIf(
        "SKF_LockDev", SkfLogLine("SKF_LockDev").ptr(" hDev = ", hDev).dec(", ulTimeOut = ", ulTimeOut),
        [&] { return CMgrDevice::LockDev(hDev, ulTimeOut); }, HandleAccepted);
}

ULONG SKF_UnlockDev(DEVHANDLE hDev) {
    // This uses the same predicate as SKF_LockDev, so a rejected handle leaves no exit line here
    // either.
    return kLog.LoggedIf(
        "SKF_UnlockDev", SkfLogLine("SKF_UnlockDev").ptr(" hDev = ", hDev), [&] { return CMgrDevice::UnlockDev(hDev); },
        HandleAccepted);
}

// Only hDev is shown: the command and response bytes and both lengths stay out of the log.
ULONG SKF_Transmit(DEVHANDLE hDev, const BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen) {
    return DeviceCall("SKF_Transmit", hDev,
                      [&] { return CMgrDevice::Transmit(hDev, pbCommand, ulCommandLen, pbData, pulDataLen); });
}

// The authentication data and its length are not logged.
ULONG SKF_DevAuth(DEVHANDLE hDev, const BYTE* pbAuthData, ULONG ulLen) {
    return DeviceCall("SKF_DevAuth", hDev, [&] { return CMgrDevice::DevAuth(hDev, pbAuthData, ulLen); });
}

// The new key value and its length are not logged.
ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, const BYTE* pbKeyValue, ULONG ulKeyLen) {
    return DeviceCall("SKF_ChangeDevAuthKey", hDev,
                      [&] { return CMgrDevice::ChangeDevAuthKey(hDev, pbKeyValue, ulKeyLen); });
}

// The random bytes produced are not logged.
ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return DeviceCall("SKF_GenRandom", hDev, [&] { return CMgrDevice::GenRandom(hDev, pbRandom, ulRandomLen); });
}

// No length passes here or to SM1_ECB_Encrypt, so how many bytes pbInput and pbOutput must hold is
// settled inside CMgrDevice. The other fixed ECB exports below take the same arguments.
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

// ulKeyLen and ulDataLen are dropped, as in the fixed ECB exports. bEncrypt != 0 turns any
// non-zero BOOL into true, so bEncrypt = 2 encrypts and 0 decrypts.
ULONG SKF_SymmECB(DEVHANDLE hDev, ULONG ulAlgID, BOOL bEncrypt, const BYTE* pbKey, ULONG /*ulKeyLen*/,
                  ULONG /*ulDataLen*/, const BYTE* pbInput, BYTE* pbOutput) {
    return DeviceCall("SKF_SymmECB", hDev,
                      [&] { return CMgrDevice::SymmECB(hDev, ulAlgID, bEncrypt != 0, pbKey, pbInput, pbOutput); });
}
