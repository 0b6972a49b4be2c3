#pragma once
#include "tokenh_lib/container/BehavorConNotOffered.h"

class CObjectContainerBase;
class CPkcsBase;

// What the Mass0 and Mass1 container strategies share: the cryptographic operations go to the key
// object in the container's slot of the key specification, checked for its kind, and the key's
// result comes back unchanged. A missing key gives 0x0A00001B; a key of the other algorithm
// 0x0A00000A (RSASignData and ExportPublicKey: 0x0A00001B as well). Raw key transfer is not
// offered (0x0A000003).
class BehavorConDelegate : public BehavorConNotOffered {
public:
    explicit BehavorConDelegate(CObjectContainerBase* container) : m_container(container) {}

    uint32_t RSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    // 0x0A000006 for a null output length.
    uint32_t RSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) override;
    uint32_t RSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                       ULONG signatureLength) override;
    uint32_t ECCEncrypt(ULONG keySpec, const BYTE* in, ULONG length, Struct_ECCCIPHERBLOB* cipher) override;
    uint32_t ECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) override;
    uint32_t ECCSignData(ULONG keySpec, const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t ECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    uint32_t ExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) override;

protected:
    CObjectContainerBase* Container() const { return m_container; }
    // The caller's template over a new member's own attributes. A member of a container is a
    // token object unless the template says otherwise: the templates of some key kinds start as
    // session objects, which would never be written.
    static void TakeTemplate(CPkcsBase* object, const CAttributeList* tmpl);

private:
    CObjectContainerBase* m_container;
};
