#pragma once
#include <cstdint>

#include "tokenh_lib/device/BlockCipherParam.h"

// MAC computations for the SKF interface: a MAC object made by a session key's MAC factory, and
// its three operations. Static methods only; no lock is taken. Results are GM/T 0016 codes.
class CMgrMac {
public:
    CMgrMac() = delete;

    // A new MAC object of the session key, started with `param`, with one reference (the
    // caller's) and its handle in *macHandle. 0x0A000005 for an unknown handle or an object that
    // is not a session key; 0x0A00000E when no MAC object is made; the start's failure otherwise
    // (the object is then gone).
    static uint32_t MacInit(void* key, const Struct_BLOCKCIPHERPARAM* param, void** macHandle);

    // The MAC object's operations; 0x0A000006 for an unknown handle or an object that is not a MAC.
    static uint32_t MacDo(void* mac, const unsigned char* data, uint32_t length, unsigned char* out,
                          uint32_t* outLength);
    static uint32_t MacDoUpdate(void* mac, const unsigned char* data, uint32_t length);
    static uint32_t MacDoFinal(void* mac, unsigned char* out, uint32_t* outLength);
};
