/*
 * Builds and opens the PKCS#7 SignedData that carries the version-1 messages. Sign fills a
 * CAsn1P7SignedData with the signing certificate, one SignerInfo naming it by issuer and serial
 * number, and the key interface's signature of the content, then serialises it. Open parses such a
 * message, takes its first certificate and first SignerInfo and hands them to CheckSigner.
 * CheckSigner matches the signer to the certificate, checks the algorithms and lets the key
 * interface verify. The enveloped version-1 path also calls CheckSigner directly, with a
 * deciphered signature.
 */
#include "cryptapilib/handshake/HandshakeSignedData.h"

#include <memory>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/pkcs7/SignerAlgorithms.h"
#include "include/cryptapi.h"

using namespace asn1der;

using signeralg::IsAlgorithm;
using signeralg::kRsaEncryption;
using signeralg::kSha1;
using signeralg::SetAlgorithm;

int CHandshakeSignedData::Sign(IHandshakeKeys& keys, const std::vector<BYTE>& content, std::vector<BYTE>& der) {
    std::vector<BYTE> certDer;
    int rc = keys.ReadCertificate(true, certDer);
    if (rc != 0) return rc;
    // Held by unique_ptr because it is moved into the certificate list once the signer has been
    // built from it.
    auto cert = std::make_unique<CAsn1CertX509>();
    rc = cert->Set(certDer.data(), Asn1ClampLen(certDer.size()));
    if (rc != DER_OK) return rc;

    auto signer = std::make_unique<CAsn1SignerInfo>();
    const BYTE one = 1;
    // Version 1 as a single content byte, used for both the SignerInfo and the SignedData.
    signer->m_version.SetData(&one, 1);
    std::vector<BYTE> issuer;
    rc = cert->GetIssuer(issuer);
    if (rc != DER_OK) return rc;
    signer->m_issuerAndSerialNumber.SetIssuer(issuer.data(), Asn1ClampLen(issuer.size()));
    signer->m_issuerAndSerialNumber.m_serialNumber = cert->tbsCertificate.serialNumber;
    SetAlgorithm(signer->m_digestAlgorithm, kSha1);
    SetAlgorithm(signer->m_digestEncryptionAlgorithm, kRsaEncryption);
    std::vector<BYTE> signature;
    // The SignerInfo carries no authenticated attributes, so the signature covers the content
    // bytes themselves.
    rc = keys.Sign(content.data(), content.size(), signature);
    if (rc != 0) return rc;
    signer->m_encryptedDigest.SetData(signature.data(), Asn1ClampLen(signature.size()));

    CAsn1P7SignedData message;
    message.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7SignedData);
    CAsn1SignedData& body = message.m_signedData;
    body.m_version.SetData(&one, 1);
    auto digest = std::make_unique<CAsn1AlgorithmIdentifier>();
    SetAlgorithm(*digest, kSha1);
    body.m_digestAlgorithms.push_back(std::move(digest));
    body.m_contentInfo.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7Data);
    body.m_contentInfo.m_content[0] = content;
    body.m_certificates.push_back(std::move(cert));
    body.m_signerInfos.push_back(std::move(signer));
    return message.Get(der);
}

int CHandshakeSignedData::CheckSigner(IHandshakeKeys& keys, const CAsn1SignerInfo& signer,
                                      const std::vector<BYTE>& signature, const std::vector<BYTE>& content,
                                      const std::vector<BYTE>& certDer) {
    const CAsn1IssuerAndSerialNumber& id = signer.m_issuerAndSerialNumber;
    // Empty signer fields are refused before the certificate is parsed, so they fail as malformed
    // rather than as a mismatch.
    if (signature.empty() || signer.m_digestEncryptionAlgorithm.algorithm.IsEmpty() ||
        signer.m_digestAlgorithm.algorithm.IsEmpty() || id.m_serialNumber.IsEmpty() || id.m_issuer.empty())
        return CRYPT_ERR_MALFORMED;

    CAsn1CertX509 cert;
    int rc = cert.Set(certDer.data(), Asn1ClampLen(certDer.size()));
    if (rc != DER_OK) return rc;
    std::vector<BYTE> modulus, issuer, serial;
    cert.GetModule(modulus);
    // GetModule's outcome is judged only by whether the modulus came back empty; issuer and serial
    // must both read and be non-empty.
    if (cert.GetIssuer(issuer) != DER_OK || cert.GetSerialNumber(serial) != DER_OK || modulus.empty() ||
        issuer.empty() || cert.tbsCertificate.serialNumber.IsEmpty())
        return CRYPT_ERR_MALFORMED;
    std::vector<BYTE> signerSerial;
    // The signer is tied to the certificate by exact byte comparison of the serial and of the
    // issuer Name's DER, so an equal Name encoded differently does not match.
    if (id.m_serialNumber.Get(signerSerial) != DER_OK || signerSerial != serial || id.m_issuer != issuer)
        return CRYPT_ERR_SIGNER_MISMATCH;

    // Algorithms are checked after the identity match, so a signer from another certificate
    // reports 105 even when its algorithms are wrong too.
    if (!IsAlgorithm(signer.m_digestAlgorithm, kSha1) ||
        !IsAlgorithm(signer.m_digestEncryptionAlgorithm, kRsaEncryption))
        return CRYPT_ERR_ALGORITHM;
    // Only now does the key interface see the signature; whether the certificate is trusted is
    // left to the caller.
    return keys.Verify(content.data(), content.size(), signature, certDer);
}

int CHandshakeSignedData::Open(IHandshakeKeys& keys, const BYTE* data, size_t len, std::vector<BYTE>& content,
                               std::vector<BYTE>& cert) {
    CAsn1P7SignedData message;
    int rc = message.Set(data, Asn1ClampLen(len));
    if (rc != DER_OK) return rc;
    const CAsn1SignedData& body = message.m_signedData;
    // The content is looked up under [0]; a message lacking it, or lacking any certificate or
    // SignerInfo, is malformed.
    const auto inner = body.m_contentInfo.m_content.find(0);
    if (inner == body.m_contentInfo.m_content.end() || body.m_certificates.empty() || body.m_signerInfos.empty())
        return CRYPT_ERR_MALFORMED;

    std::vector<BYTE> certDer;
    // Only the first certificate and the first SignerInfo are used; any further ones are ignored.
    rc = body.m_certificates.front()->Get(certDer);
    if (rc != DER_OK) return rc;
    const CAsn1SignerInfo& signer = *body.m_signerInfos.front();
    rc = CheckSigner(keys, signer, signer.m_encryptedDigest.Data(), inner->second, certDer);
    if (rc != 0) return rc;
    // Outputs are written only after the signature has checked out.
    content = inner->second;
    cert.swap(certDer);
    return CRYPT_OK;
}
