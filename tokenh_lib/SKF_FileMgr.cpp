// The file exports of the SKF interface. Each checks the pointers it must use before anything
// else (0x0A000006, nothing logged), writes its entry line with the application handle, runs one
// CMgrApplication operation (no exception passes) and writes its exit line.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

namespace {

// Results are printed in decimal after the label " exit, ulRet =".
const skf::ExportLog kLog = SKF_EXPORT_LOG(" exit, ulRet =", kDecimal);

template <class F>
ULONG FileCall(const char* name, HAPPLICATION hApplication, F&& op) {
    // The entry line carries only the application handle, so file names, offsets and sizes are not
    // logged.
    return kLog.Logged(name, SkfLogLine(name).ptr(", hApplication = ", hApplication), op);
}

}  // namespace

ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
    // Only pulSize is required: szFileList is not checked and reaches FileEnum even when null.
    // Returning early here skips both log lines.
    if (!pulSize) return SAR_INVALIDPARAMERR;
    return FileCall("SKF_EnumFiles", hApplication,
                    [&] { return CMgrApplication::FileEnum(hApplication, szFileList, pulSize); });
}

ULONG SKF_CreateFile(HAPPLICATION hApplication, const char* szFileName, ULONG ulFileSize, ULONG ulReadRights,
                     ULONG ulWriteRights) {
    // ulFileSize and the two rights values pass on without a check, zero included.
    if (!szFileName) return SAR_INVALIDPARAMERR;
    return FileCall("SKF_CreateFile", hApplication, [&] {
        return CMgrApplication::FileCreate(hApplication, szFileName, ulFileSize, ulReadRights, ulWriteRights);
    });
}

ULONG SKF_DeleteFile(HAPPLICATION hApplication, const char* szFileName) {
    if (!szFileName) return SAR_INVALIDPARAMERR;
    return FileCall("SKF_DeleteFile", hApplication,
                    [&] { return CMgrApplication::FileDelete(hApplication, szFileName); });
}

ULONG SKF_GetFileInfo(HAPPLICATION hApplication, const char* szFileName, FILEATTRIBUTE* pFileInfo) {
    // Both pointers must be given: the name is passed on to be looked up, and pFileInfo is the
    // record to be filled.
    if (!szFileName || !pFileInfo) return SAR_INVALIDPARAMERR;
    return FileCall("SKF_GetFileInfo", hApplication,
                    [&] { return CMgrApplication::FileGetInfo(hApplication, szFileName, pFileInfo); });
}

ULONG SKF_ReadFile(HAPPLICATION hApplication, const char* szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                   ULONG* pulOutLen) {
    // pulOutLen must be given, while pbOutData is not checked and may reach FileRead as null.
    if (!szFileName || !pulOutLen) return SAR_INVALIDPARAMERR;
    return FileCall("SKF_ReadFile", hApplication, [&] {
        return CMgrApplication::FileRead(hApplication, szFileName, ulOffset, ulSize, pbOutData, pulOutLen);
    });
}

ULONG SKF_WriteFile(HAPPLICATION hApplication, const char* szFileName, ULONG ulOffset, const BYTE* pbData,
                    ULONG ulSize) {
    // pbData is required even for an empty write. SKF_WriteFile(h, "a", 0, nullptr, 0) returns
    // SAR_INVALIDPARAMERR without any log line.
    if (!szFileName || !pbData) return SAR_INVALIDPARAMERR;
    return FileCall("SKF_WriteFile", hApplication,
                    [&] { return CMgrApplication::FileWrite(hApplication, szFileName, ulOffset, pbData, ulSize); });
}
