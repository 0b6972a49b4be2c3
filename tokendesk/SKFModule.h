#pragma once
#include "tokendesk/ISKFModule.h"

// The desktop tool's facade over the SKF functions of its own build of the library: one
// instance per process, created on first use, holding no state, so every thread may use it at
// once (the library serialises access to each key).
class CSKFModule : public ISKFModule {
public:
    // The one instance. A function-local static: its construction is thread-safe and it is never
    // destroyed while the program runs.
    static CSKFModule* Instance();

    ULONG SKF_WaitForDevEvent(LPSTR name, ULONG* nameLength, ULONG* event) override;
    ULONG SKF_CancelWaitForDevEvent() override;
    ULONG SKF_EnumDev(BOOL present, LPSTR nameList, ULONG* size) override;
    ULONG SKF_ConnectDev(const char* name, DEVHANDLE* device) override;
    ULONG SKF_DisConnectDev(DEVHANDLE device) override;
    ULONG SKF_GetDevState(const char* name, ULONG* state) override;
    ULONG SKF_SetLabel(DEVHANDLE device, const char* label) override;
    ULONG SKF_GetDevInfo(DEVHANDLE device, DEVINFO* info) override;
    ULONG SKF_ChangePIN(HAPPLICATION application, ULONG pinType, const char* oldPin, const char* newPin,
                        ULONG* retryCount) override;
    ULONG SKF_GetPINInfo(HAPPLICATION application, ULONG pinType, ULONG* maxRetryCount, ULONG* remainRetryCount,
                         BOOL* defaultPin) override;
    ULONG SKF_EnumApplication(DEVHANDLE device, LPSTR nameList, ULONG* size) override;
    ULONG SKF_OpenApplication(DEVHANDLE device, const char* name, HAPPLICATION* application) override;
    ULONG SKF_CloseApplication(HAPPLICATION application) override;
    ULONG SKF_OpenContainer(HAPPLICATION application, const char* name, HCONTAINER* container) override;
    ULONG SKF_CloseContainer(HCONTAINER container) override;
    ULONG SKF_EnumContainer(HAPPLICATION application, LPSTR nameList, ULONG* size) override;
    ULONG SKF_ExportCertificate(HCONTAINER container, BOOL signFlag, BYTE* cert, ULONG* certLength) override;
    ULONG SKF_ExportCACertificate(HCONTAINER container, BYTE* cert, ULONG* certLength) override;

private:
    CSKFModule() = default;
};
