#pragma once
// Self-signed certificates made by OpenSSL, for tests that store a certificate. Apart from
// openssl_helpers.h because OpenSSL's certificate headers bring its SHA-2 declarations, which
// tests of the library's own SHA-2 functions cannot have beside them.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "openssl_helpers.h"

namespace osslhelp {

// A self-signed certificate of `key` (DER, valid for a day from now) with the common name `cn` and
// the serial number `serial`, and a subject key identifier when `withKeyId`; empty on failure.
inline Bytes SelfSignedCertificate(EVP_PKEY* key, const char* cn, long serial, bool withKeyId = false) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    if (withKeyId) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    }
    Bytes der;
    if (X509_sign(x, key, EVP_sha256()) > 0) der = DerOf(i2d_X509, x);
    X509_free(x);
    return der;
}

// The same of a new P-256 key, for callers that keep only the certificate.
inline Bytes SelfSignedP256Certificate(const char* cn, long serial) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    Bytes der = key ? SelfSignedCertificate(key, cn, serial) : Bytes();
    EVP_PKEY_free(key);
    return der;
}

}  // namespace osslhelp
