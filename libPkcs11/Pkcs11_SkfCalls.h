#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CAttributeList;
struct Struct_DEVINFO;

// The calls the PKCS#11 module makes into the SKF layer, in one place: devices, applications and
// PINs, containers and their key operations. Handles are the SKF layer's (registry handles in a
// pointer-sized value); results are GM/T 0016 codes, passed on unchanged. Where the SKF layer has
// an export, the export runs (it writes its own log lines); the rest go to its managers and the
// application's and container's operations under their locks. The handles these calls open and
// close are the module's own: counted apart from the program's (CCallerScope), so that a program
// closing its handles of the same objects too often never takes the module's.
namespace p11skf {

// The names of the keys present, in the order the bus lists them.
uint32_t EnumDev(std::vector<std::string>* names);
// The same list, taken without a line in the SKF log (the event thread's checks).
uint32_t PresentDevices(std::vector<std::string>* names);
uint32_t ConnectDev(const char* name, void** device);
// The same, waiting `waitSeconds` at most (0: not at all) for a key that another thread or
// process holds (4 then, nothing connected). Writes no SKF log lines.
uint32_t ConnectDevWithin(const char* name, void** device, int waitSeconds);
uint32_t DisConnectDev(void* device);
// Takes the key's lock for the calling thread, waiting `waitSeconds` at most (0, else 4), and
// lets it go: what runs between waits for no other holder of the key.
uint32_t LockDevWithin(void* device, int waitSeconds);
void UnlockDev(void* device);
// Whether the key still answers on its node, asked without a command to it: 0, or the code.
uint32_t KeyAnswers(void* device);
// The key's device information record.
uint32_t GetDevInfo(void* device, Struct_DEVINFO* info);

// An application handle carries one reference for the caller, released by CloseApplication.
uint32_t OpenApplication(void* device, const char* name, void** app);
uint32_t CloseApplication(void* app);
uint32_t DeleteApplication(void* device, const char* name);
// Creates the application on the key and opens it.
uint32_t CreateApplication(void* device, const char* name, const char* adminPin, uint32_t adminRetries,
                           const char* userPin, uint32_t userRetries, uint32_t createFileRights, void** app);
// `pin` is NUL-terminated (6 to 16 characters). A verification is the module's log-in.
uint32_t VerifyPIN(void* app, uint32_t type, const char* pin, uint32_t* retries);
uint32_t ClearSecureState(void* app);
// Ends the module's log-in on the application (its last session closed); the handle stays open.
uint32_t EndLogIn(void* app);

// The container names of the application; 0x8A000002 passes through from families that have no
// container list.
uint32_t EnumContainer(void* app, std::vector<std::string>* names);
// A container handle carries one reference for the caller, released by CloseContainer.
uint32_t OpenContainer(void* app, const char* name, void** container);
uint32_t CloseContainer(void* container);
// Creates the container on the key and opens it; 0x0A00002F when the application has an open
// container of that name (letter case ignored).
uint32_t ContainerCreateAndOpen(void* app, const char* name, void** container);
// Deletes the container from the key (it must be closed).
uint32_t DeleteContainer(void* app, const char* name);
// The container checked against the key as a whole: what another caller changed in it is read
// again. 0; 0x0A000034 once it is gone from the key.
uint32_t RefreshContainer(void* container);
// The application's files as the key holds them now (a family that keeps its files as objects
// makes and lets go of them). 0 or the listing's failure.
uint32_t SyncFiles(void* app);

// Key pairs, keys and certificates made inside a container from attribute templates. The new
// objects belong to the container; the handles carry no reference of the caller's.
uint32_t GenKeyPair(void* container, uint32_t keySpec, const CAttributeList& privateTemplate,
                    const CAttributeList& publicTemplate, void** privateKey, void** publicKey);
uint32_t RSAImportPub(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** key);
uint32_t RSAImportPrv(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** key);
uint32_t ImportCert(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** cert);

}  // namespace p11skf
