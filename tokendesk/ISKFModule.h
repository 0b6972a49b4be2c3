#pragma once
#include "include/skf.h"

// Every key call of the desktop tool goes through this interface: the SKF functions the tool
// uses, each method named after the function it stands for, their arguments passed through
// unchanged and their 32-bit result codes returned unchanged. The running tool uses CSKFModule
// (the tool's own build of the SKF layer); the tests of the window, the tree and the watchers
// install a double with SetSkfModule().
class ISKFModule {
public:
    virtual ~ISKFModule() = default;

    // Blocks until a key is inserted (event 1) or removed (event 2); *nameLength is the capacity
    // of `name` on entry and the name's length without its NUL on return. A cancelled wait
    // returns 0 with event 0.
    virtual ULONG SKF_WaitForDevEvent(LPSTR name, ULONG* nameLength, ULONG* event) = 0;
    virtual ULONG SKF_CancelWaitForDevEvent() = 0;
    virtual ULONG SKF_EnumDev(BOOL present, LPSTR nameList, ULONG* size) = 0;
    virtual ULONG SKF_ConnectDev(const char* name, DEVHANDLE* device) = 0;
    virtual ULONG SKF_DisConnectDev(DEVHANDLE device) = 0;
    virtual ULONG SKF_GetDevState(const char* name, ULONG* state) = 0;
    virtual ULONG SKF_SetLabel(DEVHANDLE device, const char* label) = 0;
    virtual ULONG SKF_GetDevInfo(DEVHANDLE device, DEVINFO* info) = 0;
    virtual ULONG SKF_ChangePIN(HAPPLICATION application, ULONG pinType, const char* oldPin, const char* newPin,
                                ULONG* retryCount) = 0;
    virtual ULONG SKF_GetPINInfo(HAPPLICATION application, ULONG pinType, ULONG* maxRetryCount, ULONG* remainRetryCount,
                                 BOOL* defaultPin) = 0;
    virtual ULONG SKF_EnumApplication(DEVHANDLE device, LPSTR nameList, ULONG* size) = 0;
    virtual ULONG SKF_OpenApplication(DEVHANDLE device, const char* name, HAPPLICATION* application) = 0;
    virtual ULONG SKF_CloseApplication(HAPPLICATION application) = 0;
    virtual ULONG SKF_OpenContainer(HAPPLICATION application, const char* name, HCONTAINER* container) = 0;
    virtual ULONG SKF_CloseContainer(HCONTAINER container) = 0;
    virtual ULONG SKF_EnumContainer(HAPPLICATION application, LPSTR nameList, ULONG* size) = 0;
    // signFlag 1: the signature certificate, 0: the encryption certificate.
    virtual ULONG SKF_ExportCertificate(HCONTAINER container, BOOL signFlag, BYTE* cert, ULONG* certLength) = 0;
    virtual ULONG SKF_ExportCACertificate(HCONTAINER container, BYTE* cert, ULONG* certLength) = 0;
};

// The module every key call of the tool uses. Set once before the first key call (main sets
// the real facade); tests swap doubles between their cases, with no thread of the tool running.
ISKFModule& SkfModule();
void SetSkfModule(ISKFModule* module);
