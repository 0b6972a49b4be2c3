#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

// The three strategies through which an application does its work. Every result is a 32-bit
// result code, 0 on success. PIN type 0 is the administrator PIN, 1 the user PIN.

class IBehavorAppPIN {
public:
    virtual uint32_t ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) = 0;
    virtual uint32_t ClearSecureState() = 0;
    virtual uint32_t GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount,
                                char* defaultPin) = 0;
    virtual uint32_t UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) = 0;
    virtual uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) = 0;
    // The application owns and deletes its strategies.
    virtual ~IBehavorAppPIN() = default;
};

class IBehavorAppFile {
public:
    virtual uint32_t FileEnum(char* names, unsigned* size) = 0;
    virtual uint32_t FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) = 0;
    virtual uint32_t FileDelete(const char* name) = 0;
    virtual uint32_t FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) = 0;
    virtual uint32_t FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out,
                              unsigned* outLen) = 0;
    virtual uint32_t FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) = 0;
    virtual ~IBehavorAppFile() = default;
};

class IBehavorApp {
public:
    // The current access right: 0 none, 1 administrator, 2 user.
    virtual uint32_t GetDeviceRight() const = 0;
    virtual uint32_t ContainerCreate(const char* name) = 0;
    virtual uint32_t ContainerDelete(const char* name) = 0;
    virtual uint32_t ContainerEnum(char* names, unsigned* size) = 0;
    virtual uint32_t ContainerOpen(const char* name, void** handle) = 0;
    virtual ~IBehavorApp() = default;
};
