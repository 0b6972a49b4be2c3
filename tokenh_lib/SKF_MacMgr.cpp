// The MAC exports of the SKF interface.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrMac.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

namespace {

// kLog is shared by the four MAC exports below; each export's exit line carries the text ", exit
// ulRet = " followed by the result in decimal.
const skf::ExportLog kLog = SKF_EXPORT_LOG(", exit ulRet = ", kDecimal);

}  // namespace

// The entry line shows the addresses hKey, pMacParam and phMac, not the parameters they point to.
// CMgrMac::MacInit runs inside the lambda that kLog.Logged is handed.
ULONG SKF_MacInit(HANDLE hKey, const BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
    return kLog.Logged(
        "SKF_MacInit",
        SkfLogLine("SKF_MacInit").ptr(", hKey = ", hKey).ptr(", MacParam ", pMacParam).ptr(", phMac ", phMac),
        [&] { return CMgrMac::MacInit(hKey, pMacParam, phMac); });
}

// Only hMac appears in the entry line. The data pointer and both lengths go to CMgrMac::MacDo but
// are not logged.
ULONG SKF_Mac(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) {
    return kLog.Logged("SKF_Mac", SkfLogLine("SKF_Mac").ptr(", hMac = ", hMac),
                       [&] { return CMgrMac::MacDo(hMac, pbData, ulDataLen, pbMacData, pulMacLen); });
}

// The same logging pattern as SKF_Mac, with CMgrMac::MacDoUpdate doing the work.
ULONG SKF_MacUpdate(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen) {
    return kLog.Logged("SKF_MacUpdate", SkfLogLine("SKF_MacUpdate").ptr(", hMac = ", hMac),
                       [&] { return CMgrMac::MacDoUpdate(hMac, pbData, ulDataLen); });
}

// The same logging pattern again; CMgrMac::MacDoFinal takes the output buffer and its length
// pointer.
ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
    return kLog.Logged("SKF_MacFinal", SkfLogLine("SKF_MacFinal").ptr(", hMac = ", hMac),
                       [&] { return CMgrMac::MacDoFinal(hMac, pbMacData, pulMacDataLen); });
}
