// The application and PIN exports of the SKF interface. Each writes its entry line, checks its
// PINs (a rejected PIN ends the call at once, without an exit line), runs one manager operation
// (no exception passes) and writes its exit line with the code in decimal. PINs never reach the
// log: SKF_VerifyPIN shows a fixed mask, the others the PIN pointers only.
#include <cstring>

#include "include/skf.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfExportLog.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

using skf::Guarded;

namespace {

constexpr size_t kPinMin = 6;
constexpr size_t kPinMax = 16;

const skf::ExportLog kLog = SKF_EXPORT_LOG(" exit, ulRet = ", kDecimal);

// The PIN's length in characters up to its NUL, looking no further than one past the longest
// PIN accepted.
size_t PinLength(const char* pin) { return strnlen(pin, kPinMax + 1); }
bool PinLengthOk(size_t n) { return n >= kPinMin && n <= kPinMax; }

template <class F>
ULONG Call(const char* name, F&& op) {
    const ULONG rc = Guarded(op);
    SKF_LOG(kLog.Exit(name, rc));
    return rc;
}

}  // namespace

ULONG SKF_CreateApplication(DEVHANDLE hDev, const char* szAppName, const char* szAdminPin, DWORD dwAdminPinRetryCount,
                            const char* szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                            HAPPLICATION* phApplication) {
    SKF_LOG(SkfLogLine("SKF_CreateApplication").ptr(", hDev = ", hDev).text(", szName = ", szAppName));
    if (!szAdminPin || !szUserPin) return SKF_PIN_MISSING;
    if (!PinLengthOk(PinLength(szAdminPin)) || !PinLengthOk(PinLength(szUserPin))) return SKF_PIN_LENGTH_INVALID;
    const ULONG rc = Guarded([&] {
        return CMgrDevice::CreateAndOpenApp(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin,
                                            dwUserPinRetryCount, dwCreateFileRights, phApplication);
    });
    // Only a complete creation writes the exit line.
    if (rc != SAR_OK) return rc;
    SKF_LOG(kLog.Exit("SKF_CreateApplication", rc));
    return rc;
}

ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    SKF_LOG(SkfLogLine("SKF_EnumApplication").ptr(", hDev = ", hDev));
    return Call("SKF_EnumApplication", [&] { return CMgrDevice::EnumApp(hDev, szAppName, pulSize); });
}

ULONG SKF_DeleteApplication(DEVHANDLE hDev, const char* szAppName) {
    SKF_LOG(SkfLogLine("SKF_DeleteApplication").ptr(", hDev = ", hDev).text(", szName = ", szAppName));
    return Call("SKF_DeleteApplication", [&] { return CMgrDevice::DeleteApp(hDev, szAppName); });
}

ULONG SKF_OpenApplication(DEVHANDLE hDev, const char* szAppName, HAPPLICATION* phApplication) {
    SKF_LOG(SkfLogLine("SKF_OpenApplication").ptr(", hDev = ", hDev).text(", szName = ", szAppName));
    const ULONG rc = Guarded([&] { return CMgrDevice::OpenApp(hDev, szAppName, phApplication); });
    SKF_LOG(kLog.Exit("SKF_OpenApplication", rc).ptrAt(", *phApplication = ", phApplication));
    return rc;
}

ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
    SKF_LOG(SkfLogLine("SKF_CloseApplication").ptr(", hApplication = ", hApplication));
    return Call("SKF_CloseApplication", [&] { return CMgrApplication::CloseApp(hApplication); });
}

ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, const char* szOldPin, const char* szNewPin,
                    ULONG* pulRetryCount) {
    SKF_LOG(SkfLogLine("SKF_ChangePIN")
                .ptr(", hApplication = ", hApplication)
                .dec(", ulPINType = ", ulPINType)
                .ptr(", szOldPIN = ", szOldPin)
                .ptr(", szNewPIN = ", szNewPin)
                .ptr(", pulRetryCount = ", pulRetryCount));
    if (!szOldPin || !szNewPin) return SAR_PIN_LEN_RANGE;
    const size_t oldLength = PinLength(szOldPin);
    if (!PinLengthOk(oldLength)) return SAR_PIN_LEN_RANGE;
    const size_t newLength = PinLength(szNewPin);
    if (!PinLengthOk(newLength)) return SAR_PIN_LEN_RANGE;
    return Call("SKF_ChangePIN", [&] {
        return CMgrApplication::ChangePIN(hApplication, ulPINType, szOldPin, static_cast<uint32_t>(oldLength), szNewPin,
                                          static_cast<uint32_t>(newLength), pulRetryCount);
    });
}

ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                     BOOL* pbDefaultPin) {
    SKF_LOG(SkfLogLine("SKF_GetPINInfo")
                .ptr(", hApplication = ", hApplication)
                .dec(", ulPINType = ", ulPINType)
                .ptr(", pulMaxRetryCount = ", pulMaxRetryCount)
                .ptr(", pulRemainRetryCount = ", pulRemainRetryCount)
                .ptr(", pbDefaultPin = ", pbDefaultPin));
    return Call("SKF_GetPINInfo", [&] {
        return CMgrApplication::GetPINInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount,
                                           pbDefaultPin);
    });
}

ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, const char* szPIN, ULONG* pulRetryCount) {
    SkfLogLine entry("SKF_VerifyPIN");
    entry.ptr(", hApplication = ", hApplication).dec(", ulPINType = ", ulPINType);
    // A missing PIN ends the line as every null text does; a present one shows only the mask.
    if (szPIN)
        entry.mask(", szPIN = ");
    else
        entry.text(", szPIN = ", nullptr);
    SKF_LOG(entry.ptr(", pulRetryCount = ", pulRetryCount));
    if (!szPIN) return SKF_PIN_MISSING;
    const size_t length = PinLength(szPIN);
    if (!PinLengthOk(length)) return SKF_PIN_LENGTH_INVALID;
    return Call("SKF_VerifyPIN", [&] {
        return CMgrApplication::VerifyPIN(hApplication, ulPINType, szPIN, static_cast<uint32_t>(length), pulRetryCount);
    });
}

ULONG SKF_UnblockPIN(HAPPLICATION hApplication, const char* szAdminPIN, const char* szNewUserPIN,
                     ULONG* pulRetryCount) {
    SKF_LOG(SkfLogLine("SKF_UnblockPIN")
                .ptr(", hApplication = ", hApplication)
                .ptr(", szAdminPIN = ", szAdminPIN)
                .ptr(", szNewUserPIN = ", szNewUserPIN)
                .ptr(", pulRetryCount = ", pulRetryCount));
    if (!szAdminPIN || !szNewUserPIN) return SAR_PIN_LEN_RANGE;
    const size_t adminLength = PinLength(szAdminPIN);
    if (!PinLengthOk(adminLength)) return SAR_PIN_LEN_RANGE;
    const size_t newLength = PinLength(szNewUserPIN);
    if (!PinLengthOk(newLength)) return SAR_PIN_LEN_RANGE;
    return Call("SKF_UnblockPIN", [&] {
        return CMgrApplication::UnblockPIN(hApplication, szAdminPIN, static_cast<uint32_t>(adminLength), szNewUserPIN,
                                           static_cast<uint32_t>(newLength), pulRetryCount);
    });
}

ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
    SKF_LOG(SkfLogLine("SKF_ClearSecureState").ptr(", hApplication = ", hApplication));
    return Call("SKF_ClearSecureState", [&] { return CMgrApplication::ClearSecureState(hApplication); });
}

ULONG SKF_GetSecureState(void* hApplication) {
    SKF_LOG(SkfLogLine("SKF_GetSecureState").ptr(", hApplication = ", hApplication));
    return Call("SKF_GetSecureState", [&] { return CMgrApplication::GetDeviceRight(hApplication); });
}
