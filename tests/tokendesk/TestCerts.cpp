/*
 * Builds DER-encoded X.509 certificates for the tests. Each new certificate gets a fixed serial,
 * the given subject and issuer common names, and the given validity times. It also gets the public
 * half of one shared RSA key and a SHA-256 signature made with that same key, and is then
 * serialized into a byte vector. Any failing step throws std::runtime_error.
 */
#include "TestCerts.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// Wraps an OpenSSL free function so that each unique_ptr below releases its object on every exit,
// including exits by a throw.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;

// Generated on first use and kept until exit, so all certificates share one key.
EVP_PKEY* SharedKey() {
    // One key for every certificate: the tests read names and times only.
    static KeyPtr key(EVP_RSA_gen(1024));
    return key.get();
}

void AddCn(X509_NAME* name, const std::string& cn) {
    // A UTF8String of any length: the test certificates are not bound by the name length limits.
    if (!X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                    reinterpret_cast<const unsigned char*>(cn.data()), static_cast<int>(cn.size()), -1,
                                    0)) {
        throw std::runtime_error("X509_NAME_add_entry_by_NID");
    }
}

void SetTime(int (*set)(X509*, const ASN1_TIME*), X509* cert, const std::string& text) {
    TimePtr t(ASN1_TIME_new());
    if (!ASN1_TIME_set_string(t.get(), text.c_str()) || !set(cert, t.get())) throw std::runtime_error("time");
}

}  // namespace

std::vector<unsigned char> MakeTestCert(const std::string& subjectCn, const std::string& issuerCn,
                                        const std::string& notBefore, const std::string& notAfter) {
    X509Ptr cert(X509_new());
    // Version numbers count from zero, so 2 marks X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234);
    AddCn(X509_get_subject_name(cert.get()), subjectCn);
    AddCn(X509_get_issuer_name(cert.get()), issuerCn);
    SetTime(X509_set1_notBefore, cert.get(), notBefore);
    SetTime(X509_set1_notAfter, cert.get(), notAfter);
    if (!X509_set_pubkey(cert.get(), SharedKey()) || !X509_sign(cert.get(), SharedKey(), EVP_sha256())) {
        throw std::runtime_error("X509_sign");
    }
    // The first call only measures the encoding; the second writes it into der and advances p.
    const int length = i2d_X509(cert.get(), nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(cert.get(), &p);
    return der;
}
