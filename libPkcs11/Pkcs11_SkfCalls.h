#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CAttributeList;
class CBaseObject;
class CDevEventWaiter;
class CPkcsBase;
class CUKeyBase;
class SecureBytes;
struct Struct_DEVINFO;

// The calls the PKCS#11 module makes into the SKF layer, in one place: devices, applications and
// PINs, containers and their key operations. Handles are the SKF layer's (registry handles in a
// pointer-sized value); results are GM/T 0016 codes, passed on unchanged. Where the SKF layer has
// an export, the export runs (it writes its own log lines); the rest go to its managers and the
// application's and container's operations under their locks. The handles these calls open and
// close are the module's own: counted apart from the program's (CCallerScope), so that a program
// closing its handles of the same objects too often never takes the module's.
namespace p11skf {

// Handles as the SKF layer carries them: a registry handle in a pointer-sized value.
inline uintptr_t HandleValue(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }
void* HandleOf(const CBaseObject* object);
// The handle of the device an object of the key belongs to; null for one of no device.
void* DeviceOf(const CPkcsBase& object);
// The device object the handle names (no reference added: for an object that records the device
// it belongs to); null when none.
CUKeyBase* DeviceObject(void* device);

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

// The device manager's calls the module makes as they are: the label written, random bytes, the
// next insertion or removal on the module's own waiter (`timeoutMs` as CMgrDevice's).
uint32_t WriteLabel(void* device, const char* label);
uint32_t GenRandom(void* device, uint8_t* out, uint32_t count);
uint32_t WaitForDevEvent(CDevEventWaiter& waiter, char* name, uint32_t* nameLength, uint32_t* event, int timeoutMs);
// The count of the commands the key refused for its security state so far (a log-in the key no
// longer holds); false, with nothing written, for a handle that names no device.
bool SecurityStateEnds(void* device, uint64_t* ends);

// The open application of that name on the device; null when none.
void* FindApplication(void* device, const char* name);
// The application manager's PIN calls the module's log-ins make (`pin` of `length` bytes; no SKF
// log lines): the login right (0 none, 1 administrator, 2 user) or an error code; a
// verification; the log-in ended; the user PIN set with the administrator's; a PIN changed.
uint32_t LogInRight(void* app);
uint32_t LogIn(void* app, uint32_t type, const char* pin, uint32_t length, uint32_t* retries);
uint32_t LogOut(void* app);
uint32_t SetUserPIN(void* app, const char* adminPin, uint32_t adminLength, const char* userPin, uint32_t userLength,
                    uint32_t* retries);
uint32_t ChangePIN(void* app, uint32_t type, const char* oldPin, uint32_t oldLength, const char* newPin,
                   uint32_t newLength, uint32_t* retries);

// An application handle carries one reference for the caller, released by CloseApplication.
uint32_t OpenApplication(void* device, const char* name, void** app);
uint32_t CloseApplication(void* app);
uint32_t DeleteApplication(void* device, const char* name);
// The module's own device authentication with the device key the library lays out, and its end
// (CMgrDevice::DevAuthAsLaidOut, CMgrDevice::EndOwnerLogIn): the owner's right for C_InitToken.
uint32_t AuthenticateOwner(void* device);
uint32_t EndOwnerLogIn(void* device);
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

// `op` run under the application's key lock, from its directory (CAppKeyLock): one hold of the
// key for every step `op` takes. The lock's or the select's failure with `op` not run; 0 with
// `op` not run when the handle names no application (any more).
uint32_t OnApplicationKey(void* app, const std::function<uint32_t()>& op);
// The open container of the application of that name (letter case ignored); null when none. No
// reference is added.
void* FindOpenContainer(void* app, const char* name);
// Whether the handle names a live container.
bool IsContainer(void* handle);

// Objects of the key the module holds by handle (token objects):
// whether the object is a file of the application whose rights keep the user from writing it
// (false for any other object);
bool FileClosedToUser(const CPkcsBase& object);
// the object deleted from the key, under the application's lock from its directory: a member of
// a container by its container, checked first (CheckMember: one another caller deleted or
// replaced meanwhile is gone, and nothing the key holds now is touched); any other by itself, and
// then let go by its holder, still under the lock: the application's own reference, or, for a
// container the application does not hold, the module's handle (`letGoOfHandle`). 0, also for an
// object that was gone already (let go as well); else the failure (the lock's, the key's,
// 0x0A000003 when the object cannot be deleted alone).
uint32_t DeleteObject(CPkcsBase& object, const std::function<void()>& letGoOfHandle);
// `save` (which changes the object, saves it, and undoes the change when the save fails) run
// under the application's lock from its directory: no command of another thread or process comes
// between the save's commands. Its result; when that is SAR_FILE_NOT_EXIST (the key no longer
// holds the object as this process knew it: another caller deleted it, or stored another object
// in its place) the stale object is let go as well.
uint32_t SaveOnKey(CPkcsBase& object, const std::function<uint32_t()>& save);

// Key pairs, keys and certificates made inside a container from attribute templates. The new
// objects belong to the container; the handles carry no reference of the caller's.
uint32_t GenKeyPair(void* container, uint32_t keySpec, const CAttributeList& privateTemplate,
                    const CAttributeList& publicTemplate, void** privateKey, void** publicKey);
uint32_t RSAImportPub(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** key);
uint32_t RSAImportPrv(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** key);
uint32_t ImportCert(void* container, uint32_t keySpec, const CAttributeList& tmpl, void** cert);

// One 16-byte block enciphered (`encrypt`) or deciphered with SSF33 by the device under the
// 16-byte `key`: the device manager's single-block operation, under the device's lock.
uint32_t SSF33Block(void* device, bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out);

// An RSA private-key object's key as a PKCS#1 RSAPrivateKey (what key wrapping enciphers).
// `*isKey` false for an object that is no RSA private key (nothing written); else the encoder's
// result (6 when a number is missing).
uint32_t RSAPrivateKeyDer(CPkcsBase& object, SecureBytes* der, bool* isKey);

// What became of an operation on a key object the module holds by its handle.
enum class KeyUse {
    kNoObject,   // the handle names no object (any more)
    kWrongKind,  // the object is not a key of the operation's kind
    kRefused,    // the key-use rule refused the key; the result says why (skf::OnHeldKey)
    kRan,        // the operation ran; the result is its own
};

// The raw RSA operation with the key object `key` (a registry handle) on one block of `length`
// bytes (the key's modulus length), under the key-use rule the SKF layer applies to a held key
// (skf::OnHeldKey): the public operation of an RSA public-key object, on the host; the private
// operation of an RSA private-key object, which for a key a container holds is the container's,
// as SKF runs it (PerformRSADecrypt with the key specification under which the container holds
// the key: a card may keep its private keys and be asked by container and key specification);
// a failure of the container's is read as SKF reads it (FailedOnKey). `out` takes `*outLength`
// bytes at most. The result is a GM/T 0016 code or a card's, passed on; `*use` says how far the
// call came. Runs unguarded: what the object model throws reaches the caller.
uint32_t RSAKeyOperation(uintptr_t key, bool privateKey, const uint8_t* in, uint32_t length, uint8_t* out,
                         uint32_t* outLength, KeyUse* use);

}  // namespace p11skf
