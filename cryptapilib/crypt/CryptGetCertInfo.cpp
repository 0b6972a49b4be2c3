/*
 * Fills a caller buffer with one field of a DER certificate. The certificate is parsed, the
 * information number picks a getter of CAsn1CertX509 through a table of member pointers, and the
 * getter's bytes are copied out under the length-in, length-out protocol. The parse comes before
 * the number is checked, so a certificate that does not parse reports its code even for an unknown
 * number.
 */
#include "cryptapilib/crypt/CryptGetCertInfo.h"

#include <cstring>
#include <vector>

#include "cryptapilib/Asn1Cert.h"
#include "include/cryptapi.h"

// The certificate getters answer with the numbers of the Crypt interface.
static_assert(ASN1_ERR_NOT_FOUND == CRYPT_ERR_UNSUPPORTED && ASN1_ERR_EMPTY_SERIAL == CRYPT_ERR_SIGNER_MISMATCH &&
                  ASN1_ERR_NAME_NOT_TEXT == CRYPT_ERR_NAME_NOT_TEXT,
              "certificate information codes");

namespace {

using InfoGetter = int (CAsn1CertX509::*)(std::vector<BYTE>&) const;

// Maps an information number to its getter; a null result means the number is not served, which
// the caller answers with 23.
InfoGetter GetterOf(int32_t infoNo) {
    switch (infoNo) {
    case CERT_INFO_SERIAL_NUMBER: return &CAsn1CertX509::GetInfo01;
    case CERT_INFO_ISSUER_CN: return &CAsn1CertX509::GetInfo09;
    case CERT_INFO_NOT_BEFORE: return &CAsn1CertX509::GetInfo21;
    case CERT_INFO_NOT_AFTER: return &CAsn1CertX509::GetInfo22;
    case CERT_INFO_SUBJECT_OU: return &CAsn1CertX509::GetInfo25;
    case CERT_INFO_SUBJECT_CN: return &CAsn1CertX509::GetInfo27;
    case CERT_INFO_EXT_5315_100_5_8: return &CAsn1CertX509::GetInfo70;
    case CERT_INFO_EXT_5315_100_5_11: return &CAsn1CertX509::GetInfo71;
    case CERT_INFO_EXT_86_11_7_3: return &CAsn1CertX509::GetInfo83;
    case CERT_INFO_EXT_86_11_7_4: return &CAsn1CertX509::GetInfo84;
    default: return nullptr;
    }
}

}  // namespace

int CCrypt_GetCertInfo::L_Crypt_GetCertInfo(int32_t certLen, const unsigned char* cert, int32_t infoNo, int32_t* outLen,
                                            char* info) {
    if (cert == nullptr || outLen == nullptr) return asn1der::DER_ERR_NULL;
    if (certLen < 0) return asn1der::DER_ERR_LENGTH;
    CAsn1CertX509 x509;
    int rc = x509.Set(cert, certLen);
    if (rc != 0) return rc;
    const InfoGetter getter = GetterOf(infoNo);
    if (getter == nullptr) return CRYPT_ERR_UNSUPPORTED;
    std::vector<BYTE> field;
    // The getter's code is kept and returned as is, even on failure; whatever bytes it left in the
    // field are still sized and copied.
    rc = (x509.*getter)(field);
    // The field lies inside a certificate of at most 2^31 - 1 bytes.
    const int32_t size = static_cast<int32_t>(field.size());
    if (info != nullptr) {
        if (*outLen < size) {
            rc = CRYPT_ERR_BUFFER_TOO_SMALL;
        } else {
            if (size) std::memcpy(info, field.data(), field.size());
            // The NUL goes in only when the capacity exceeds the size: with *outLen equal to the
            // size, e.g. 5 for a 5-byte field, the text fills the buffer unterminated.
            if (*outLen > size) info[size] = '\0';
        }
    }
    *outLen = size;
    return rc;
}
