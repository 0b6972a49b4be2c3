/*
 * Declares one fallback class per strategy interface; each overrides every pure method of its
 * interface, so each can be instantiated on its own. A family's application can therefore be given
 * a complete set of strategies and replace only the ones its device supports by deriving from
 * these.
 */
#pragma once
#include "tokenh_lib/app/BehavorAppInterfaces.h"

// The three application strategies of a family that offers none of their operations: each
// answers 0x0A000003 and does nothing. A family that offers some derives from one and overrides
// those.

class BehavorAppPINNotOffered : public IBehavorAppPIN {
public:
    // The parameter names are kept only for reading; the definitions ignore every argument.
    uint32_t ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) override;
    uint32_t ClearSecureState() override;
    uint32_t GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount, char* defaultPin) override;
    uint32_t UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) override;
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;
};

// File strategy fallback: enumeration, creation, deletion, attribute query, read and write all
// fail alike.
class BehavorAppFileNotOffered : public IBehavorAppFile {
public:
    uint32_t FileEnum(char* names, unsigned* size) override;
    uint32_t FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) override;
    uint32_t FileDelete(const char* name) override;
    uint32_t FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) override;
    uint32_t FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out, unsigned* outLen) override;
    uint32_t FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) override;
};

// Application fallback: the right query and every container operation fail alike, so no container
// can be made or reached through it.
class BehavorAppNotOffered : public IBehavorApp {
public:
    uint32_t GetDeviceRight() const override;
    uint32_t ContainerCreate(const char* name) override;
    uint32_t ContainerDelete(const char* name) override;
    uint32_t ContainerEnum(char* names, unsigned* size) override;
    uint32_t ContainerOpen(const char* name, void** handle) override;
};
