#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"
#include "util/base_types.h"

class CDevEventWaiter;

// The device half of the SKF interface, without the C exports: resolves device handles (with a
// reference held for the call), takes the device lock where the key is used and runs the device
// object's operations; a few operations run on the host only (SM4 ECB and RSA on a caller's key
// blob). Static methods only; the only state is the SKF interface's own hot-plug waiter. Results
// are GM/T 0016 codes; an unknown handle or an object that is not a device gives 0x0A000006
// unless a method says otherwise, and a null pointer that must be read or written gives
// 0x0A000006.
class CMgrDevice {
public:
    CMgrDevice() = delete;

    // --- devices by name, events and configuration ---

    // The one device object of the name: found (a reference added, the key is not contacted) or
    // created and connected. 0x0A000006 when no family serves the name; the connect's failure
    // leaves no object behind.
    static uint32_t ConnectDev(const char* name, void** device);
    // The same, waiting `waitSeconds` at most (0: not at all) when the key is not connected in
    // this process yet and another thread or process holds its lock: 4 then, nothing connected.
    static uint32_t ConnectDevWithin(const char* name, void** device, int waitSeconds);
    // Releases the caller's reference; 0x0A000005 for an unknown handle or another class.
    static uint32_t DisConnectDev(void* device);
    // The configured device name alone, or the supported keys on the bus, as a name list with the
    // size rules of every SKF output buffer.
    static uint32_t EnumDev(char* names, uint32_t* size);
    // Fixes the name EnumDev reports; an empty text returns to bus enumeration.
    static uint32_t ConfigDev(const char* name);
    // *state 1 when the node answers as a Mass2 key, else 0; always 0 for a readable state.
    static uint32_t GetDevState(const char* name, uint32_t* state);
    // Arms the SKF interface's hot-plug waiter and waits on it (see the callers' header for the
    // outputs). *nameLength is the capacity of `name` on entry.
    static uint32_t WaitForDevEvent(char* name, uint32_t* nameLength, uint32_t* event);
    // The same on the caller's own waiter; with `timeoutMs` at 0 or above, a wait that sees no
    // event in that time ends with 0 and no event written.
    static uint32_t WaitForDevEvent(CDevEventWaiter& waiter, char* name, uint32_t* nameLength, uint32_t* event,
                                    int timeoutMs = -1);
    // Ends the SKF interface's waits (no other owner's). 0.
    static uint32_t CancelWaitForDevEvent();
    static CDevEventWaiter& EventWaiter();

    // --- device lock and serial number ---

    // The device lock across calls, waited for at most `retries` + 1 seconds; 4 when the time is up.
    static uint32_t LockDev(void* device, uint32_t retries);
    // 0, also when the calling thread does not hold the lock.
    static uint32_t UnlockDev(void* device);
    // The serial-number text and its NUL, at most kSerialNumberMax characters; no lock.
    static uint32_t GetSerialNumber(void* device, char* serial);
    static constexpr unsigned kSerialNumberMax = 32;

    // --- locked device operations ---

    // Erases and initialises the key. Each family's initialisation erases a key that holds an
    // application only for its owner (CApduBase::CheckOwnerRight): otherwise the card's refusal,
    // and nothing changes.
    static uint32_t InitDev(void* device, const char* serialNumber);
    static uint32_t CreateApp(void* device, const char* name, const char* adminPin, uint32_t adminPinRetryCount,
                              const char* userPin, uint32_t userPinRetryCount, uint32_t createFileRights);
    // The application object of the device and name: the open one (one more reference, the same
    // handle) or a new one from the device's application factory, opened; two threads opening one
    // name at once get one object. *app receives the handle, which SKF_CloseApplication closes.
    static uint32_t OpenApp(void* device, const char* name, void** app);
    // CreateApp, then OpenApp, under the device lock. When the application is created but cannot
    // be opened, it is deleted again and the open's failure returned: the caller either gets a
    // complete, open application or finds the key as it was (unless the deletion fails too).
    static uint32_t CreateAndOpenApp(void* device, const char* name, const char* adminPin, uint32_t adminPinRetryCount,
                                     const char* userPin, uint32_t userPinRetryCount, uint32_t createFileRights,
                                     void** app);
    static uint32_t EnumApp(void* device, char* names, uint32_t* size);
    static uint32_t DeleteApp(void* device, const char* name);
    static uint32_t WriteLabel(void* device, const char* label);
    static uint32_t GetDeviceInfo(void* device, Struct_DEVINFO* info);
    // One raw command; the answer is the key's whole reply with its status word (size rules of
    // the output buffers).
    static uint32_t Transmit(void* device, const unsigned char* command, uint32_t commandLength, unsigned char* answer,
                             uint32_t* answerLength);
    // Exactly `count` random bytes from the key; 0x0A000012 when the key gives fewer.
    static uint32_t GenRandom(void* device, unsigned char* out, uint32_t count);
    static uint32_t DevAuth(void* device, const unsigned char* data, uint32_t length);
    static uint32_t ChangeDevAuthKey(void* device, const unsigned char* key, uint32_t length);
    // The owner's log-in of the calling caller, made with the device key this library lays out
    // (CApduBase::LaidOutDevAuthValue) over a random of the key's, in one hold of the device
    // lock. Nothing is sent (0x0A00002D) when a try of the device key may have been spent since
    // the key last took an authentication: a key whose device key is another loses one try at
    // most. 0x0A000003 for a family whose device key the library does not lay out.
    static uint32_t DevAuthAsLaidOut(void* device);
    // Ends the calling caller's owner's log-in on the device (CUKeyBase::EndOwnerLogInOf).
    static uint32_t EndOwnerLogIn(void* device);
    // Serial number, then label; the first failure is returned.
    static uint32_t InitDevSnLabel(void* device, const char* serialNumber, const char* label);
    // Rebuilds a Mass0 tax-disk key's file system with its key information; 0x0A000006 for any
    // other device.
    static uint32_t InitKeyInfo(void* device, const char* keyInfo, const char* text, const unsigned char* data,
                                int dataLength, const char* adminPin, const char* userPin);
    // How the boot command reaches the key: the export hands SKF_Transmit, so that the command
    // shows in the log as that export's lines.
    using BootSender = ULONG (*)(void* device, const unsigned char* command, ULONG commandLength, unsigned char* answer,
                                 ULONG* answerLength);
    // Sends the boot command through `send` within the hold of the device lock in which the
    // owner's right is asked: 0 for the status word 9000, the status word itself otherwise,
    // 0x0A000001 for an answer without one. On a key that holds an application the command is
    // sent only for its owner (CApduBase::CheckOwnerRight).
    static uint32_t GoBoot(void* device, BootSender send);

    // --- SM2 with a caller's key blob, on the key ---
    // The key blob's BitLen must be whole bytes, at most 512 bits, with its fields' bytes above
    // it zero; otherwise 0x0A000006 and nothing is sent.

    static uint32_t ExtECCEncrypt(void* device, const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* plain,
                                  uint32_t plainLength, Struct_ECCCIPHERBLOB* cipher);
    // Size rules on the blob's CipherLen.
    static uint32_t ExtECCDecrypt(void* device, const Struct_ECCPRIVATEKEYBLOB* privateKey,
                                  const Struct_ECCCIPHERBLOB* cipher, unsigned char* plain, uint32_t* plainLength);
    static uint32_t ExtECCSign(void* device, const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data,
                               uint32_t length, Struct_ECCSIGNATUREBLOB* signature);
    static uint32_t ExtECCVerify(void* device, const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                 uint32_t length, const Struct_ECCSIGNATUREBLOB* signature);
    static uint32_t ECCGenerate(void* device, uint32_t bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                Struct_ECCPRIVATEKEYBLOB* privateKey);
    // An RSA key pair from the key; only the private blob is returned.
    static uint32_t RSAGenerate(void* device, uint32_t bits, Struct_RSAPRIVATEKEYBLOB* privateKey);

    // --- RSA with a caller's key blob, on the host (the device handle is not examined) ---
    // The blob's BitLen must be a whole number of bytes, at most 2048 bits, and fit the blob's
    // fields; the input at most BitLen / 8 bytes. Otherwise 0x0A000006.

    // Raw input^e mod n and the CRT private operation; the output is BitLen / 8 bytes.
    static uint32_t ExtRSAPubKeyOperation(void* device, const Struct_RSAPUBLICKEYBLOB* key, const unsigned char* in,
                                          uint32_t inLength, unsigned char* out, uint32_t* outLength);
    static uint32_t ExtRSAPriKeyOperation(void* device, const Struct_RSAPRIVATEKEYBLOB* key, const unsigned char* in,
                                          uint32_t inLength, unsigned char* out, uint32_t* outLength);
    // PKCS#1 v1.5 type-1 signature check: the whole block the signature opens to must equal the
    // block built from the data; 0x0A000001 otherwise.
    static uint32_t ExtRSAVerify(void* device, const Struct_RSAPUBLICKEYBLOB* key, const unsigned char* data,
                                 uint32_t dataLength, const unsigned char* signature, uint32_t signatureLength);
    static uint32_t ExtRSASign(void* device, const Struct_RSAPRIVATEKEYBLOB* key, const unsigned char* data,
                               uint32_t dataLength, unsigned char* signature, uint32_t* signatureLength);

    // --- one 16-byte block under a 16-byte key ---

    static uint32_t SM1_ECB_Encrypt(void* device, const unsigned char* key, const unsigned char* in,
                                    unsigned char* out);
    static uint32_t SM1_ECB_Decrypt(void* device, const unsigned char* key, const unsigned char* in,
                                    unsigned char* out);
    static uint32_t SSF33_ECB_Encrypt(void* device, const unsigned char* key, const unsigned char* in,
                                      unsigned char* out);
    static uint32_t SSF33_ECB_Decrypt(void* device, const unsigned char* key, const unsigned char* in,
                                      unsigned char* out);
    // On the host: the handle must be a device, nothing is sent to it.
    static uint32_t SM4_ECB_Encrypt(void* device, const unsigned char* key, const unsigned char* in,
                                    unsigned char* out);
    static uint32_t SM4_ECB_Decrypt(void* device, const unsigned char* key, const unsigned char* in,
                                    unsigned char* out);
    // 0x00000100 SM1, 0x00000200 SSF33, 0x00000400 SM4; any other 0x0A000021.
    static uint32_t SymmECB(void* device, uint32_t algorithm, bool encrypt, const unsigned char* key,
                            const unsigned char* in, unsigned char* out);
};
