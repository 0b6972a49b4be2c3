#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

// Digests for the SKF interface: a hash object made by a device's hash factory, and its three
// operations. Static methods only; no lock is taken here (a hash object that needs its device
// takes the device lock itself). Results are GM/T 0016 codes.
class CMgrDigest {
public:
    CMgrDigest() = delete;

    // A new hash object of the device, started for `algId` (1 SM3, 2 SHA-1, 4 SHA-256; SM3 with a
    // public key and an ID begins with the SM2 value Z), with one reference (the caller's) and its
    // handle in *hashHandle. 0x0A000006 for an unknown handle or an object that is not a device;
    // 0x0A00000E when no hash object is made; the start's failure otherwise (the object is then
    // gone).
    static uint32_t DigestInit(void* device, uint32_t algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                               const unsigned char* id, uint32_t idLength, void** hashHandle);

    // The hash object's operations; 0x0A000006 for an unknown handle or an object that is not a
    // hash.
    static uint32_t Do(void* hash, const unsigned char* data, uint32_t length, unsigned char* out, uint32_t* outLength);
    static uint32_t DoUpdate(void* hash, const unsigned char* data, uint32_t length);
    static uint32_t DoFinal(void* hash, unsigned char* out, uint32_t* outLength);
};
