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

namespace {

constexpr size_t kPinMin = 6;
constexpr size_t kPinMax = 16;

const skf::ExportLog kLog = SKF_EXPORT_LOG(" exit, ulRet = ", kDecimal);

// The PIN's length in characters up to its NUL, looking no further than one past the longest
// PIN accepted.
size_t PinLength(const char* pin) { return strnlen(pin, kPinMax + 1); }
bool PinLengthOk(size_t n) { return n >= kPinMin && n <= kPinMax; }

// The PIN checks of the exports: a null PIN gives `missing`, a length outside 6 to 16 characters
// `badLength`; otherwise 0, with the length written.
uint32_t CheckPin(const char* pin, uint32_t missing, uint32_t badLength, size_t* length) {
    if (!pin) return missing;
    *length = PinLength(pin);
    return PinLengthOk(*length) ? SAR_OK : badLength;
}

// The same for two PINs: both are tested for null before either length.
uint32_t CheckPins(const char* first, const char* second, uint32_t missing, uint32_t badLength, size_t* firstLength,
                   size_t* secondLength) {
    if (!first || !second) return missing;
    if (const uint32_t rc = CheckPin(first, missing, badLength, firstLength)) return rc;
    return CheckPin(second, missing, badLength, secondLength);
}

}  // namespace

ULONG SKF_CreateApplication(DEVHANDLE hDev, const char* szAppName, const char* szAdminPin, DWORD dwAdminPinRetryCount,
                            const char* szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                            HAPPLICATION* phApplication) {
    // Only a complete creation writes the exit line: a rejected PIN or a failure of either step
    // ends the call without one.
    return kLog.LoggedIf(
        "SKF_CreateApplication",
        SkfLogLine("SKF_CreateApplication").ptr(", hDev = ", hDev).text(", szName = ", szAppName),
        [&] {
            size_t adminLength = 0;
            size_t userLength = 0;
            if (const uint32_t rc = CheckPins(szAdminPin, szUserPin, SKF_PIN_MISSING, SKF_PIN_LENGTH_INVALID,
                                              &adminLength, &userLength))
                return rc;
            return CMgrDevice::CreateAndOpenApp(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin,
                                                dwUserPinRetryCount, dwCreateFileRights, phApplication);
        },
        [](uint32_t rc) { return rc == SAR_OK; });
}

ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    return kLog.Logged("SKF_EnumApplication", SkfLogLine("SKF_EnumApplication").ptr(", hDev = ", hDev),
                       [&] { return CMgrDevice::EnumApp(hDev, szAppName, pulSize); });
}

ULONG SKF_DeleteApplication(DEVHANDLE hDev, const char* szAppName) {
    return kLog.Logged("SKF_DeleteApplication",
                       SkfLogLine("SKF_DeleteApplication").ptr(", hDev = ", hDev).text(", szName = ", szAppName),
                       [&] { return CMgrDevice::DeleteApp(hDev, szAppName); });
}

ULONG SKF_OpenApplication(DEVHANDLE hDev, const char* szAppName, HAPPLICATION* phApplication) {
    return kLog.Logged(
        "SKF_OpenApplication", SkfLogLine("SKF_OpenApplication").ptr(", hDev = ", hDev).text(", szName = ", szAppName),
        [&] { return CMgrDevice::OpenApp(hDev, szAppName, phApplication); },
        [&](SkfLogLine& exit) { exit.ptrAt(", *phApplication = ", phApplication); });
}

ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
    return kLog.Logged("SKF_CloseApplication",
                       SkfLogLine("SKF_CloseApplication").ptr(", hApplication = ", hApplication),
                       [&] { return CMgrApplication::CloseApp(hApplication); });
}

ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, const char* szOldPin, const char* szNewPin,
                    ULONG* pulRetryCount) {
    size_t oldLength = 0;
    size_t newLength = 0;
    return kLog.Checked(
        "SKF_ChangePIN",
        SkfLogLine("SKF_ChangePIN")
            .ptr(", hApplication = ", hApplication)
            .dec(", ulPINType = ", ulPINType)
            .ptr(", szOldPIN = ", szOldPin)
            .ptr(", szNewPIN = ", szNewPin)
            .ptr(", pulRetryCount = ", pulRetryCount),
        [&] { return CheckPins(szOldPin, szNewPin, SAR_PIN_LEN_RANGE, SAR_PIN_LEN_RANGE, &oldLength, &newLength); },
        [&] {
            return CMgrApplication::ChangePIN(hApplication, ulPINType, szOldPin, static_cast<uint32_t>(oldLength),
                                              szNewPin, static_cast<uint32_t>(newLength), pulRetryCount);
        });
}

ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                     BOOL* pbDefaultPin) {
    return kLog.Logged("SKF_GetPINInfo",
                       SkfLogLine("SKF_GetPINInfo")
                           .ptr(", hApplication = ", hApplication)
                           .dec(", ulPINType = ", ulPINType)
                           .ptr(", pulMaxRetryCount = ", pulMaxRetryCount)
                           .ptr(", pulRemainRetryCount = ", pulRemainRetryCount)
                           .ptr(", pbDefaultPin = ", pbDefaultPin),
                       [&] {
                           return CMgrApplication::GetPINInfo(hApplication, ulPINType, pulMaxRetryCount,
                                                              pulRemainRetryCount, pbDefaultPin);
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
    entry.ptr(", pulRetryCount = ", pulRetryCount);
    size_t length = 0;
    return kLog.Checked(
        "SKF_VerifyPIN", entry, [&] { return CheckPin(szPIN, SKF_PIN_MISSING, SKF_PIN_LENGTH_INVALID, &length); },
        [&] {
            return CMgrApplication::VerifyPIN(hApplication, ulPINType, szPIN, static_cast<uint32_t>(length),
                                              pulRetryCount);
        });
}

ULONG SKF_UnblockPIN(HAPPLICATION hApplication, const char* szAdminPIN, const char* szNewUserPIN,
                     ULONG* pulRetryCount) {
    size_t adminLength = 0;
    size_t newLength = 0;
    return kLog.Checked(
        "SKF_UnblockPIN",
        SkfLogLine("SKF_UnblockPIN")
            .ptr(", hApplication = ", hApplication)
            .ptr(", szAdminPIN = ", szAdminPIN)
            .ptr(", szNewUserPIN = ", szNewUserPIN)
            .ptr(", pulRetryCount = ", pulRetryCount),
        [&] {
            return CheckPins(szAdminPIN, szNewUserPIN, SAR_PIN_LEN_RANGE, SAR_PIN_LEN_RANGE, &adminLength, &newLength);
        },
        [&] {
            return CMgrApplication::UnblockPIN(hApplication, szAdminPIN, static_cast<uint32_t>(adminLength),
                                               szNewUserPIN, static_cast<uint32_t>(newLength), pulRetryCount);
        });
}

ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
    return kLog.Logged("SKF_ClearSecureState",
                       SkfLogLine("SKF_ClearSecureState").ptr(", hApplication = ", hApplication),
                       [&] { return CMgrApplication::ClearSecureState(hApplication); });
}

ULONG SKF_GetSecureState(void* hApplication) {
    return kLog.Logged("SKF_GetSecureState", SkfLogLine("SKF_GetSecureState").ptr(", hApplication = ", hApplication),
                       [&] { return CMgrApplication::GetDeviceRight(hApplication); });
}
