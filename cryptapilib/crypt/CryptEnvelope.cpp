/*
 * Builds and opens PKCS#7 enveloped data for one RSA recipient, with SM4-CBC content. Enveloping
 * reads the recipient's public key and IssuerAndSerialNumber from its certificate and has the
 * container export a fresh session key wrapped for that key. It then encrypts the data under a
 * random IV, and the message object encodes the result. Opening picks the RecipientInfo that names
 * the caller's certificate, or the container's own certificate when none is given. It imports the
 * wrapped key in the container and deciphers the content, giving one code for every failure that
 * depends on the ciphertext.
 */
#include "cryptapilib/crypt/CryptEnvelope.h"

#include <cstring>
#include <vector>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/crypt/CryptCtx.h"
#include "cryptapilib/crypt/CryptRsaFormats.h"
#include "cryptapilib/crypt/CryptSkf.h"
#include "cryptapilib/pkcs7/Asn1P7EnvelopedData.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"
#include "util/SecureRandom.h"

using asn1der::DER_OK;

using cryptskf::Handle;

namespace {

const char kRsaEncryption[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";  // 1.2.840.113549.1.1.1
const char kSm4Cbc[] = "\x2A\x81\x1C\xCF\x55\x01\x68\x02";             // 1.2.156.10197.1.104.2
constexpr size_t kIvLength = 16;
constexpr size_t kSessionKeyLength = 16;
constexpr ULONG kWrappedRoom = 1024;

// Codes of SKF_ImportSessionKey that say nothing about the wrapped key itself (the container's
// state, the caller's handle): these pass through; every other failure is the key not opening.
bool IndependentOfCiphertext(int rc) {
    switch (static_cast<uint32_t>(rc)) {
    case SAR_USER_NOT_LOGGED_IN:
    case SAR_INVALIDHANDLEERR:
    case SAR_KEYNOTFOUNTERR:
    case SAR_NOTSUPPORTYETERR:
    case SAR_DEVICE_REMOVED:
    case SAR_MEMORYERR:
    case SAR_CONTAINER_NOT_EXISTS: return true;
    default: return false;
    }
}

// The IssuerAndSerialNumber of a certificate, as a RecipientInfo names it.
int IssuerAndSerial(const std::vector<BYTE>& certDer, std::vector<BYTE>& issuer, std::vector<BYTE>& serial) {
    CAsn1CertX509 cert;
    int rc = cert.Set(certDer.data(), Asn1ClampLen(certDer.size()));
    // Each step runs only if the one before succeeded, so the first parser failure is returned.
    if (rc == DER_OK) rc = cert.GetIssuer(issuer);
    if (rc == DER_OK) rc = cert.GetSerialNumber(serial);
    return rc;
}

}  // namespace

int CCrypt_EnvelopData::L_Crypt_EnvelopData(void* hProv, const BYTE* data, ULONG dataLen, uint32_t encAlg,
                                            const BYTE* recipientCert, ULONG recipientCertLen, uint32_t /*signAlg*/,
                                            const DATE_TIME* /*time*/, uint32_t /*flags*/, BYTE* out, ULONG* outLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;

    CAsn1P7EnvelopedData message;
    message.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7EnvelopedData);
    const BYTE zero = 0;
    message.m_envelopedData.m_version.SetData(&zero, 1);
    CAsn1RecipientInfo recipient;
    recipient.m_version.SetData(&zero, 1);

    // A null certificate pointer gives an empty copy, whatever recipientCertLen says.
    std::vector<BYTE> certDer(recipientCert, recipientCert + (recipientCert ? recipientCertLen : 0));
    RSAPUBLICKEYBLOB blob;
    rc = cryptformat::CertificateKeyBlob(certDer.data(), certDer.size(), blob);
    if (rc != CRYPT_OK) return rc;
    std::vector<BYTE> issuer, serial;
    rc = IssuerAndSerial(certDer, issuer, serial);
    if (rc != DER_OK) return rc;
    recipient.m_issuerAndSerialNumber.SetIssuer(issuer.data(), Asn1ClampLen(issuer.size()));
    rc = recipient.m_issuerAndSerialNumber.m_serialNumber.Set(serial.data(), Asn1ClampLen(serial.size()));
    if (rc != DER_OK) return rc;
    recipient.m_keyEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier(kRsaEncryption);
    // Only SM4-CBC content is supported. The check comes after the recipient is filled in but
    // before any key is made on the device.
    if (encAlg != CRYPT_ALG_SM4_CBC) return CRYPT_ERR_UNSUPPORTED;

    cryptskf::CSkfKeyHandle key;
    std::vector<BYTE> wrapped(kWrappedRoom);
    ULONG wrappedLen = kWrappedRoom;
    // The device generates the session key, returns it in wrapped, encrypted under the recipient's
    // RSA key, and keeps a handle to it in key for the content encryption below.
    const ULONG exported = SKF_RSAExportSessionKey(Handle(ctx->ContainerHandle()), CRYPT_ALG_SM4_CBC, &blob,
                                                   wrapped.data(), &wrappedLen, key.Out());
    if (exported != SAR_OK) return static_cast<int>(exported);
    // A reported length above the 1024-byte buffer would describe more bytes than the buffer
    // holds, so it is rejected.
    if (wrappedLen > wrapped.size()) return static_cast<int>(SAR_FAIL);
    recipient.m_encryptedKey.SetData(wrapped.data(), Asn1ClampLen(wrappedLen));
    message.m_envelopedData.m_recipientInfos.push_back(recipient);

    // A fresh IV for every message: equal contents under equal keys must not look alike. It is
    // public, so the host's generator serves every family (a .PFX token has no generator).
    BYTE iv[kIvLength];
    if (!SecureRandomFill(iv, sizeof(iv))) return static_cast<int>(SAR_GENRANDERR);
    std::vector<BYTE> cipher;
    // A null data pointer is encrypted as empty input.
    rc = cryptskf::EncryptAll(key.Get(), iv, sizeof(iv), data, data ? dataLen : 0, cipher);
    if (rc != CRYPT_OK) return rc;

    CAsn1EncryptedContentInfo& content = message.m_envelopedData.m_encryptedContentInfo;
    content.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7Data);
    content.m_contentEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier(kSm4Cbc);
    // The IV travels as the algorithm's parameters. The opening side reads it back from there and
    // requires exactly 16 bytes.
    content.m_contentEncryptionAlgorithm.parameters.SetData(iv, sizeof(iv));
    content.SetEncryptedContent(cipher.data(), Asn1ClampLen(cipher.size()));
    return message.Get1(out, outLen);
}

int CCrypt_VerifyEnvelopedData::L_Crypt_VerifyEnvelopedData(void* hProv, const BYTE* enveloped, ULONG envelopedLen,
                                                            const BYTE* /*encData*/, ULONG /*encDataLen*/,
                                                            const BYTE* cert, ULONG certLen, BYTE* out, ULONG* outLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    CAsn1P7EnvelopedData message;
    rc = message.Set(enveloped, Asn1ClampLen(envelopedLen));
    if (rc != DER_OK) return rc;
    const CAsn1EnvelopedData& body = message.m_envelopedData;

    // The recipient addressed to the caller's certificate.
    std::vector<BYTE> own;
    // The caller's certificate is used only when both pointer and length are non-zero; otherwise
    // the certificate exported from the context's container is used.
    if (cert != nullptr && certLen != 0) {
        own.assign(cert, cert + certLen);
    } else {
        rc = cryptskf::ExportCertificate(ctx->ContainerHandle(), false, own);
        if (rc != CRYPT_OK) return rc;
    }
    std::vector<BYTE> issuer, serial;
    rc = IssuerAndSerial(own, issuer, serial);
    if (rc != DER_OK) return rc;
    const CAsn1RecipientInfo* recipient = nullptr;
    for (const CAsn1RecipientInfo& r : body.m_recipientInfos) {
        std::vector<BYTE> rSerial;
        // Issuers are compared as stored bytes and serial numbers as decoded bytes; the first
        // RecipientInfo that matches both is taken.
        if (r.m_issuerAndSerialNumber.m_issuer == issuer &&
            r.m_issuerAndSerialNumber.m_serialNumber.Get(rSerial) == DER_OK && rSerial == serial) {
            recipient = &r;
            break;
        }
    }
    if (recipient == nullptr) return CRYPT_ERR_SIGNER_MISMATCH;

    const CAsn1EncryptedContentInfo& content = body.m_encryptedContentInfo;
    // Only the SM4-CBC identifier that the enveloping side writes is accepted.
    if (content.m_contentEncryptionAlgorithm.algorithm != CAsn1ObjectIdentifier(kSm4Cbc))
        return static_cast<int>(SAR_NOTSUPPORTYETERR);
    const std::vector<BYTE>& iv = content.m_contentEncryptionAlgorithm.parameters.Data();
    if (iv.size() != kIvLength) return CRYPT_ERR_MALFORMED;

    cryptskf::CSkfKeyHandle key;
    const std::vector<BYTE>& wrapped = recipient->m_encryptedKey.Data();
    const ULONG imported = SKF_ImportSessionKey(Handle(ctx->ContainerHandle()), CRYPT_ALG_SM4_CBC, wrapped.data(),
                                                static_cast<ULONG>(wrapped.size()), key.Out());
    // failed records the import failure, so that the substitute-key path still ends with
    // CRYPT_ERR_MALFORMED after deciphering.
    bool failed = imported != SAR_OK;
    if (failed) {
        if (IndependentOfCiphertext(static_cast<int>(imported))) return static_cast<int>(imported);
        // A key that does not open is replaced by a random one, and the content is deciphered all
        // the same: the caller learns only that the message did not open.
        BYTE substitute[kSessionKeyLength];
        void* hDev = Handle(ctx->DeviceHandle());
        if (!SecureRandomFill(substitute, sizeof(substitute)) ||
            SKF_SetSymmKey(hDev, substitute, CRYPT_ALG_SM4_CBC, key.Out()) != SAR_OK) {
            SecureWipe(substitute, sizeof(substitute));
            return CRYPT_ERR_MALFORMED;
        }
        // The substitute key bytes are wiped on both paths once the device holds the key.
        SecureWipe(substitute, sizeof(substitute));
    }
    SecureBytes plain;
    rc = cryptskf::DecryptAll(key.Get(), iv.data(), iv.size(), true, content.m_encryptedContent.data(),
                              content.m_encryptedContent.size(), plain);
    // A key that did not open and any decipher failure, such as bad padding, all give this one
    // code.
    if (failed || rc != CRYPT_OK) return CRYPT_ERR_MALFORMED;

    // outLen is checked only after deciphering, so a missing length pointer is reported only once
    // the message has opened.
    if (outLen == nullptr) return CRYPT_ERR_NULL_ARGUMENT;
    const ULONG n = static_cast<ULONG>(plain.size());
    // A null out asks only for the size: n is stored and 0 is returned.
    if (out != nullptr) {
        if (*outLen < n) {
            *outLen = n;
            return CRYPT_ERR_BUFFER_TOO_SMALL;
        }
        if (n) std::memcpy(out, plain.data(), n);
    }
    *outLen = n;
    return CRYPT_OK;
}
