// The Crypt_ functions that take messages or certificates from outside, on a context opened on a
// .PFX token made once with the openssl command: PKCS#7 signed and enveloped messages to verify
// and open, signatures with the signer's certificate, a recipient's certificate to envelope for,
// and the symmetric ciphers with a caller's key and IV text. The first byte chooses the function;
// the inputs follow, each with a two-byte length. Any result is fine except a crash, an overrun,
// a success whose output outgrows its buffer, or a verdict on a signed message that OpenSSL's
// PKCS#7 verification of the same message, content and certificate contradicts (SignedDataOracle).
//
// The verdicts are compared where both sides read the message as the same thing: OpenSSL parses
// all of it as a SignedData, and the content is not given as a hash (flag 0x10, which OpenSSL's
// verification has no form for). A message the library verifies must verify with OpenSSL. A
// message OpenSSL verifies must verify with the library when it is of the form the library reads:
// one SignerInfo without authenticated attributes, SHA-1 with NULL parameters and rsaEncryption
// with NULL parameters, a signer named with the same issuer bytes as the certificate's, the
// certificate given by the caller (the run trusts no CA, so the library believes none that a
// message carries), and a content that is not empty and, when the caller gives data too, is
// that data.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "include/cryptapi.h"
#include "run_folder.h"

namespace {

constexpr char kPin[] = "fuzz-pin-1234";

using Reader = FuzzInput;

const unsigned char* Ptr(const std::vector<uint8_t>& v) {
    static const unsigned char nothing = 0;
    return v.empty() ? &nothing : v.data();
}
uint32_t Len(const std::vector<uint8_t>& v) { return static_cast<uint32_t>(v.size()); }

// A context on a .PFX token with the PIN verified, made once.
void* OpenContext() {
    const std::string d = fuzzrun::FilesFolder(), q = " >/dev/null 2>&1";
    const std::string pfx = d + "/token.pfx";
    if (std::system(("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=fuzz -days 30 -keyout " + d + "/k.pem -out " +
                     d + "/c.pem" + q)
                        .c_str()) != 0 ||
        std::system(("openssl pkcs12 -export -inkey " + d + "/k.pem -in " + d + "/c.pem -out " + pfx +
                     " -passout pass:" + kPin + " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1" +
                     " -noiter -nomaciter" + q)
                        .c_str()) != 0)
        std::abort();
    static void* h = nullptr;
    if (Crypt_OpenDevice(&h, pfx.c_str(), "", 0, 0) != 0 || Crypt_Login(h, kPin) != 0) std::abort();
    // At exit the context closes, so that what remains is a leak.
    std::atexit([] { Crypt_CloseDevice(h); });
    return h;
}

// The DER of a name, as OpenSSL keeps it.
std::vector<uint8_t> NameDer(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    std::vector<uint8_t> out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Whether an AlgorithmIdentifier is `nid` with NULL parameters.
bool IsWithNull(const X509_ALGOR* alg, int nid) {
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, alg);
    return OBJ_obj2nid(oid) == nid && type == V_ASN1_NULL;
}

// OpenSSL's verdict on the message with the library's reading of the inputs: 1 verified, 0 not,
// -1 when it reads the message otherwise (no verdict). `plain` tells whether the message is of the
// form the library reads.
int OpenSslVerdict(const std::vector<uint8_t>& message, const std::vector<uint8_t>& content,
                   const std::vector<uint8_t>& certDer, bool* plain) {
    *plain = false;
    const unsigned char* p = message.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(message.size()));
    if (!p7) return -1;
    int verdict = -1;
    X509* given = nullptr;
    STACK_OF(X509)* certs = nullptr;
    BIO* data = nullptr;
    do {
        if (p != message.data() + message.size() || !PKCS7_type_is_signed(p7) || !p7->d.sign) break;
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
        if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) == 0) break;
        // OpenSSL digests the content with every algorithm the message lists, the library with the
        // signer's only: a list OpenSSL cannot digest with gives no verdict.
        bool digestsKnown = true;
        for (int i = 0; i < sk_X509_ALGOR_num(p7->d.sign->md_algs); ++i) {
            const ASN1_OBJECT* oid = nullptr;
            X509_ALGOR_get0(&oid, nullptr, nullptr, sk_X509_ALGOR_value(p7->d.sign->md_algs, i));
            digestsKnown = digestsKnown && EVP_get_digestbyobj(oid) != nullptr;
        }
        if (!digestsKnown) break;
        const bool detached = PKCS7_get_detached(p7) != 0;
        const STACK_OF(X509)* carried = p7->d.sign->cert;
        if (!certDer.empty()) {
            const unsigned char* c = certDer.data();
            given = d2i_X509(nullptr, &c, static_cast<long>(certDer.size()));
            if (!given || c != certDer.data() + certDer.size()) break;
            certs = sk_X509_new_null();
            if (!certs || !sk_X509_push(certs, given)) break;
            given = nullptr;
        } else if (!carried || sk_X509_num(carried) == 0) {
            break;  // the library takes its own container's certificate
        }
        if (detached) {
            if (content.empty()) break;  // the library has no content then
            data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
            if (!data) break;
        }
        const int flags = PKCS7_NOVERIFY | PKCS7_BINARY | (certs ? PKCS7_NOINTERN : 0);
        verdict = PKCS7_verify(p7, certs, nullptr, data, nullptr, flags) == 1 ? 1 : 0;

        PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
        X509* cert = certs ? sk_X509_value(certs, 0) : nullptr;
        const ASN1_OCTET_STRING* embedded =
            detached || !p7->d.sign->contents || !PKCS7_type_is_data(p7->d.sign->contents)
                ? nullptr
                : p7->d.sign->contents->d.data;
        *plain =
            sk_PKCS7_SIGNER_INFO_num(signers) == 1 && cert && signer->issuer_and_serial &&
            sk_X509_ATTRIBUTE_num(signer->auth_attr) == 0 && IsWithNull(signer->digest_alg, NID_sha1) &&
            IsWithNull(signer->digest_enc_alg, NID_rsaEncryption) &&
            NameDer(signer->issuer_and_serial->issuer) == NameDer(X509_get_issuer_name(cert)) &&
            (detached ? !content.empty()
                      : embedded && ASN1_STRING_length(embedded) > 0 &&
                            (content.empty() || std::vector<uint8_t>(ASN1_STRING_get0_data(embedded),
                                                                     ASN1_STRING_get0_data(embedded) +
                                                                         ASN1_STRING_length(embedded)) == content));
    } while (false);
    BIO_free(data);
    X509_free(given);
    sk_X509_pop_free(certs, X509_free);
    PKCS7_free(p7);
    ERR_clear_error();
    return verdict;
}

// The library's verdict (0: verified) against OpenSSL's; a contradiction traps.
void SignedDataOracle(int ours, uint32_t flags, const std::vector<uint8_t>& message,
                      const std::vector<uint8_t>& content, const std::vector<uint8_t>& cert) {
    if (flags & 0x10) return;
    bool plain = false;
    const int theirs = OpenSslVerdict(message, content, cert, &plain);
    if (theirs < 0) return;
    if (ours == 0 && theirs != 1) __builtin_trap();
    if (theirs == 1 && plain && ours != 0) __builtin_trap();
}

}  // namespace

// OpenSSL 3.0's PKCS7_verify leaks the memory BIO it wraps an embedded content in when it cannot
// start the signer's digest (an unknown digest algorithm, for one). That is the oracle's leak, not
// the library's, which never calls into OpenSSL; the fast unwinder stops in libcrypto (built
// without frame pointers), so the suppression names the module.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static void* h = OpenContext();
    Reader in(data, size);
    const uint8_t op = in.Byte();
    std::vector<uint8_t> out(4096);
    uint32_t outLen = Len(out);
    switch (op % 6) {
    case 0: {
        const uint32_t flags = in.U32();
        const std::vector<uint8_t> signedData = in.Field(), content = in.Field(), cert = in.Field();
        const int verdict = Crypt_VerifySignedData(h, Ptr(signedData), Len(signedData), flags, Ptr(content),
                                                   Len(content), Ptr(cert), Len(cert));
        SignedDataOracle(verdict, flags, signedData, content, cert);
        break;
    }
    case 1: {
        const std::vector<uint8_t> enveloped = in.Field(), enced = in.Field(), cert = in.Field();
        if (Crypt_VerifyEnvelopedData(h, Ptr(enveloped), Len(enveloped), Ptr(enced), Len(enced), Ptr(cert), Len(cert),
                                      out.data(), &outLen) == 0 &&
            outLen > out.size())
            std::abort();
        break;
    }
    case 2: {
        const uint32_t alg = in.U32(), keySpec = in.U32();
        const std::vector<uint8_t> content = in.Field(), signature = in.Field(), cert = in.Field();
        Crypt_VerifySign(h, Ptr(content), Len(content), alg, keySpec, Ptr(signature), Len(signature), Ptr(cert),
                         Len(cert));
        break;
    }
    case 3: {
        const uint32_t encAlg = in.U32(), signAlg = in.U32(), flags = in.U32();
        const std::vector<uint8_t> content = in.Field(), cert = in.Field();
        const DATE_TIME when = {2024, 1, 2, 3, 4, 5};
        if (Crypt_EnvelopData(h, Ptr(content), Len(content), encAlg, Ptr(cert), Len(cert), signAlg, &when, flags,
                              out.data(), &outLen) == 0 &&
            outLen > out.size())
            std::abort();
        break;
    }
    case 4: {
        const uint32_t alg = in.U32();
        std::vector<uint8_t> key = in.Field();
        key.resize(32);  // the key length of any algorithm, as a caller passes it
        const std::vector<uint8_t> input = in.Field();
        std::vector<uint8_t> iv = in.Field();
        iv.push_back(0);
        const char* ivText = (op & 0x10) ? nullptr : reinterpret_cast<const char*>(iv.data());
        const int rc = (op & 0x08)
                           ? Crypt_Decrypt(h, alg, key.data(), Ptr(input), Len(input), out.data(), &outLen, ivText)
                           : Crypt_Encrypt(h, alg, key.data(), Ptr(input), Len(input), out.data(), &outLen, ivText);
        if (rc == 0 && outLen > out.size()) std::abort();
        break;
    }
    default: {
        const uint32_t alg = in.U32();
        const std::vector<uint8_t> content = in.Field();
        if (Crypt_Hash(h, Ptr(content), Len(content), alg, out.data(), &outLen) == 0 && outLen > out.size())
            std::abort();
        outLen = Len(out);
        if (Crypt_Sign(h, Ptr(content), Len(content), alg, 2, out.data(), &outLen) == 0 && outLen > out.size())
            std::abort();
        break;
    }
    }
    return 0;
}
