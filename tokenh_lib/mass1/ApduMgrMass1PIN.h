#pragma once
#include <vector>

#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/mass1/Mass1Types.h"

// PIN commands of a Mass1 key. Reference 0 is the administrator PIN, 1 the user PIN. On the key a
// PIN p also is the 16-byte triple-DES key p || FF.. (the PIN key); verification, change and
// reload never send a PIN in clear. Results: 0, a code of the command core or a raw status word
// (63Cx for a wrong PIN, x tries left). Callers hold the device lock for each sequence.
class CApduMgrMass1PIN {
public:
    virtual ~CApduMgrMass1PIN() = default;

    // GET CHALLENGE (8), then 04 20 00 ref 08 with the challenge enciphered under the PIN key.
    virtual ULONG VerifyPIN(ApduContext* ctx, BYTE reference, const char* pin, unsigned int pinLength);

    // Mode 0: 04 20 00 ref Lc data; mode 1: the state query 00 20 01 ref 02 into the blob.
    ULONG VerifyPin(ApduContext* ctx, BYTE reference, BYTE mode, _DATA_BLOB* data);
    // GET CHALLENGE (8), then 84 5E 01 ref 18; for the administrator PIN the new PIN key is
    // written as well.
    ULONG PinChange(ApduContext* ctx, BYTE reference, const _DATA_BLOB* oldPin, const _DATA_BLOB* newPin);
    // 84 5E 00 ref 1C record MAC: sets a new PIN under the administrator PIN.
    ULONG PinReload(ApduContext* ctx, BYTE reference, const _DATA_BLOB* adminPin, const _DATA_BLOB* newPin);
    // 84 24 00 01 0C record MAC under an unblock key of 8 or 16 bytes; the data fits in 7 bytes.
    ULONG PinUnlock(ApduContext* ctx, BYTE reference, const _DATA_BLOB* key, const _DATA_BLOB* data);
    // 00 20 01 ref 02: byte 0 is 0 while the PIN is the initial one, byte 1 holds the maximum
    // tries (high nibble) and the tries left (low nibble). Appends the 2 bytes.
    ULONG GetPinState(ApduContext* ctx, BYTE reference, std::vector<unsigned char>& out);
    // 00 00 03 00.
    ULONG ClearStatus(ApduContext* ctx);
};

// The plain verification of keys of version 0.1: 00 20 00 ref Lc PIN.
class CApduMgrMass1PIN100 : public CApduMgrMass1PIN {
public:
    ULONG VerifyPIN(ApduContext* ctx, BYTE reference, const char* pin, unsigned int pinLength) override;
};
