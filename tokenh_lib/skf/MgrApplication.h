#pragma once
#include <cstddef>
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

// The application half of the SKF interface, without the C exports: resolves application
// handles (with a reference held for the call), takes the application's lock (the device lock,
// then the application's own, waiting without limit) and runs the application's PIN, file and
// container operations. Static methods only, no state. Results are GM/T 0016 codes; an unknown
// handle or an object that is not an application gives 0x0A000006 unless a method says
// otherwise, and a null pointer that must be read or written gives 0x0A000006.
class CMgrApplication {
public:
    CMgrApplication() = delete;

    // Each PIN is handed on as a private copy of at most this many characters (the rest is
    // dropped), NUL-terminated and wiped after the call. The copy takes the given length, never
    // more: a caller's PIN need not end with a NUL.
    static constexpr size_t kPinCopyMax = 128;

    // Releases the caller's reference; 0x0A000005 when there is no application with the handle.
    // The caller's last reference ends its log-in on the application (CApplicationBase::EndLogInOf,
    // which takes the application lock).
    static uint32_t CloseApp(void* app);
    // Ends the log-in of the caller the thread works for, its handle staying open (the PKCS#11
    // module's last session closed). 0x0A000005 for an unknown handle.
    static uint32_t EndCallerLogIn(void* app);

    // --- PINs and login state ---

    static uint32_t ChangePIN(void* app, uint32_t type, const char* oldPin, uint32_t oldPinLength, const char* newPin,
                              uint32_t newPinLength, uint32_t* retryCount);
    static uint32_t GetPINInfo(void* app, uint32_t type, uint32_t* maxRetryCount, uint32_t* remainRetryCount,
                               uint8_t* defaultPin);
    // A wrong PIN gives 0x0A000024 with the remaining tries in *retryCount.
    static uint32_t VerifyPIN(void* app, uint32_t type, const char* pin, uint32_t pinLength, uint32_t* retryCount);
    static uint32_t UnblockPIN(void* app, const char* adminPin, uint32_t adminPinLength, const char* newUserPin,
                               uint32_t newUserPinLength, uint32_t* retryCount);
    static uint32_t ClearSecureState(void* app);
    // The login right (0 none, 1 administrator, 2 user) as the result, or an error code.
    static uint32_t GetDeviceRight(void* app);

    // --- files (name lists and reads follow the size rules of every SKF output buffer) ---

    static uint32_t FileEnum(void* app, char* names, uint32_t* size);
    static uint32_t FileCreate(void* app, const char* name, uint32_t size, uint32_t readRights, uint32_t writeRights);
    static uint32_t FileDelete(void* app, const char* name);
    static uint32_t FileGetInfo(void* app, const char* name, Struct_FILEATTRIBUTE* info);
    static uint32_t FileRead(void* app, const char* name, uint32_t offset, uint32_t size, unsigned char* out,
                             uint32_t* outLength);
    static uint32_t FileWrite(void* app, const char* name, uint32_t offset, const unsigned char* data, uint32_t length);

    // --- containers (for the container exports and the PKCS#11 module) ---

    static uint32_t ContainerCreate(void* app, const char* name);
    static uint32_t ContainerDelete(void* app, const char* name);
    static uint32_t ContainerEnum(void* app, char* names, uint32_t* size);
    // *container receives the container's handle, with a reference for the caller.
    static uint32_t ContainerOpen(void* app, const char* name, void** container);
    // Creates the container and opens it, under the application lock: 0x0A00002F when a
    // container of that name (in any letter case) is open already; a container that is created
    // but cannot be opened is deleted again, and the open's failure returned.
    static uint32_t ContainerCreateAndOpen(void* app, const char* name, void** container);
};
