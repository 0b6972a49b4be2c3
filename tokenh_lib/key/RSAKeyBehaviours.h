#pragma once
#include <vector>

#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

// What an RSA key object hands to its behaviours. Lengths are in/out where an output buffer is
// given: the room on entry, the bytes written (or needed) on return.

// The public operations, on the host.
class IBehavorRSAPub {
public:
    virtual ~IBehavorRSAPub() = default;
    virtual ULONG Encrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) = 0;
    virtual ULONG Verify(const BYTE* data, ULONG length, const BYTE* signature, ULONG signatureLength) = 0;
    virtual ULONG ExportPublicKey(BYTE* out, ULONG* outLength) = 0;
};

// Writing the private key into the device, and opening a session-key envelope with it.
class IBehavorRSAPrv {
public:
    virtual ~IBehavorRSAPrv() = default;
    virtual ULONG ImportPrivateKey() = 0;
    virtual ULONG DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data,
                             ULONG dataLength, std::vector<BYTE>& out) = 0;
};

// The raw private operation.
class IBehavorRSAPrvDecrypt {
public:
    virtual ~IBehavorRSAPrvDecrypt() = default;
    virtual ULONG Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) = 0;
};

// A key that can give its private key as a blob (the PCIe slot key and the software token's).
// The caller wipes the copy it gets.
class IGetRSAPRIVATEKEYBLOB {
public:
    virtual Struct_RSAPRIVATEKEYBLOB GetRSAPRIVATEKEYBLOB() const = 0;

protected:
    ~IGetRSAPRIVATEKEYBLOB() = default;
};
