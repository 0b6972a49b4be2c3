#pragma once
#include <cstddef>
#include <vector>

#include "util/SecureMemory.h"
#include "util/base_types.h"

// The key operations the hello-and-authentication messages need from one side's container.
// The message layer builds and checks the messages; every operation with a key goes through this
// interface, so that the Crypt exports plug in their context (container keys through the SKF
// layer) and tests plug in keys of their own. Each method returns 0 or a result code, which the
// message layer passes through.
class IHandshakeKeys {
public:
    virtual ~IHandshakeKeys() = default;

    // The DER certificate of the container's signing key (signing true) or of its encryption key
    // (signing false).
    virtual int ReadCertificate(bool signing, std::vector<BYTE>& cert) = 0;

    // The PKCS#1 v1.5 signature with SHA-1 of data, made with the container's signing key.
    virtual int Sign(const BYTE* data, size_t len, std::vector<BYTE>& signature) = 0;

    // Checks a PKCS#1 v1.5 signature with SHA-1 of data against the public key of a DER
    // certificate (only the key is used: the certificate's trust is checked by the caller).
    virtual int Verify(const BYTE* data, size_t len, const std::vector<BYTE>& signature,
                       const std::vector<BYTE>& cert) = 0;

    // Unwraps a session key (PKCS#1 v1.5 encryption) with the container's encryption key.
    virtual int DecryptSessionKey(const std::vector<BYTE>& wrapped, SecureBytes& key) = 0;

    // Deciphers data with SM4 in CBC mode under key and iv; with `padded` the PKCS#5 padding is
    // checked and removed, without it the data must be whole blocks.
    virtual int DecryptSm4Cbc(const SecureBytes& key, const std::vector<BYTE>& iv, bool padded,
                              const std::vector<BYTE>& data, SecureBytes& plain) = 0;
};
