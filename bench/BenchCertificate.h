// A throw-away self-signed certificate for the benchmarks that need one. Apart from the other
// bench helpers because OpenSSL's X.509 header brings its SHA declarations, which clash with ours.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace bench {

// A certificate of `key` signed by itself with SHA-256 (subject "bench", valid for a day), or
// null when signing fails.
inline X509* SelfSignedCertificate(EVP_PKEY* key) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, key);
    if (X509_sign(x, key, EVP_sha256()) <= 0) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace bench
