/*
 * Builds and checks PKCS#7 SignedData messages for a Crypt context. L_Crypt_SignData reads the
 * container's signing certificate to name the signer by issuer and serial number. It then fills
 * the ASN.1 message tree and signs either the data or a given hash through CCrypt_Sign or
 * CCrypt_SignHash. The buffer form encodes that tree with Get1. L_Crypt_VerifySignedData parses a
 * message, picks the signer's certificate, matches it to the first SignerInfo, finds the content,
 * and checks the signature through CCrypt_VerifySign, trying the octets of a wrapped content as a
 * second choice.
 */
#include "cryptapilib/crypt/CryptSignedData.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/Crypt_GetCertStatus.h"
#include "cryptapilib/asn1_der.h"
#include "cryptapilib/crypt/CryptCtx.h"
#include "cryptapilib/crypt/CryptSign.h"
#include "cryptapilib/crypt/CryptSkf.h"
#include "cryptapilib/pkcs7/SignerAlgorithms.h"
#include "util/ErrorCodes.h"

using asn1der::DER_OK;
using asn1der::DerCursor;
using asn1der::Element;

using signeralg::IsAlgorithm;
using signeralg::IsDigestAlgorithm;
using signeralg::kMd5;
using signeralg::kRsaEncryption;
using signeralg::kSha1;
using signeralg::SetAlgorithm;

namespace {

// Signs with the container's signing key, the signature's length asked first.
template <class Signer>
int SignLengthFirst(Signer&& sign, std::vector<BYTE>& signature) {
    // The first call, with a null buffer, only fills len with the size needed; the second call
    // signs into a buffer of that size.
    ULONG len = 0;
    int rc = sign(nullptr, &len);
    if (rc != CRYPT_OK) return rc;
    std::vector<BYTE> buf(len);
    rc = sign(buf.data(), &len);
    if (rc != CRYPT_OK) return rc;
    // A length above the buffer it was given ends the call with SAR_FAIL; a shorter one trims the
    // buffer, so len 128 from a 256-byte buffer keeps 128 bytes, and signature changes only on
    // success.
    if (len > buf.size()) return static_cast<int>(SAR_FAIL);
    buf.resize(len);
    signature.swap(buf);
    return CRYPT_OK;
}

// Whether a signer's certificate that the message carries may be believed: the trusted CA issued
// it and it is valid now, by the certificate status check.
int TrustCarriedCertificate(const std::vector<BYTE>& certDer) {
    // If CheckTrust returns 0 without setting trust, this NoCa start makes the certificate count
    // as unknown.
    CCrypt_GetCertStatus::Trust trust = CCrypt_GetCertStatus::Trust::NoCa;
    const int rc =
        CCrypt_GetCertStatus::CheckTrust(certDer.data(), static_cast<ULONG>(Asn1ClampLen(certDer.size())), trust);
    if (rc != CRYPT_OK) return rc;
    // Only Valid passes: no trusted CA gives CRYPT_ERR_SIGNER_UNKNOWN, while a certificate from
    // another issuer or one outside its validity falls through to CRYPT_ERR_PEER_NOT_TRUSTED.
    switch (trust) {
    case CCrypt_GetCertStatus::Trust::Valid: return CRYPT_OK;
    case CCrypt_GetCertStatus::Trust::NoCa: return CRYPT_ERR_SIGNER_UNKNOWN;
    case CCrypt_GetCertStatus::Trust::NotFromCa:
    case CCrypt_GetCertStatus::Trust::OutOfValidity: break;
    }
    return CRYPT_ERR_PEER_NOT_TRUSTED;
}

}  // namespace

int CCrypt_SignData::L_Crypt_SignData(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg,
                                      const DATE_TIME* /*time*/, uint32_t flags, CAsn1P7SignedData& message) {
    // Clearing first means that whatever a failing later step leaves in message holds nothing from
    // an earlier use of it.
    message.Clear();
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    std::vector<BYTE> certDer;
    // Even a message without signer reads the certificate, because CRYPT_SIGN_EMBED_CERT may ask
    // for it to be carried.
    rc = cryptskf::ExportCertificate(ctx->ContainerHandle(), true, certDer);
    if (rc != CRYPT_OK) return rc;
    // The parsed certificate is held by unique_ptr so it can be moved into m_certificates; it also
    // supplies the issuer and serial number for the SignerInfo.
    auto cert = std::make_unique<CAsn1CertX509>();
    rc = cert->Set(certDer.data(), Asn1ClampLen(certDer.size()));
    // A signer cannot be named after a certificate that does not parse.
    if (rc != DER_OK) return rc;
    std::vector<BYTE> issuer;
    rc = cert->GetIssuer(issuer);
    if (rc != DER_OK) return rc;

    const bool noSigner = (flags & CRYPT_SIGN_NO_SIGNER) != 0;
    const bool isHash = (flags & CRYPT_SIGN_HASH) != 0;
    // one is the INTEGER value 1 as a single content byte, used for the version of both SignedData
    // and SignerInfo.
    const BYTE one = 1;
    message.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7SignedData);
    CAsn1SignedData& body = message.m_signedData;
    body.m_version.SetData(&one, 1);
    body.m_contentInfo.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7Data);

    const char* digestOid = nullptr;
    // A digest OID is chosen only when a signer is made, so a message without signer accepts any
    // signAlg and lists no digest algorithm.
    if (!noSigner) {
        if (signAlg == CRYPT_ALG_SHA1_RSA)
            digestOid = kSha1;
        else if (signAlg == CRYPT_ALG_MD5_RSA)
            digestOid = kMd5;
        else
            return CRYPT_ERR_ALGORITHM;
        auto digest = std::make_unique<CAsn1AlgorithmIdentifier>();
        SetAlgorithm(*digest, digestOid);
        body.m_digestAlgorithms.push_back(std::move(digest));
    }
    // A hash is embedded as the content only in a message without signer.
    if ((flags & CRYPT_SIGN_EMBED_CONTENT) && (!isHash || noSigner))
        body.m_contentInfo.m_content[0].assign(data, data + (data ? dataLen : 0));
    const bool embedCert = (flags & CRYPT_SIGN_EMBED_CERT) != 0;
    if (noSigner) {
        if (embedCert) body.m_certificates.push_back(std::move(cert));
        return CRYPT_OK;
    }

    auto signer = std::make_unique<CAsn1SignerInfo>();
    signer->m_version.SetData(&one, 1);
    // The SignerInfo names the signer by the issuer and serial number of the container's
    // certificate; L_Crypt_VerifySignedData compares both with the certificate it verifies
    // against.
    signer->m_issuerAndSerialNumber.SetIssuer(issuer.data(), Asn1ClampLen(issuer.size()));
    signer->m_issuerAndSerialNumber.m_serialNumber = cert->tbsCertificate.serialNumber;
    SetAlgorithm(signer->m_digestAlgorithm, digestOid);
    SetAlgorithm(signer->m_digestEncryptionAlgorithm, kRsaEncryption);
    std::vector<BYTE> signature;
    // With CRYPT_SIGN_HASH, data is taken to be the hash and is signed as it stands; otherwise it
    // is hashed on the device first. Either way the signer runs twice, once for the length and
    // once for the signature.
    rc = SignLengthFirst(
        [&](BYTE* out, ULONG* outLen) {
            return isHash ? CCrypt_SignHash::L_Crypt_SignHash(hProv, data, dataLen, signAlg, CRYPT_KEYSPEC_SIGN, out,
                                                              outLen)
                          : CCrypt_Sign::L_Crypt_Sign(hProv, data, dataLen, signAlg, CRYPT_KEYSPEC_SIGN, out, outLen);
        },
        signature);
    if (rc != CRYPT_OK) return rc;
    signer->m_encryptedDigest.SetData(signature.data(), Asn1ClampLen(signature.size()));
    // The certificate is pushed only after signing succeeded, so a failed signature leaves no
    // certificate in the message.
    if (embedCert) body.m_certificates.push_back(std::move(cert));
    body.m_signerInfos.push_back(std::move(signer));
    return CRYPT_OK;
}

int CCrypt_SignData::L_Crypt_SignData(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg,
                                      const DATE_TIME* time, uint32_t flags, BYTE* out, ULONG* outLen) {
    CAsn1P7SignedData message;
    const int rc = L_Crypt_SignData(hProv, data, dataLen, signAlg, time, flags, message);
    if (rc != CRYPT_OK) return rc;
    // A size query and the fill that follows it each build and sign the message anew; PKCS#1 v1.5
    // signatures are deterministic, so both calls give the same length.
    return message.Get1(out, outLen);
}

int CCrypt_VerifySignedData::L_Crypt_VerifySignedData(void* hProv, const BYTE* signedData, ULONG signedDataLen,
                                                      uint32_t flags, const BYTE* data, ULONG dataLen, const BYTE* cert,
                                                      ULONG certLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    CAsn1P7SignedData message;
    rc = message.Set(signedData, Asn1ClampLen(signedDataLen));
    if (rc != DER_OK) return rc;
    const CAsn1SignedData& body = message.m_signedData;
    // Only the first SignerInfo is checked; a null first entry counts as malformed, just like an
    // empty list.
    if (body.m_signerInfos.empty() || !body.m_signerInfos.front()) return CRYPT_ERR_MALFORMED;
    const CAsn1SignerInfo& signer = *body.m_signerInfos.front();
    const CAsn1IssuerAndSerialNumber& id = signer.m_issuerAndSerialNumber;
    // Every SignerInfo field that the later steps read must be present: the signature bytes, both
    // algorithm OIDs, the serial number and the issuer.
    if (signer.m_encryptedDigest.IsEmpty() || signer.m_digestEncryptionAlgorithm.algorithm.IsEmpty() ||
        signer.m_digestAlgorithm.algorithm.IsEmpty() || id.m_serialNumber.IsEmpty() || id.m_issuer.empty())
        return CRYPT_ERR_MALFORMED;

    // The certificate the caller gives is the one it trusts: a certificate carried by the message
    // does not take its place. One the message carries is anybody's word until the trusted CA
    // vouches for it.
    std::vector<BYTE> certDer;
    if (cert != nullptr && certLen != 0) {
        certDer.assign(cert, cert + certLen);
    } else if (!body.m_certificates.empty() && body.m_certificates.front()) {
        rc = body.m_certificates.front()->Get(certDer);
        if (rc != DER_OK) return rc;
        rc = TrustCarriedCertificate(certDer);
        if (rc != CRYPT_OK) return rc;
    } else {
        rc = cryptskf::ExportCertificate(ctx->ContainerHandle(), true, certDer);
        if (rc != CRYPT_OK) return rc;
    }
    CAsn1CertX509 x509;
    rc = x509.Set(certDer.data(), Asn1ClampLen(certDer.size()));
    if (rc != DER_OK) return rc;

    std::vector<BYTE> content;
    // find(0) tells an embedded empty content apart from no content: an entry with no bytes still
    // counts as embedded.
    const auto inner = body.m_contentInfo.m_content.find(0);
    const bool embedded = inner != body.m_contentInfo.m_content.end();
    const bool given = data != nullptr && dataLen != 0;
    // Embedded content wins over the caller's data; when both are present, the check further down
    // requires them to match.
    if (embedded)
        content = inner->second;
    else if (given)
        content.assign(data, data + dataLen);
    else
        return CRYPT_ERR_NO_CONTENT;

    std::vector<BYTE> modulus, issuer, serial, signerSerial;
    x509.GetModule(modulus);
    if (x509.GetIssuer(issuer) != DER_OK || x509.GetSerialNumber(serial) != DER_OK || modulus.empty() ||
        issuer.empty() || x509.tbsCertificate.serialNumber.IsEmpty())
        return CRYPT_ERR_MALFORMED;
    // The SignerInfo's serial number and issuer must equal the certificate's byte for byte, so a
    // caller's certificate for another key gives 105 before any signature is checked.
    if (id.m_serialNumber.Get(signerSerial) != DER_OK || signerSerial != serial || id.m_issuer != issuer)
        return CRYPT_ERR_SIGNER_MISMATCH;

    uint32_t signAlg;
    // The digest OID decides the algorithm: SHA-1 gives 6 and MD5 gives 5. With MD5, the hash step
    // of L_Crypt_VerifySign returns 57 unless CRYPT_SIGN_HASH hands the content over as the hash.
    if (IsDigestAlgorithm(signer.m_digestAlgorithm, kSha1))
        signAlg = CRYPT_ALG_SHA1_RSA;
    else if (IsDigestAlgorithm(signer.m_digestAlgorithm, kMd5))
        signAlg = CRYPT_ALG_MD5_RSA;
    else
        return CRYPT_ERR_ALGORITHM;
    if (!IsAlgorithm(signer.m_digestEncryptionAlgorithm, kRsaEncryption)) return CRYPT_ERR_ALGORITHM;

    std::vector<BYTE> certBytes;
    // The certificate is re-encoded from its parsed form and handed to the verify calls, which
    // parse it again to read its key.
    rc = x509.Get(certBytes);
    if (rc != DER_OK) return rc;
    const std::vector<BYTE>& signature = signer.m_encryptedDigest.Data();
    const ULONG certBytesLen = static_cast<ULONG>(certBytes.size());
    // verify captures everything except the bytes to check, so one call serves both the content as
    // it stands and the octets it wraps.
    auto verify = [&](const BYTE* signedContent, size_t signedLen) {
        const ULONG contentLen = static_cast<ULONG>(signedLen);
        if (flags & CRYPT_SIGN_HASH)
            return CCrypt_VerifySign::L_Crypt_VerifyHash(
                hProv, signedContent, contentLen, signAlg, CRYPT_KEYSPEC_CERTIFICATE, signature.data(),
                static_cast<ULONG>(signature.size()), certBytes.data(), certBytesLen);
        return CCrypt_VerifySign::L_Crypt_VerifySign(
            hProv, signedContent, contentLen, signAlg, CRYPT_KEYSPEC_CERTIFICATE, signature.data(),
            static_cast<ULONG>(signature.size()), certBytes.data(), certBytesLen);
    };
    // This library embeds the content bytes themselves; other signers embed the standard Data,
    // an OCTET STRING, and sign its contents octets (RFC 2315, 9.3). A content that is exactly
    // one OCTET STRING is read that way too.
    DerCursor whole(content.data(), content.size());
    Element octets;
    // wrapped holds only for embedded content that is one OCTET STRING with nothing after it:
    // content 04 03 41 42 43 gives octets 41 42 43.
    const bool wrapped = embedded && whole.next(asn1der::TAG_OCTET_STRING, octets) == DER_OK && whole.atEnd();
    auto isData = [&](const BYTE* bytes, size_t len) { return len == dataLen && std::equal(bytes, bytes + len, data); };
    if (embedded && given) {
        // The caller's data are what the signature must cover: the content bytes, or the octets
        // the content wraps, and the signature is checked over exactly those.
        if (isData(content.data(), content.size())) return verify(content.data(), content.size());
        if (wrapped && isData(octets.content, octets.contentLen)) return verify(octets.content, octets.contentLen);
        return CRYPT_ERR_CONTENT_MISMATCH;
    }
    // When content and data are not both present, the bytes as they stand are checked first. If
    // that fails and the content is one OCTET STRING, its octets are tried, and the first
    // failure's code is returned when both fail.
    rc = verify(content.data(), content.size());
    if (rc == CRYPT_OK || !wrapped) return rc;
    return verify(octets.content, octets.contentLen) == CRYPT_OK ? CRYPT_OK : rc;
}
