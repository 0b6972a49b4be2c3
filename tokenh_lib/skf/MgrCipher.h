#pragma once
#include <cstdint>

#include "tokenh_lib/device/BlockCipherParam.h"

// Session keys for the SKF interface: made from plain key bytes by a device's session-key factory
// or by the process-wide host factory, and the eight cipher operations on them. Static methods
// only; no lock is taken (a session key is used by one thread at a time, and the keys whose
// cipher runs on a device take the device lock themselves). Results are GM/T 0016 codes; a null
// pointer that must be read or written gives 0x0A000006.
class CMgrCipher {
public:
    CMgrCipher() = delete;

    // A new session key for `algId` from the key bytes (as many as the algorithm needs: 16),
    // with one reference (the caller's) and its handle in *keyHandle. `handle` names a device
    // (its own factory) or nothing (the host factory: SM4 in software). 0x0A000005 for an object
    // that is not a device; 0x0A00000E when the factory makes no key.
    static uint32_t SetSymmKey(void* handle, const unsigned char* key, uint32_t algId, void** keyHandle);

    // The session key's operations (padding, size query and 0x0A000020 as the key gives them);
    // 0x0A000006 for an unknown handle or an object that is not a session key.
    static uint32_t EncryptInit(void* key, const Struct_BLOCKCIPHERPARAM& param);
    static uint32_t Encrypt(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                            uint32_t* outLength);
    static uint32_t EncryptUpdate(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                                  uint32_t* outLength);
    static uint32_t EncryptFinal(void* key, unsigned char* out, uint32_t* outLength);
    static uint32_t DecryptInit(void* key, const Struct_BLOCKCIPHERPARAM& param);
    static uint32_t Decrypt(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                            uint32_t* outLength);
    static uint32_t DecryptUpdate(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                                  uint32_t* outLength);
    static uint32_t DecryptFinal(void* key, unsigned char* out, uint32_t* outLength);

    // SKF_CloseHandle: gives back the caller's reference on a session key, hash, MAC or key
    // agreement. 0, also for a handle that names nothing (nothing is left to close); 0x0A000005,
    // and nothing changes, for a handle of another kind (devices, applications and containers have
    // closes of their own) and for one the caller holds no reference on any more.
    static uint32_t CloseHandle(void* handle);
};
