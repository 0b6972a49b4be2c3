// The hash exports of the SKF interface.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrDigest.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

namespace {

// Results in this file's exit lines are printed in decimal, after the label ", exit, ulRet = ".
const skf::ExportLog kLog = SKF_EXPORT_LOG(", exit, ulRet = ", kDecimal);

}  // namespace

// pPubKey and pucID appear only as addresses. No exit callback is passed, so the handle DigestInit
// writes through phHash never reaches the exit line.
ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, const ECCPUBLICKEYBLOB* pPubKey, const BYTE* pucID, ULONG ulIDLen,
                     HANDLE* phHash) {
    return kLog.Logged("SKF_DigestInit",
                       SkfLogLine("SKF_DigestInit")
                           .ptr(", hDev = ", hDev)
                           .dec(", ulAlgID = ", ulAlgID)
                           .ptr(", pPubKey = ", pPubKey)
                           .ptr(", pucID = ", pucID)
                           .dec(", ulIDLen = ", ulIDLen)
                           .ptr(", phHash = ", phHash),
                       [&] { return CMgrDigest::DigestInit(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash); });
}

// One call to CMgrDigest::Do hashes all of pbData. pulHashLen is logged as an address, so neither
// the capacity on entry nor the length returned shows.
ULONG SKF_Digest(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
    return kLog.Logged("SKF_Digest",
                       SkfLogLine("SKF_Digest")
                           .ptr(", hHash = ", hHash)
                           .ptr(", pbData = ", pbData)
                           .dec(", ulDataLen = ", ulDataLen)
                           .ptr(", pbHashData = ", pbHashData)
                           .ptr(", pulHashLen = ", pulHashLen),
                       [&] { return CMgrDigest::Do(hHash, pbData, ulDataLen, pbHashData, pulHashLen); });
}

// Each chunk goes to DoUpdate with the hash handle, and the data bytes are not logged.
ULONG SKF_DigestUpdate(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen) {
    return kLog.Logged("SKF_DigestUpdate",
                       SkfLogLine("SKF_DigestUpdate")
                           .ptr(", hHash = ", hHash)
                           .ptr(", pbData = ", pbData)
                           .dec(", ulDataLen = ", ulDataLen),
                       [&] { return CMgrDigest::DoUpdate(hHash, pbData, ulDataLen); });
}

// Only addresses are logged, so the digest written to pHashData and its length stay out of the
// log.
ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    return kLog.Logged("SKF_DigestFinal",
                       SkfLogLine("SKF_DigestFinal")
                           .ptr(", hHash = ", hHash)
                           .ptr(", pHashData = ", pHashData)
                           .ptr(", pulHashLen = ", pulHashLen),
                       [&] { return CMgrDigest::DoFinal(hHash, pHashData, pulHashLen); });
}
