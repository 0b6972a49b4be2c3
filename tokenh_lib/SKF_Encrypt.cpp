// Session-key and cipher exports of the SKF interface, and SKF_CloseHandle, which ends session-key,
// hash, MAC and key-agreement handles. The encryption exports write their entry and exit lines; the decryption exports
// write none.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrCipher.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "tokenh_lib/skf/SkfUpperLayerCalls.h"

using skf::Guarded;

namespace {

// Every logged cipher export here shares this decimal exit format.
const skf::ExportLog kLog = SKF_EXPORT_LOG(", exit, ulRet = ", kDecimal);
// SKF_CloseHandle's exit line shows no result.
const skf::ExportLog kCloseLog = SKF_EXPORT_LOG(", exit", kNoResult);

// The object model's calls up into this interface go through its exports from the start.
struct InstallCalls {
    // g_installCalls is a const object at namespace scope, so this constructor runs once, during
    // static initialisation of this file. C++ leaves its order against statics in other files
    // unspecified.
    InstallCalls() { skf::InstallUpperLayerCalls(); }
} const g_installCalls;

// The entry line of SKF_Encrypt and SKF_EncryptUpdate.
SkfLogLine DataEntry(const char* name, HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, const BYTE* pbEncryptedData,
                     const ULONG* pulEncryptedLen) {
    // SKF_Encrypt and SKF_EncryptUpdate share this builder so their lines match. pulEncryptedLen
    // shows only as an address, so neither the buffer capacity nor the length written appears.
    return SkfLogLine(name)
        .ptr(", hKey = ", hKey)
        .ptr(", pbData = ", pbData)
        .dec(", ulDataLen = ", ulDataLen)
        .ptr(", pbEncryptedData = ", pbEncryptedData)
        .ptr(", pulEncryptedLen = ", pulEncryptedLen);
}

}  // namespace

ULONG SKF_CloseHandle(HANDLE hHandle) {
    // One call ends every kind of handle. kCloseLog leaves the code out of the exit line, but the
    // code CloseHandle returns is still what the caller gets.
    return kCloseLog.Logged("SKF_CloseHandle", SkfLogLine("SKF_CloseHandle").ptr(", hHandle = ", hHandle),
                            [&] { return CMgrCipher::CloseHandle(hHandle); });
}

// The exit callback reads *phKey after SetSymmKey has run, so the line shows the new handle. That
// handle is the hKey the cipher exports below take.
ULONG SKF_SetSymmKey(HANDLE hDev, const BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
    // The key bytes never reach the log: only where they lie.
    return kLog.Logged(
        "SKF_SetSymmKey",
        SkfLogLine("SKF_SetSymmKey")
            .ptr(", hDev = ", hDev)
            .ptr(", pbKey = ", pbKey)
            .dec(", ulAlgID = ", ulAlgID)
            .ptr(", phKey = ", phKey),
        [&] { return CMgrCipher::SetSymmKey(hDev, pbKey, ulAlgID, phKey); },
        [&](SkfLogLine& exit) { exit.ptrAt(", *phKey = ", phKey); });
}

ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    // Only FeedBitLen and PaddingType reach the log, while the whole BLOCKCIPHERPARAM goes to
    // EncryptInit by value.
    return kLog.Logged("SKF_EncryptInit",
                       SkfLogLine("SKF_EncryptInit")
                           .ptr(", hKey = ", hKey)
                           .dec(", EncryptParam.FeedBitLen = ", EncryptParam.FeedBitLen)
                           .dec(", EncryptParam.PaddingType = ", EncryptParam.PaddingType),
                       [&] { return CMgrCipher::EncryptInit(hKey, EncryptParam); });
}

ULONG SKF_Encrypt(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    // All of pbData is encrypted in one call, and the bytes written are not logged.
    return kLog.Logged("SKF_Encrypt",
                       DataEntry("SKF_Encrypt", hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen),
                       [&] { return CMgrCipher::Encrypt(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen); });
}

ULONG SKF_EncryptUpdate(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                        ULONG* pulEncryptedLen) {
    // Each chunk goes to EncryptUpdate, and the output bytes are not logged.
    return kLog.Logged(
        "SKF_EncryptUpdate", DataEntry("SKF_EncryptUpdate", hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen),
        [&] { return CMgrCipher::EncryptUpdate(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen); });
}

ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
    // Only addresses are logged, so the last output and its length stay out of the log.
    return kLog.Logged("SKF_EncryptFinal",
                       SkfLogLine("SKF_EncryptFinal")
                           .ptr(", hKey = ", hKey)
                           .ptr(", pbEncryptedData = ", pbEncryptedData)
                           .ptr(", pulEncryptedDataLen = ", pulEncryptedDataLen),
                       [&] { return CMgrCipher::EncryptFinal(hKey, pbEncryptedData, pulEncryptedDataLen); });
}

ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    // Only the guard wraps this call, so the decryption exports leave no log lines, even on
    // failure. DecryptParam passes by value.
    return Guarded([&] { return CMgrCipher::DecryptInit(hKey, DecryptParam); });
}

ULONG SKF_Decrypt(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    // This follows the same unlogged pattern, so neither cipher text nor plain text ever reaches
    // the log.
    return Guarded([&] { return CMgrCipher::Decrypt(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

ULONG SKF_DecryptUpdate(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                        ULONG* pulDataLen) {
    return Guarded(
        [&] { return CMgrCipher::DecryptUpdate(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
    return Guarded([&] { return CMgrCipher::DecryptFinal(hKey, pbDecryptedData, pulDecryptedDataLen); });
}
