#pragma once
#include "tokenh_lib/app/BehavorAppInterfaces.h"

class CApplicationMass1;
class CObjectContainerMass1;

// The PIN work of a Mass1 application in its directory: verification by challenge and response
// (plainly on keys of version 0.1), change, reload of the user PIN under the administrator PIN,
// the PIN state, and the reset that clears the security state.
class BehavorAppPINMass1 : public IBehavorAppPIN {
public:
    explicit BehavorAppPINMass1(CApplicationMass1* app) : m_app(app) {}

    uint32_t ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) override;
    uint32_t ClearSecureState() override;
    uint32_t GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount, char* defaultPin) override;
    // A wrong administrator PIN gives 0x0A000024 with its tries left.
    uint32_t UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) override;
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;

private:
    CApplicationMass1* m_app;
};

// The files of a Mass1 application, kept as file objects (slots of the file index).
class BehavorAppFileMass1 : public IBehavorAppFile {
public:
    explicit BehavorAppFileMass1(CApplicationMass1* app) : m_app(app) {}

    uint32_t FileEnum(char* names, unsigned* size) override;
    uint32_t FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) override;
    uint32_t FileDelete(const char* name) override;
    uint32_t FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) override;
    uint32_t FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out, unsigned* outLen) override;
    uint32_t FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) override;

    // 0 when a slot of the file index holds a file of that name (ignoring ASCII case), else
    // 0x0A000031; the transfer failure when the index or a file's record could not be read.
    uint32_t FileCheckStatus(const char* name);

private:
    CApplicationMass1* m_app;
};

// The containers of a Mass1 application: read from the object index whenever needed; in memory
// only while callers hold them open.
class BehavorAppMass1 : public IBehavorApp {
public:
    explicit BehavorAppMass1(CApplicationMass1* app) : m_app(app) {}

    // 2 user, 1 administrator, 0 none, from the privilege files the session can read; the
    // device layer's code when the directory or a privilege file could not be read.
    uint32_t GetDeviceRight() const override;
    // 0x0A000006 for a null or empty name; 0x0A000033 when the name exists (ignoring case).
    uint32_t ContainerCreate(const char* name) override;
    // 0x0A000034 unknown; 0x0A000036 while a caller holds it open. Its certificates, then its
    // keys, then its record: a refusal is answered with the container still listed, holding the
    // members not yet deleted, and the deletion tried again finishes it.
    uint32_t ContainerDelete(const char* name) override;
    uint32_t ContainerEnum(char* names, unsigned* size) override;
    uint32_t ContainerOpen(const char* name, void** handle) override;

    // 0 when a stored container has the name, 0x0A000034 when none, or the index read failure.
    // A container record that could not be read (a transfer failure) may hold the name: its
    // failure is returned, never 0x0A000034.
    uint32_t CheckContainerStatus(const char* name);
    // The stored container of that name, built (not loaded, reference count 0) for the caller;
    // failures as CheckContainerStatus.
    uint32_t ContainerCreateInstance(const char* name, CObjectContainerMass1** container);

private:
    CApplicationMass1* m_app;
};
