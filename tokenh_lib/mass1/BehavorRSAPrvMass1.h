#pragma once
#include "tokenh_lib/key/RSAKeyBehaviours.h"

class CObjectKeyPrvRSABase;

// The private key of a Mass1 key lives in its value file; the card does the private operation
// and opens envelopes itself.
class BehavorRSAPrvMass1 : public IBehavorRSAPrv {
public:
    explicit BehavorRSAPrvMass1(CObjectKeyPrvRSABase* key) : m_key(key) {}
    // Exports the key and writes it into its value file.
    ULONG ImportPrivateKey() override;
    // The card unwraps the session key and deciphers the data, sent in pieces of 128 bytes and
    // then at most one each of 64, 32 and 16. The data must be whole 16-byte blocks (0x0A000010).
    ULONG DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data, ULONG dataLength,
                     std::vector<BYTE>& out) override;

private:
    CObjectKeyPrvRSABase* m_key;
};

class BehavorRSAPrvDecryptMass1 : public IBehavorRSAPrvDecrypt {
public:
    explicit BehavorRSAPrvDecryptMass1(CObjectKeyPrvRSABase* key) : m_key(key) {}
    // The raw private operation on the card; the size protocol of the other families.
    ULONG Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) override;

private:
    CObjectKeyPrvRSABase* m_key;
};
