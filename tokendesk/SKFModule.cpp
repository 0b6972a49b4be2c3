/*
 * Forwards each ISKFModule call to the library's SKF function of the same name. Every argument is
 * passed through and the result code comes back unchanged; the class does no checks, takes no
 * locks and keeps no state of its own. The instance from Instance is the one main hands to
 * SetSkfModule, so tool code that reaches the library through SkfModule() lands in these methods.
 */
#include "tokendesk/SKFModule.h"

CSKFModule* CSKFModule::Instance() {
    static CSKFModule s_instance;
    return &s_instance;
}

// Each method has the name of the function it forwards to, which hides that function inside the
// class: the functions are called as ::SKF_...

ULONG CSKFModule::SKF_WaitForDevEvent(LPSTR name, ULONG* nameLength, ULONG* event) {
    // Without the leading ::, the name would find this member first and the call would recurse
    // without end.
    return ::SKF_WaitForDevEvent(name, nameLength, event);
}

ULONG CSKFModule::SKF_CancelWaitForDevEvent() { return ::SKF_CancelWaitForDevEvent(); }

// Pointer arguments such as nameList and size reach the library as given; nothing here fills,
// sizes or checks them.
ULONG CSKFModule::SKF_EnumDev(BOOL present, LPSTR nameList, ULONG* size) {
    return ::SKF_EnumDev(present, nameList, size);
}

ULONG CSKFModule::SKF_ConnectDev(const char* name, DEVHANDLE* device) { return ::SKF_ConnectDev(name, device); }

// Closing the handle is left to the library; the facade keeps no record of which devices are open.
ULONG CSKFModule::SKF_DisConnectDev(DEVHANDLE device) { return ::SKF_DisConnectDev(device); }

ULONG CSKFModule::SKF_GetDevState(const char* name, ULONG* state) { return ::SKF_GetDevState(name, state); }

ULONG CSKFModule::SKF_SetLabel(DEVHANDLE device, const char* label) { return ::SKF_SetLabel(device, label); }

ULONG CSKFModule::SKF_GetDevInfo(DEVHANDLE device, DEVINFO* info) { return ::SKF_GetDevInfo(device, info); }

ULONG CSKFModule::SKF_ChangePIN(HAPPLICATION application, ULONG pinType, const char* oldPin, const char* newPin,
                                ULONG* retryCount) {
    // The PIN texts pass through untouched: this layer does no null or length check on them.
    return ::SKF_ChangePIN(application, pinType, oldPin, newPin, retryCount);
}

ULONG CSKFModule::SKF_GetPINInfo(HAPPLICATION application, ULONG pinType, ULONG* maxRetryCount, ULONG* remainRetryCount,
                                 BOOL* defaultPin) {
    return ::SKF_GetPINInfo(application, pinType, maxRetryCount, remainRetryCount, defaultPin);
}

ULONG CSKFModule::SKF_EnumApplication(DEVHANDLE device, LPSTR nameList, ULONG* size) {
    return ::SKF_EnumApplication(device, nameList, size);
}

ULONG CSKFModule::SKF_OpenApplication(DEVHANDLE device, const char* name, HAPPLICATION* application) {
    return ::SKF_OpenApplication(device, name, application);
}

ULONG CSKFModule::SKF_CloseApplication(HAPPLICATION application) { return ::SKF_CloseApplication(application); }

ULONG CSKFModule::SKF_OpenContainer(HAPPLICATION application, const char* name, HCONTAINER* container) {
    return ::SKF_OpenContainer(application, name, container);
}

ULONG CSKFModule::SKF_CloseContainer(HCONTAINER container) { return ::SKF_CloseContainer(container); }

ULONG CSKFModule::SKF_EnumContainer(HAPPLICATION application, LPSTR nameList, ULONG* size) {
    return ::SKF_EnumContainer(application, nameList, size);
}

// signFlag goes through unchanged; which certificate it selects is up to the library.
ULONG CSKFModule::SKF_ExportCertificate(HCONTAINER container, BOOL signFlag, BYTE* cert, ULONG* certLength) {
    return ::SKF_ExportCertificate(container, signFlag, cert, certLength);
}

ULONG CSKFModule::SKF_ExportCACertificate(HCONTAINER container, BYTE* cert, ULONG* certLength) {
    return ::SKF_ExportCACertificate(container, cert, certLength);
}
