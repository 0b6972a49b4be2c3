// The container operations of the base: forwarding to the strategies, the certificate template,
// the two envelope openers, and the blob forms of the RSA import strategy.
#include <cstring>
#include <string>
#include <vector>

#include "cryptapilib/Asn1Cert.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ContainerLabel.h"
#include "tokenh_lib/key/KeyAttributeFields.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/object/AttributeList.h"
#include "util/ErrorCodes.h"

namespace {

// Forwards to a strategy that may be missing.
template <class B, class F>
uint32_t Forward(B* behavior, F f) {
    // A null strategy answers SAR_NOTSUPPORTYETERR without calling f; otherwise the lambda's
    // return code passes through unchanged, so every Perform method below reports exactly what its
    // strategy reports.
    return behavior ? f(*behavior) : SAR_NOTSUPPORTYETERR;
}

// A BitLen whose numbers the blob's fields can hold: whole bytes (for a private key, whole bytes
// per prime), at most 2048 bits.
bool FitsBlob(ULONG bits, ULONG unit) { return bits > 0 && bits % unit == 0 && bits <= 8 * MAX_RSA_MODULUS_LEN; }

}  // namespace

// The base holds no members, so these answer null; RSADeEnvelope and ECCDeEnvelope on a container
// that does not override getContainerPrvKey therefore always fail with their key error codes.
CPkcsBase* CObjectContainerBase::getContainerPubKey(unsigned long) { return nullptr; }
CPkcsBase* CObjectContainerBase::getContainerPrvKey(unsigned long) { return nullptr; }
CPkcsBase* CObjectContainerBase::getContainerCert(unsigned long) { return nullptr; }

// ImportPublicKey1 and ImportPrivateKey1 both arrive here with the same arguments, so whether the
// data is a public or a private key is not passed on to the strategy.
uint32_t CObjectContainerBase::PerformImportKey(ULONG keySpec, const BYTE* data, ULONG length) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ImportKey(keySpec, data, length); });
}

// privateKey is a flag, not a key: ExportPublicKey1 passes 0 and ExportPrivateKey1 passes 1.
uint32_t CObjectContainerBase::PerformExportKey(char privateKey, ULONG keySpec, BYTE* out, ULONG* outLength) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.ExportKey(privateKey, keySpec, out, outLength); });
}

// A null template is refused before the strategy is looked at, and a template without CKA_VALUE is
// refused next, so both errors come back even from a container that has no strategy.
uint32_t CObjectContainerBase::PerformImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    if (!tmpl) return SAR_INVALIDPARAMERR;
    // The caller's template is copied so that the defaults added below never change it.
    CAttributeList prepared;
    prepared.Insert(*tmpl);
    if (!prepared.HasAttribute(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    if (!prepared.HasAttribute(CKA_LABEL)) {
        // For a container named "Box", keySpec 0 gives "Box&Cert1" and keySpec 1 gives
        // "Box&Cert2"; any other keySpec gives "Box&Cert0".
        const std::string label = conlabel::Make(ContainerName(), conlabel::kCert, keySpec);
        prepared.InsertBYTE(CKA_LABEL, label.data(), static_cast<long>(label.size()));
    }
    // The certificate is stored on the token unless the caller's template set CKA_TOKEN itself.
    if (!prepared.HasAttribute(CKA_TOKEN)) prepared.InsertBOOL(CKA_TOKEN, 1);
    if (!prepared.HasAttribute(CKA_ID)) {
        // The ID is taken from the subject key identifier of the certificate whose DER is in
        // CKA_VALUE.
        std::vector<BYTE> der;
        prepared.GetValue(CKA_VALUE, der);
        CAsn1CertX509 cert;
        // The size check below keeps the length within the int that Set takes, and an empty value
        // is never parsed.
        std::vector<BYTE> id;
        // A certificate that does not parse, or has no subject key identifier, goes on without one.
        if (!der.empty() && der.size() <= 0x7FFFFFFF && cert.Set(der.data(), static_cast<int>(der.size())) == 0 &&
            cert.GetInfoCKAID(id) == 0 && !id.empty())
            prepared.InsertBYTE(CKA_ID, id.data(), static_cast<long>(id.size()));
    }
    // The strategy gets the prepared copy, not the caller's template; handle is passed through as
    // given.
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ImportCert(keySpec, &prepared, handle); });
}

// The template form; the blob form further down reaches RSAImportPub with a template that
// IBehavorCon builds from the blob.
uint32_t CObjectContainerBase::PerformRSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.RSAImportPub(keySpec, tmpl, handle); });
}

uint32_t CObjectContainerBase::PerformRSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.RSAImportPrv(keySpec, tmpl, handle); });
}

uint32_t CObjectContainerBase::PerformImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ImportEccPub(keySpec, publicKey); });
}

uint32_t CObjectContainerBase::PerformImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ImportEccPrv(keySpec, privateKey); });
}

// With IBehavorCon's own RSAImportKeyPair the private key is imported first, and the public one
// only if that succeeded.
uint32_t CObjectContainerBase::PerformRSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                                       const Struct_RSAPUBLICKEYBLOB* publicKey) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.RSAImportKeyPair(keySpec, privateKey, publicKey); });
}

// IBehavorCon's own ImportEccKeyPair imports the public key first, the reverse of the RSA pair
// order.
uint32_t CObjectContainerBase::PerformImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                                       const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.ImportEccKeyPair(keySpec, publicKey, privateKey); });
}

uint32_t CObjectContainerBase::PerformGenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                                    const CAttributeList* publicTmpl, void** privateHandle,
                                                    void** publicHandle) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) {
        return b.GenKeyPairRSA(keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
    });
}

uint32_t CObjectContainerBase::PerformGenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                                    const CAttributeList* publicTmpl, void** privateHandle,
                                                    void** publicHandle) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) {
        return b.GenKeyPairECC(keySpec, privateTmpl, publicTmpl, privateHandle, publicHandle);
    });
}

// The agreement calls use their own strategy, m_behavorAgreement, so a container can sign and
// encrypt yet still answer SAR_NOTSUPPORTYETERR here.
uint32_t CObjectContainerBase::PerformGenerateAgreementDataWithECC(ULONG keySpec, ULONG algId,
                                                                   Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                                   const BYTE* id, ULONG idLength,
                                                                   void** agreementHandle) {
    return Forward(m_behavorAgreement.get(), [&](IBehavorConGenerateDataWithECC& b) {
        return b.GenerateAgreementDataWithECC(keySpec, algId, tempPublicKey, id, idLength, agreementHandle);
    });
}

uint32_t CObjectContainerBase::PerformGenerateAgreementDataAndKeyWithECC(
    ULONG keySpec, ULONG algId, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
    const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey, Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id,
    ULONG idLength, const BYTE* sponsorId, ULONG sponsorIdLength, void** keyHandle) {
    return Forward(m_behavorAgreement.get(), [&](IBehavorConGenerateDataWithECC& b) {
        return b.GenerateAgreementDataAndKeyWithECC(keySpec, algId, sponsorPublicKey, sponsorTempPublicKey,
                                                    tempPublicKey, id, idLength, sponsorId, sponsorIdLength, keyHandle);
    });
}

// Unless the strategy overrides it, IBehavorCon turns the blob into an attribute template and
// imports that, dropping the new object's handle.
uint32_t CObjectContainerBase::PerformRSAImportPub(ULONG keySpec, const Struct_RSAPUBLICKEYBLOB* publicKey) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.RSAImportPub(keySpec, publicKey); });
}

uint32_t CObjectContainerBase::PerformRSAImportPrv(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.RSAImportPrv(keySpec, privateKey); });
}

// Told apart from the blob pair import above only by its parameters, this overload goes to
// m_behavorImportKeyPair rather than m_behavorCon.
uint32_t CObjectContainerBase::PerformRSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength,
                                                       const BYTE* encryptedKey, ULONG encryptedLength) {
    return Forward(m_behavorImportKeyPair.get(), [&](IBehavorConImportKeyPair& b) {
        return b.RSAImportKeyPair(symmAlgId, wrappedKey, wrappedLength, encryptedKey, encryptedLength);
    });
}

// Also handled by m_behavorImportKeyPair, with the whole envelope passed as one structure.
uint32_t CObjectContainerBase::PerformECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope) {
    return Forward(m_behavorImportKeyPair.get(),
                   [&](IBehavorConImportKeyPair& b) { return b.ECCImportKeyPair(envelope); });
}

uint32_t CObjectContainerBase::PerformRSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out,
                                                 ULONG* outLength) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.RSAEncrypt(keySpec, in, length, out, outLength); });
}

uint32_t CObjectContainerBase::PerformRSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out,
                                                 ULONG* outLength) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.RSADecrypt(keySpec, in, length, out, outLength); });
}

uint32_t CObjectContainerBase::PerformRSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out,
                                                  ULONG* outLength) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.RSASignData(keySpec, in, length, out, outLength); });
}

uint32_t CObjectContainerBase::PerformRSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                                                ULONG signatureLength) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.RSAVerify(keySpec, data, length, signature, signatureLength); });
}

uint32_t CObjectContainerBase::PerformECCEncrypt(ULONG keySpec, const BYTE* in, ULONG length,
                                                 Struct_ECCCIPHERBLOB* cipher) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ECCEncrypt(keySpec, in, length, cipher); });
}

uint32_t CObjectContainerBase::PerformECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out,
                                                 ULONG* outLength) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ECCDecrypt(keySpec, cipher, out, outLength); });
}

uint32_t CObjectContainerBase::PerformECCSignData(ULONG keySpec, const BYTE* data, ULONG length,
                                                  Struct_ECCSIGNATUREBLOB* signature) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ECCSignData(keySpec, data, length, signature); });
}

uint32_t CObjectContainerBase::PerformECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length,
                                                    Struct_ECCSIGNATUREBLOB* signature) {
    return Forward(m_behavorCon.get(),
                   [&](IBehavorCon& b) { return b.ECCVerifyData(keySpec, data, length, signature); });
}

// All three session key calls, the two exports included, go to m_behavorSessionKey.
uint32_t CObjectContainerBase::PerformImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength,
                                                       void** keyHandle) {
    return Forward(m_behavorSessionKey.get(), [&](IBehavorConImportSessionKey& b) {
        return b.ImportSessionKey(algId, wrappedKey, wrappedLength, keyHandle);
    });
}

uint32_t CObjectContainerBase::PerformECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                                          Struct_ECCCIPHERBLOB* cipher, void** keyHandle) {
    return Forward(m_behavorSessionKey.get(), [&](IBehavorConImportSessionKey& b) {
        return b.ECCExportSessionKey(algId, publicKey, cipher, keyHandle);
    });
}

uint32_t CObjectContainerBase::PerformRSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                                          BYTE* out, ULONG* outLength, void** keyHandle) {
    return Forward(m_behavorSessionKey.get(), [&](IBehavorConImportSessionKey& b) {
        return b.RSAExportSessionKey(algId, publicKey, out, outLength, keyHandle);
    });
}

// Unlike ExportPublicKey1, which goes through ExportKey with flag 0, this calls the strategy's own
// ExportPublicKey.
uint32_t CObjectContainerBase::PerformExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength) {
    return Forward(m_behavorCon.get(), [&](IBehavorCon& b) { return b.ExportPublicKey(keySpec, out, outLength); });
}

// The private key is found through the virtual getContainerPrvKey and must be an RSA private key
// object; a missing key and a key of another kind both give SAR_KEYINFOTYPEERR.
uint32_t CObjectContainerBase::RSADeEnvelope(ULONG keySpec, ULONG symmAlgId, const BYTE* wrappedKey,
                                             ULONG wrappedLength, const BYTE* encryptedKey, ULONG encryptedLength,
                                             Struct_RSAPRIVATEKEYBLOB* out) {
    auto* key = dynamic_cast<CObjectKeyPrvRSABase*>(getContainerPrvKey(keySpec));
    if (!key) return SAR_KEYINFOTYPEERR;
    return key->DeEnvelope(symmAlgId, wrappedKey, wrappedLength, encryptedKey, encryptedLength, out);
}

// The ECC counterpart answers SAR_KEYNOTFOUNTERR instead, for a missing key and for a non-ECC key
// alike.
uint32_t CObjectContainerBase::ECCDeEnvelope(ULONG keySpec, const SKF_ENVELOPEDKEYBLOB* envelope,
                                             Struct_ECCPRIVATEKEYBLOB* out) {
    auto* key = dynamic_cast<CObjectKeyPrvECCBase*>(getContainerPrvKey(keySpec));
    if (!key) return SAR_KEYNOTFOUNTERR;
    return key->DeEnvelope(envelope, out);
}

uint32_t CObjectContainerBase::ExportPublicKey1(ULONG keySpec, BYTE* out, ULONG* outLength) {
    return PerformExportKey(0, keySpec, out, outLength);
}

uint32_t CObjectContainerBase::ExportPrivateKey1(ULONG keySpec, BYTE* out, ULONG* outLength) {
    return PerformExportKey(1, keySpec, out, outLength);
}

uint32_t CObjectContainerBase::ImportPublicKey1(ULONG keySpec, const BYTE* data, ULONG length) {
    return PerformImportKey(keySpec, data, length);
}

uint32_t CObjectContainerBase::ImportPrivateKey1(ULONG keySpec, const BYTE* data, ULONG length) {
    return PerformImportKey(keySpec, data, length);
}

// --- the blob forms of the RSA import ---

uint32_t IBehavorCon::RSAPublicTemplate(const Struct_RSAPUBLICKEYBLOB* publicKey, CAttributeList& tmpl) {
    // A public key needs whole bytes: BitLen 2048 passes, while 0 or 1025 returns
    // SAR_INVALIDPARAMERR before anything is added to tmpl.
    if (!publicKey || !FitsBlob(publicKey->BitLen, 8)) return SAR_INVALIDPARAMERR;
    const ULONG bits = publicKey->BitLen;
    // The exponent is handed over at its full field size, whatever the key length.
    keyfields::FieldToAttr(tmpl, CKA_PUBLIC_EXPONENT, publicKey->PublicExponent, sizeof(publicKey->PublicExponent),
                           sizeof(publicKey->PublicExponent));
    // The length used follows BitLen: a 2048-bit key gives 256 bytes of modulus.
    keyfields::FieldToAttr(tmpl, CKA_MODULUS, publicKey->Modulus, sizeof(publicKey->Modulus), bits / 8);
    tmpl.InsertULONG(CKA_MODULUS_BITS, bits);
    return SAR_OK;
}

uint32_t IBehavorCon::RSAPrivateTemplate(const Struct_RSAPRIVATEKEYBLOB* privateKey, CAttributeList& tmpl) {
    // A private key needs whole bytes per prime, hence unit 16: 1024 bits passes with 64-byte
    // primes, while 1032 bits (1032 % 16 == 8) is refused although it would pass the public check.
    if (!privateKey || !FitsBlob(privateKey->BitLen, 16)) return SAR_INVALIDPARAMERR;
    const ULONG bits = privateKey->BitLen;
    // The prime and CRT fields of the blob are half as wide as its modulus field.
    const size_t half = MAX_RSA_MODULUS_LEN / 2;
    tmpl.InsertULONG(CKA_MODULUS_BITS, bits);
    keyfields::FieldToAttr(tmpl, CKA_MODULUS, privateKey->Modulus, sizeof(privateKey->Modulus), bits / 8);
    keyfields::FieldToAttr(tmpl, CKA_PUBLIC_EXPONENT, privateKey->PublicExponent, sizeof(privateKey->PublicExponent),
                           sizeof(privateKey->PublicExponent));
    // Each of the five CRT values uses bits/16 bytes, for example 32 bytes for a 512-bit key.
    keyfields::FieldToAttr(tmpl, CKA_PRIME_1, privateKey->Prime1, half, bits / 16);
    keyfields::FieldToAttr(tmpl, CKA_PRIME_2, privateKey->Prime2, half, bits / 16);
    keyfields::FieldToAttr(tmpl, CKA_EXPONENT_1, privateKey->Prime1Exponent, half, bits / 16);
    keyfields::FieldToAttr(tmpl, CKA_EXPONENT_2, privateKey->Prime2Exponent, half, bits / 16);
    keyfields::FieldToAttr(tmpl, CKA_COEFFICIENT, privateKey->Coefficient, half, bits / 16);
    return SAR_OK;
}

uint32_t IBehavorCon::RSAImportPub(ULONG keySpec, const Struct_RSAPUBLICKEYBLOB* publicKey) {
    CAttributeList tmpl;
    // A blob that fails validation is reported before the strategy is reached.
    if (uint32_t rc = RSAPublicTemplate(publicKey, tmpl)) return rc;
    // The handle of the imported object is not given back to the caller.
    void* ignored = nullptr;
    return RSAImportPub(keySpec, &tmpl, &ignored);
}

uint32_t IBehavorCon::RSAImportPrv(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey) {
    CAttributeList tmpl;
    if (uint32_t rc = RSAPrivateTemplate(privateKey, tmpl)) return rc;
    // The template's values are wiped with it.
    void* ignored = nullptr;
    return RSAImportPrv(keySpec, &tmpl, &ignored);
}

uint32_t IBehavorCon::RSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                       const Struct_RSAPUBLICKEYBLOB* publicKey) {
    // A failing private import stops here; if the public import fails afterwards, the private key
    // already imported is not undone in this method.
    if (uint32_t rc = RSAImportPrv(keySpec, privateKey)) return rc;
    return RSAImportPub(keySpec, publicKey);
}

uint32_t IBehavorCon::ImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                       const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    // A failing public import returns before the private key is tried.
    if (uint32_t rc = ImportEccPub(keySpec, publicKey)) return rc;
    return ImportEccPrv(keySpec, privateKey);
}
