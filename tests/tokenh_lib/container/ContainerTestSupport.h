#pragma once
// Certificates made with OpenSSL for the container tests, and the container operations run as
// the managers run them: under the container's lock.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/object/AttributeList.h"

namespace contest {

using Bytes = std::vector<unsigned char>;

// A self-signed certificate of `key`, with a subject key identifier when `withKeyId`.
inline Bytes SelfSigned(EVP_PKEY* key, const std::string& cn, bool withKeyId) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x5A17);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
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
    if (X509_sign(x, key, EVP_sha256()) > 0) {
        unsigned char* out = nullptr;
        const int n = i2d_X509(x, &out);
        if (n > 0) der.assign(out, out + n);
        OPENSSL_free(out);
    }
    X509_free(x);
    return der;
}

// The subject key identifier of a DER certificate; empty when it has none.
inline Bytes KeyIdOf(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    Bytes id;
    if (x) {
        if (const ASN1_OCTET_STRING* s = X509_get0_subject_key_id(x)) id.assign(s->data, s->data + s->length);
        X509_free(x);
    }
    return id;
}

inline Bytes Value(const CAttributeList* list, CK_ATTRIBUTE_TYPE type) {
    Bytes v;
    if (list) list->GetValue(type, v);
    return v;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One operation under the container's lock, as the managers run it.
template <class F>
uint32_t Locked(CObjectContainerBase* container, F f) {
    if (uint32_t rc = container->lock(~0ul)) return rc;
    const uint32_t rc = f();
    container->unlock();
    return rc;
}

}  // namespace contest
