// What a PKCS#11 program asks of the objects it stores is what the next program finds: every
// attribute a caller commonly sets on a certificate it creates or a key pair it generates, on the
// key of each family that is a PKCS#11 slot (Mass0 USB, Mass1, Mass2), is read back the same by a
// new process, or the call was refused before anything was made, with a log line naming the
// attribute. A restriction asked for (not extractable, sensitive, a usage flag false, not
// modifiable) never comes back wider, and templates with conflicting or unusual values are
// refused, never half taken. Each case is made by a process of its own (a role of this program)
// and read back by the test's process after it; its container is then deleted.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawMass2.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

struct Attr {
    CK_ATTRIBUTE_TYPE type;
    Bytes value;
};
using Template = std::vector<Attr>;

Bytes B(bool v) { return Bytes{static_cast<unsigned char>(v ? CK_TRUE : CK_FALSE)}; }
Bytes U(CK_ULONG v) {
    Bytes b(sizeof(v));
    std::memcpy(b.data(), &v, sizeof(v));
    return b;
}
Bytes S(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What a case's call must end in on one family: kept (the call succeeds and a new process reads
// every attribute as given), refused (CKR_ATTRIBUTE_VALUE_INVALID or CKR_TEMPLATE_INCONSISTENT,
// nothing made, a log line naming an attribute), either of the two, or not tried (the family does
// not offer the call).
enum class Want { Kept, Refused, Either, NotTried };
constexpr Want K = Want::Kept, R = Want::Refused, E = Want::Either, N = Want::NotTried;

// The certificate the cases store and the fields PKCS#11 gives it, made by OpenSSL.
struct Certificate {
    Bytes der, subject, issuer, serial, start, end, keyId;
};

template <class T, class F>
Bytes Der(F encode, T* x) {
    unsigned char* out = nullptr;
    const int n = encode(x, &out);
    Bytes b(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return b;
}

Bytes DateOf(const ASN1_TIME* t) {
    std::tm tm{};
    char text[9] = {};
    if (ASN1_TIME_to_tm(t, &tm) == 1)
        std::snprintf(text, sizeof(text), "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return S(text);
}

Certificate Fields(const Bytes& der) {
    Certificate c;
    c.der = der;
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) return c;
    c.subject = Der(i2d_X509_NAME, X509_get_subject_name(x));
    c.issuer = Der(i2d_X509_NAME, X509_get_issuer_name(x));
    c.serial = Der(i2d_ASN1_INTEGER, X509_get_serialNumber(x));
    c.start = DateOf(X509_get0_notBefore(x));
    c.end = DateOf(X509_get0_notAfter(x));
    if (const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(x)) c.keyId.assign(id->data, id->data + id->length);
    X509_free(x);
    return c;
}

// The certificate of the run: made once by the test's process (with a subject key identifier),
// kept in a file the roles read.
std::string CertificatePath() { return programtest::StateDirectory() + "/attrs-cert.der"; }

Certificate RunCertificate() {
    std::ifstream in(CertificatePath(), std::ios::binary);
    return Fields(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void WriteRunCertificate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    const Bytes der = osslhelp::SelfSignedCertificate(key, "attributes kept", 4711, true);
    EVP_PKEY_free(key);
    std::ofstream out(CertificatePath(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
}

// The RSA key of the run that the cases create as key objects: made once by the test's process,
// kept in a file the roles read.
std::string RsaKeyPath() { return programtest::StateDirectory() + "/attrs-rsa.der"; }

void WriteRunRsaKey() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    const Bytes der = key ? Der(i2d_PrivateKey, key) : Bytes();
    EVP_PKEY_free(key);
    std::ofstream out(RsaKeyPath(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
}

// The key's numbers, big-endian without leading zeros, by their OpenSSL names.
struct RsaNumbers {
    Bytes n, e, d, p, q, dp, dq, qinv;
};

RsaNumbers RunRsaKey() {
    std::ifstream in(RsaKeyPath(), std::ios::binary);
    const Bytes der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    RsaNumbers r;
    auto number = [key](const char* name) {
        BIGNUM* bn = nullptr;
        Bytes out;
        if (key && EVP_PKEY_get_bn_param(key, name, &bn) == 1) {
            out.resize(static_cast<size_t>(BN_num_bytes(bn)));
            BN_bn2bin(bn, out.data());
        }
        BN_free(bn);
        return out;
    };
    r.n = number("n");
    r.e = number("e");
    r.d = number("d");
    r.p = number("rsa-factor1");
    r.q = number("rsa-factor2");
    r.dp = number("rsa-exponent1");
    r.dq = number("rsa-exponent2");
    r.qinv = number("rsa-coefficient1");
    EVP_PKEY_free(key);
    return r;
}

// The private numbers of a key: never read back from a sensitive key, only used.
bool PrivateNumber(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT: return true;
    default: return false;
    }
}

struct Case {
    const char* what;
    bool pair;          // a key pair generated, else one object created
    char spec;          // the label's last character: '2' signing, '1' exchange
    Template pub, prv;  // an object created has its template in `pub`
    Want mass0, mass1, mass2;
};

// The container of case i, and the label of its objects by the families' rule.
std::string ContainerOf(size_t i) { return "A" + std::to_string(i); }
CK_OBJECT_CLASS ClassOf(const Template& t) {
    for (const Attr& a : t)
        if (a.type == CKA_CLASS && a.value.size() == sizeof(CK_OBJECT_CLASS)) {
            CK_OBJECT_CLASS cls;
            std::memcpy(&cls, a.value.data(), sizeof(cls));
            return cls;
        }
    return CKO_CERTIFICATE;
}
std::string LabelOf(size_t i, const Case& c) {
    const bool key = c.pair || ClassOf(c.pub) != CKO_CERTIFICATE;
    return ContainerOf(i) + (key ? "&RSAKey" : "&Cert") + std::string(1, c.spec);
}

std::vector<Case> Cases(const Certificate& cert, const RsaNumbers& rsa) {
    const CK_ULONG bits = 1024;
    const Bytes f4 = {0x01, 0x00, 0x01};
    const Bytes id = {0x01, 0x02, 0x03, 0x04};
    const Template certBase = {{CKA_CLASS, U(CKO_CERTIFICATE)},
                               {CKA_TOKEN, B(true)},
                               {CKA_CERTIFICATE_TYPE, U(CKC_X_509)},
                               {CKA_VALUE, cert.der}};
    auto with = [](Template t, const Template& more) {
        t.insert(t.end(), more.begin(), more.end());
        return t;
    };
    const Template pubBase = {{CKA_TOKEN, B(true)}, {CKA_MODULUS_BITS, U(bits)}, {CKA_PUBLIC_EXPONENT, f4}};
    const Template prvBase = {{CKA_TOKEN, B(true)}, {CKA_PRIVATE, B(true)}};
    return {
        {"a certificate with the fields of its own",
         false,
         '2',
         with(certBase, {{CKA_PRIVATE, B(false)},
                         {CKA_ID, cert.keyId},
                         {CKA_SUBJECT, cert.subject},
                         {CKA_ISSUER, cert.issuer},
                         {CKA_SERIAL_NUMBER, cert.serial},
                         {CKA_START_DATE, cert.start},
                         {CKA_END_DATE, cert.end},
                         {CKA_TRUSTED, B(false)},
                         {CKA_CERTIFICATE_CATEGORY, U(0)}}),
         {},
         K,
         K,
         K},
        {"a certificate with an identifier, category and restriction of the caller's",
         false,
         '2',
         with(certBase, {{CKA_ID, id}, {CKA_CERTIFICATE_CATEGORY, U(1)}, {CKA_MODIFIABLE, B(false)}}),
         {},
         K,
         K,
         E},
        {"a certificate given a subject and serial number not its own",
         false,
         '1',
         with(certBase, {{CKA_SUBJECT, S("\x30\x00")}, {CKA_SERIAL_NUMBER, Bytes{0x02, 0x01, 0x07}}}),
         {},
         E,
         E,
         R},
        {"a private certificate", false, '2', with(certBase, {{CKA_PRIVATE, B(true)}}), {}, E, E, R},
        {"a certificate whose boolean has four bytes",
         false,
         '2',
         with(certBase, {{CKA_TRUSTED, Bytes{1, 0, 0, 0}}}),
         {},
         R,
         R,
         R},
        {"a certificate given the container's name",
         false,
         '2',
         with(certBase, {{0x80001001UL /* the container's name */, S("A9")}}),
         {},
         R,
         R,
         R},
        {"a certificate given a use of the caller's",
         false,
         '2',
         with(certBase, {{CKA_JAVA_MIDP_SECURITY_DOMAIN, U(2)}}),
         {},
         E,
         K,
         R},
        {"a certificate given two identifiers",
         false,
         '2',
         with(certBase, {{CKA_ID, id}, {CKA_ID, Bytes{9}}}),
         {},
         R,
         R,
         R},
        // The Mass2 card takes no key from the host but enveloped (SKF): neither object is offered.
        {"a public key of the caller's",
         false,
         '2',
         {{CKA_CLASS, U(CKO_PUBLIC_KEY)},
          {CKA_KEY_TYPE, U(CKK_RSA)},
          {CKA_TOKEN, B(true)},
          {CKA_PRIVATE, B(false)},
          {CKA_MODULUS, rsa.n},
          {CKA_PUBLIC_EXPONENT, rsa.e},
          {CKA_ID, id},
          {CKA_ENCRYPT, B(true)},
          {CKA_VERIFY, B(true)},
          {CKA_WRAP, B(false)}},
         {},
         K,
         K,
         N},
        {"a private key of the caller's",
         false,
         '2',
         {{CKA_CLASS, U(CKO_PRIVATE_KEY)},
          {CKA_KEY_TYPE, U(CKK_RSA)},
          {CKA_TOKEN, B(true)},
          {CKA_PRIVATE, B(true)},
          {CKA_MODULUS, rsa.n},
          {CKA_PUBLIC_EXPONENT, rsa.e},
          {CKA_PRIVATE_EXPONENT, rsa.d},
          {CKA_PRIME_1, rsa.p},
          {CKA_PRIME_2, rsa.q},
          {CKA_EXPONENT_1, rsa.dp},
          {CKA_EXPONENT_2, rsa.dq},
          {CKA_COEFFICIENT, rsa.qinv},
          {CKA_ID, id},
          {CKA_SIGN, B(true)},
          {CKA_DECRYPT, B(false)},
          {CKA_SENSITIVE, B(true)},
          {CKA_EXTRACTABLE, B(false)}},
         {},
         K,
         K,
         N},
        {"a signing pair as programs commonly ask for it", true, '2',
         with(pubBase, {{CKA_VERIFY, B(true)}, {CKA_ENCRYPT, B(true)}, {CKA_WRAP, B(true)}, {CKA_PRIVATE, B(false)}}),
         with(prvBase, {{CKA_SENSITIVE, B(true)},
                        {CKA_SIGN, B(true)},
                        {CKA_DECRYPT, B(true)},
                        {CKA_UNWRAP, B(true)},
                        {CKA_EXTRACTABLE, B(false)}}),
         K, K, K},
        {"a signing pair with identifiers, subject and dates", true, '2',
         with(pubBase, {{CKA_CLASS, U(CKO_PUBLIC_KEY)},
                        {CKA_KEY_TYPE, U(CKK_RSA)},
                        {CKA_ID, id},
                        {CKA_SUBJECT, cert.subject},
                        {CKA_START_DATE, S("20260101")},
                        {CKA_END_DATE, S("20361231")}}),
         with(prvBase, {{CKA_CLASS, U(CKO_PRIVATE_KEY)},
                        {CKA_KEY_TYPE, U(CKK_RSA)},
                        {CKA_ID, id},
                        {CKA_SUBJECT, cert.subject},
                        {CKA_START_DATE, S("20260101")},
                        {CKA_END_DATE, S("20361231")}}),
         K, K, E},
        {"a signing pair restricted", true, '2',
         with(pubBase, {{CKA_ENCRYPT, B(false)},
                        {CKA_WRAP, B(false)},
                        {CKA_VERIFY_RECOVER, B(false)},
                        {CKA_MODIFIABLE, B(false)}}),
         with(prvBase, {{CKA_DECRYPT, B(false)},
                        {CKA_UNWRAP, B(false)},
                        {CKA_SIGN_RECOVER, B(false)},
                        {CKA_DERIVE, B(false)},
                        {CKA_EXTRACTABLE, B(false)},
                        {CKA_MODIFIABLE, B(false)}}),
         K, K, E},
        // The Mass2 card generates the signing pair only.
        {"an exchange pair that neither encrypts nor decrypts", true, '1',
         with(pubBase, {{CKA_ENCRYPT, B(false)}, {CKA_WRAP, B(false)}}),
         with(prvBase, {{CKA_DECRYPT, B(false)}, {CKA_UNWRAP, B(false)}}), K, K, N},
        {"a signing pair asked to be extractable", true, '2', pubBase,
         with(prvBase, {{CKA_EXTRACTABLE, B(true)}, {CKA_SENSITIVE, B(false)}}), E, E, E},
        {"a pair of the public exponent 3", true, '2',
         with({{CKA_TOKEN, B(true)}, {CKA_MODULUS_BITS, U(bits)}}, {{CKA_PUBLIC_EXPONENT, Bytes{3}}}), prvBase, R, R,
         R},
        {"a pair of two modulus sizes", true, '2', pubBase, with(prvBase, {{CKA_MODULUS_BITS, U(2048)}}), R, R, R},
        {"a pair the caller calls local", true, '2', pubBase, with(prvBase, {{CKA_LOCAL, B(false)}}), R, R, R},
        {"a pair given its modulus", true, '2', with(pubBase, {{CKA_MODULUS, Bytes(128, 0xC5)}}), prvBase, R, R, R},
        {"a pair whose signing flag is given twice", true, '2', pubBase,
         with(prvBase, {{CKA_SIGN, B(true)}, {CKA_SIGN, B(false)}}), R, R, R},
        // PKCS#11 programs pair a key with its certificate by CKA_ID: every family keeps it.
        {"a certificate with an identifier of the caller's", false, '2', with(certBase, {{CKA_ID, id}}), {}, K, K, K},
        {"a signing pair with identifiers of the caller's", true, '2', with(pubBase, {{CKA_ID, id}}),
         with(prvBase, {{CKA_ID, Bytes{0x01}}}), K, K, K},
        {"a signing pair with an identifier of 65 bytes", true, '2', with(pubBase, {{CKA_ID, Bytes(65, 0x65)}}),
         prvBase, E, E, R},
    };
}

std::vector<CK_ATTRIBUTE> Raw(Template& t, const std::string& label) {
    std::vector<CK_ATTRIBUTE> raw;
    raw.push_back({CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())});
    for (Attr& a : t) raw.push_back({a.type, a.value.data(), static_cast<CK_ULONG>(a.value.size())});
    return raw;
}

Want WantOn(const Case& c, const KeyCase& key) {
    if (key.family == Family::Mass0) return c.mass0;
    if (key.family == Family::Mass1) return c.mass1;
    return c.mass2;
}

// A big-endian number without its leading zeros: PKCS#11 big integers are equal by value.
Bytes Number(Bytes b) {
    size_t zeros = 0;
    while (zeros < b.size() && b[zeros] == 0) ++zeros;
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(zeros));
    return b;
}

}  // namespace

// --- roles ---

TOKEN_PROGRAM_ROLE(attrs_prepare) {
    const KeyCase& key = RoleKey();
    const std::string failed = skfprogram::PrepareKey(key.family, key.device, kApp);
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// Case ATTRS_CASE made through PKCS#11: prints the call's result and this process's id.
TOKEN_PROGRAM_ROLE(attrs_make) {
    std::vector<Case> cases = Cases(RunCertificate(), RunRsaKey());
    const size_t i = static_cast<size_t>(std::atoi(std::getenv("ATTRS_CASE") ? std::getenv("ATTRS_CASE") : "0"));
    if (i >= cases.size()) return 1;
    Case& c = cases[i];
    const std::string label = LabelOf(i, c);
    P11Session p11;
    if (p11.rv != CKR_OK) {
        std::printf("session %lx\n", static_cast<unsigned long>(p11.rv));
        return 1;
    }
    std::vector<CK_ATTRIBUTE> pub = Raw(c.pub, label), prv = Raw(c.prv, label);
    CK_RV rv;
    if (c.pair) {
        CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE pubKey = 0, prvKey = 0;
        rv = p11.f->C_GenerateKeyPair(p11.h, &gen, pub.data(), static_cast<CK_ULONG>(pub.size()), prv.data(),
                                      static_cast<CK_ULONG>(prv.size()), &pubKey, &prvKey);
    } else {
        CK_OBJECT_HANDLE object = 0;
        rv = p11.f->C_CreateObject(p11.h, pub.data(), static_cast<CK_ULONG>(pub.size()), &object);
    }
    std::printf("%lx %ld\n", static_cast<unsigned long>(rv), static_cast<long>(::getpid()));
    return 0;
}

namespace {

// The container of the pairing case, its objects' labels, and the identifiers given.
constexpr char kPaired[] = "P";
const std::string kPairedKey = std::string(kPaired) + "&RSAKey2";
const std::string kPairedCert = std::string(kPaired) + "&Cert2";
const Bytes kPairId = {0x01};
const Bytes kForgedId = {0x02};

CK_ATTRIBUTE A(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
    return {type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

}  // namespace

// The common flow of a PKCS#11 program: a signing pair generated in the container "P" with CKA_ID
// 01 on both keys, then (PAIR_CERT set) the certificate stored with CKA_ID 01. Without PAIR_ID
// the pair is generated with no identifier. Prints the two results ("early" when the session
// could not be had).
namespace {

// The session of P11Session, but waiting at most 2 s for the token: a key pulled out during the
// start never shows, and the cuts of the start are many.
struct QuickSession {
    QuickSession() : f(P11()) {
        rv = f->C_Initialize(nullptr);
        for (int i = 0; rv == CKR_OK && !p11wait::TokenPresent(f, kSlot); ++i) {
            if (i == 200) rv = CKR_TOKEN_NOT_PRESENT;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (rv == CKR_OK) rv = f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
        if (rv == CKR_OK)
            rv = f->C_Login(h, CKU_USER, Utf8(skfprogram::kUserPin),
                            static_cast<CK_ULONG>(std::strlen(skfprogram::kUserPin)));
    }
    ~QuickSession() { f->C_Finalize(nullptr); }
    QuickSession(const QuickSession&) = delete;
    QuickSession& operator=(const QuickSession&) = delete;

    CK_FUNCTION_LIST_PTR f;
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = CKR_GENERAL_ERROR;
};

}  // namespace

TOKEN_PROGRAM_ROLE(attrs_pair) {
    const bool withId = std::getenv("PAIR_ID") != nullptr;
    QuickSession p11;
    if (p11.rv != CKR_OK) {
        std::printf("early %lx\n", static_cast<unsigned long>(p11.rv));
        return 1;
    }
    Bytes id = kPairId;
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> pub = {A(CKA_LABEL, kPairedKey.data(), kPairedKey.size()), A(CKA_TOKEN, &yes, 1),
                                     A(CKA_MODULUS_BITS, &bits, sizeof(bits))};
    std::vector<CK_ATTRIBUTE> prv = {A(CKA_LABEL, kPairedKey.data(), kPairedKey.size()), A(CKA_TOKEN, &yes, 1),
                                     A(CKA_PRIVATE, &yes, 1)};
    if (withId) {
        pub.push_back(A(CKA_ID, id.data(), id.size()));
        prv.push_back(A(CKA_ID, id.data(), id.size()));
    }
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pubKey = 0, prvKey = 0, cert = 0;
    const CK_RV rv = p11.f->C_GenerateKeyPair(p11.h, &gen, pub.data(), static_cast<CK_ULONG>(pub.size()), prv.data(),
                                              static_cast<CK_ULONG>(prv.size()), &pubKey, &prvKey);
    CK_RV certRv = CKR_OK;
    if (std::getenv("PAIR_CERT")) {
        Bytes der = RunCertificate().der;
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_ATTRIBUTE t[] = {A(CKA_CLASS, &cls, sizeof(cls)), A(CKA_CERTIFICATE_TYPE, &type, sizeof(type)),
                            A(CKA_TOKEN, &yes, 1),           A(CKA_LABEL, kPairedCert.data(), kPairedCert.size()),
                            A(CKA_ID, id.data(), id.size()), A(CKA_VALUE, der.data(), der.size())};
        certRv = p11.f->C_CreateObject(p11.h, t, sizeof(t) / sizeof(t[0]), &cert);
    }
    std::printf("%lx %lx\n", static_cast<unsigned long>(rv), static_cast<unsigned long>(certRv));
    return 0;
}

// A program without the PIN (Mass2): copies the container's CKA_ID record with another identifier
// and a higher sequence number into a file of its own at the next record name, which anyone may
// write, and makes a file with the record's rights at the name after, which it cannot fill.
TOKEN_PROGRAM_ROLE(attrs_plant) {
    rawkey::RawMass2 raw;
    if (raw.rc != SAR_OK) {
        std::printf("raw %lx\n", static_cast<unsigned long>(raw.rc));
        return 1;
    }
    const std::vector<std::string> names = raw.Names();
    const std::string prefix = rawkey::KeyIdName(kPaired, 0).substr(0, 18);
    Bytes record;
    ULONG read = SAR_OK;
    for (const std::string& name : names) {
        Bytes bytes;
        if (name.rfind(prefix, 0) != 0) continue;
        read = raw.Read(name, 0, 200, bytes);
        if (read == SAR_OK && bytes.size() > 2 && bytes[0] == 'P') record = bytes;
    }
    unsigned number = 0;
    while (std::find(names.begin(), names.end(), rawkey::KeyIdName(kPaired, number)) != names.end()) ++number;
    // Tag, container digest, sequence, count; then kind, digest, length 1, the identifier.
    if (record.size() < 39 + 35) {
        std::printf("no record among %zu names (%lx)\n", names.size(), static_cast<unsigned long>(read));
        return 1;
    }
    ++record[37];
    for (size_t at = 39; at + 34 <= record.size(); at += 34 + record[at + 33]) {
        if (record[at + 33] == 1) record[at + 34] = kForgedId[0];
    }
    unsigned next = number + 1;
    while (std::find(names.begin(), names.end(), rawkey::KeyIdName(kPaired, next)) != names.end()) ++next;
    const std::string forged = rawkey::KeyIdName(kPaired, number), unfilled = rawkey::KeyIdName(kPaired, next);
    ULONG rc = raw.Create(forged, static_cast<unsigned>(record.size()), 0xFF, 0xFF);
    if (rc == SAR_OK) rc = raw.Write(forged, 0, record);
    if (rc == SAR_OK) rc = raw.Create(unfilled, static_cast<unsigned>(record.size()), 0xFF, 0x10);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return 0;
}

// A program with the PIN that deletes the container "P" by the card's own command (as a cut
// between the library's steps would leave it): its CKA_ID record stays on the key.
TOKEN_PROGRAM_ROLE(attrs_drop) {
    Opened opened(kMass2);
    if (opened.rc != SAR_OK) {
        std::printf("open %lx\n", static_cast<unsigned long>(opened.rc));
        return 1;
    }
    const std::string app = kApp;
    Bytes open{0x80, 0x26, 0x00, 0x00, 0x00, 0x00, static_cast<BYTE>(app.size())};
    open.insert(open.end(), app.begin(), app.end());
    Bytes answer;
    ULONG rc = rawkey::Transmit(opened.dev, open, &answer);
    if (rc == SAR_OK && answer.size() < 10) rc = SAR_FAIL;
    if (rc == SAR_OK) {
        Bytes drop{0x80,      0x48,     0x00, 0x00, 0x00, 0x00, static_cast<BYTE>(2 + std::strlen(kPaired)),
                   answer[8], answer[9]};
        drop.insert(drop.end(), kPaired, kPaired + std::strlen(kPaired));
        rc = rawkey::Transmit(opened.dev, drop);
    }
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return 0;
}

namespace {

class P11Attributes : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult r = programtest::RunRole("attrs_prepare", {KeyEnv(GetParam())});
        ASSERT_EQ(0, r.status) << r.output;
        WriteRunCertificate();
        WriteRunRsaKey();
        m_cert = RunCertificate();
        ASSERT_FALSE(m_cert.keyId.empty());
    }

    // Every attribute of the template, read by this process from the one object of the class and
    // label: the same bytes (a number the same value).
    void ExpectKept(P11Session& p11, CK_OBJECT_CLASS cls, const std::string& label, const Template& t) {
        CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, static_cast<CK_ULONG>(sizeof(cls))},
                               {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())}};
        const std::vector<CK_OBJECT_HANDLE> found = p11.Find({find[0], find[1]});
        if (found.size() != 1) {
            std::string seen;
            for (CK_OBJECT_HANDLE o : p11.OfClass(cls)) seen += " \"" + Text(p11.Get(o, CKA_LABEL)) + "\"";
            FAIL() << found.size() << " objects of class " << cls << " labelled " << label << "; labels:" << seen;
        }
        for (const Attr& a : t) {
            CK_ATTRIBUTE q{a.type, nullptr, 0};
            const CK_RV rv = p11.f->C_GetAttributeValue(p11.h, found[0], &q, 1);
            if (PrivateNumber(a.type)) {
                // Kept in the key, never shown.
                EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv) << "attribute 0x" << std::hex << a.type;
                continue;
            }
            Bytes v;
            if (rv == CKR_OK) {
                v.resize(q.ulValueLen);
                q.pValue = v.data();
                EXPECT_EQ(CKR_OK, p11.f->C_GetAttributeValue(p11.h, found[0], &q, 1));
            }
            EXPECT_EQ(CKR_OK, rv) << "attribute 0x" << std::hex << a.type << " of class " << cls;
            if (a.type == CKA_PUBLIC_EXPONENT)
                EXPECT_EQ(Number(a.value), Number(v)) << "the public exponent";
            else
                EXPECT_EQ(a.value, v) << "attribute 0x" << std::hex << a.type << " of class " << cls;
        }
    }

    Certificate m_cert;
};

std::string Name(const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

}  // namespace

TEST_P(P11Attributes, EveryAttributeIsKeptOrTheCallRefused) {
    const KeyCase& key = GetParam();
    const std::vector<Case> cases = Cases(m_cert, RunRsaKey());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Want want = WantOn(c, key);
        if (want == Want::NotTried) continue;
        SCOPED_TRACE(c.what);
        const programtest::ProcessResult r = programtest::RunRole(
            "attrs_make", {KeyEnv(key), programtest::SetEnv("ATTRS_CASE", std::to_string(i))}, 120000);
        ASSERT_EQ(0, r.status) << r.output;
        unsigned long rv = 0;
        long pid = 0;
        ASSERT_EQ(2, std::sscanf(r.output.c_str(), "%lx %ld", &rv, &pid)) << r.output;
        const std::string label = LabelOf(i, c);
        const bool refused = rv == CKR_ATTRIBUTE_VALUE_INVALID || rv == CKR_TEMPLATE_INCONSISTENT;
        EXPECT_TRUE(rv == CKR_OK || refused) << "result 0x" << std::hex << rv;
        if (want == Want::Kept) EXPECT_EQ(CKR_OK, rv) << std::hex << rv;
        if (want == Want::Refused) EXPECT_TRUE(refused) << "result 0x" << std::hex << rv;
        {
            P11Session p11;
            ASSERT_EQ(CKR_OK, p11.rv);
            if (rv == CKR_OK && c.pair) {
                ExpectKept(p11, CKO_PUBLIC_KEY, label, c.pub);
                ExpectKept(p11, CKO_PRIVATE_KEY, label, c.prv);
            } else if (rv == CKR_OK) {
                ExpectKept(p11, ClassOf(c.pub), label, c.pub);
            } else {
                CK_ATTRIBUTE byLabel{CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())};
                EXPECT_TRUE(p11.Find({byLabel}).empty()) << "a refused call made nothing";
            }
        }
        if (refused) {
            // The refusal names the attribute it could not keep.
            bool named = false;
            for (const programtest::LogLine& l : programtest::LogLines())
                named |= l.pid == pid && l.message.find(" refuses CKA_") != std::string::npos;
            EXPECT_TRUE(named) << "no log line of process " << pid << " names the attribute";
        }
        Opened opened(key);
        ASSERT_EQ(SAR_OK, opened.rc);
        const std::vector<std::string> names = ContainerNames(opened.app);
        for (const std::string& n : names)
            if (n == ContainerOf(i)) EXPECT_EQ(SAR_OK, SKF(SKF_DeleteContainer)(opened.app, n.c_str()));
        EXPECT_EQ(refused, std::find(names.begin(), names.end(), ContainerOf(i)) == names.end())
            << "a refused call leaves no container; a kept object has one";
    }
}

namespace {

// The objects of the identifier, by class and label.
std::vector<std::string> ObjectsOfId(P11Session& p11, const Bytes& id) {
    const CK_ATTRIBUTE byId = A(CKA_ID, id.data(), id.size());
    std::vector<std::string> out;
    for (CK_OBJECT_HANDLE o : p11.Find({byId})) {
        const Bytes cls = p11.Get(o, CKA_CLASS);
        CK_OBJECT_CLASS c = 0xFF;
        if (cls.size() == sizeof(c)) std::memcpy(&c, cls.data(), sizeof(c));
        out.push_back(std::to_string(c) + " " + Text(p11.Get(o, CKA_LABEL)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

const std::vector<std::string> kPairedObjects = {"1 " + kPairedCert, "2 " + kPairedKey, "3 " + kPairedKey};

std::string RunPair(const KeyCase& key, bool withId, bool cert) {
    std::vector<programtest::EnvChange> env = {KeyEnv(key)};
    if (withId) env.push_back(programtest::SetEnv("PAIR_ID", "1"));
    if (cert) env.push_back(programtest::SetEnv("PAIR_CERT", "1"));
    const programtest::ProcessResult r = programtest::RunRole("attrs_pair", env, 120000);
    return r.status == 0 ? r.output : "failed: " + r.output;
}

}  // namespace

// A program's key pair and certificate given CKA_ID 01 are found together by it in the next
// program. On Mass2, where the library keeps the identifiers in a record of its own: a program
// without the PIN that plants a record says nothing of them, a container deleted (record left
// behind) and made again does not take them, and deleting the container deletes the record.
TEST_P(P11Attributes, KeyAndCertificatePairByIdentifierInTheNextProgram) {
    const KeyCase& key = GetParam();
    ASSERT_EQ("0 0\n", RunPair(key, true, true));
    {
        P11Session p11;
        ASSERT_EQ(CKR_OK, p11.rv);
        EXPECT_EQ(kPairedObjects, ObjectsOfId(p11, kPairId));
    }
    if (key.family == Family::Mass2) {
        const programtest::ProcessResult planted = programtest::RunRole("attrs_plant", {KeyEnv(key)});
        ASSERT_EQ(0, planted.status) << planted.output;
        EXPECT_EQ("0\n", planted.output);
        {
            P11Session p11;
            ASSERT_EQ(CKR_OK, p11.rv);
            EXPECT_EQ(kPairedObjects, ObjectsOfId(p11, kPairId)) << "a planted record is passed over";
            EXPECT_TRUE(ObjectsOfId(p11, kForgedId).empty());
        }
        const programtest::ProcessResult dropped = programtest::RunRole("attrs_drop", {KeyEnv(key)});
        ASSERT_EQ(0, dropped.status) << dropped.output;
        EXPECT_EQ("0\n", dropped.output);
        ASSERT_EQ("0 0\n", RunPair(key, false, false));
        {
            P11Session p11;
            ASSERT_EQ(CKR_OK, p11.rv);
            EXPECT_TRUE(ObjectsOfId(p11, kPairId).empty()) << "a container made again takes no identifier";
            CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
            const CK_ATTRIBUTE find[] = {A(CKA_CLASS, &cls, sizeof(cls)),
                                         A(CKA_LABEL, kPairedKey.data(), kPairedKey.size())};
            const std::vector<CK_OBJECT_HANDLE> keys = p11.Find({find[0], find[1]});
            ASSERT_EQ(1u, keys.size());
            EXPECT_TRUE(p11.Get(keys[0], CKA_ID).empty());
        }
    }
    Opened opened(key);
    ASSERT_EQ(SAR_OK, opened.rc);
    EXPECT_EQ(SAR_OK, SKF(SKF_DeleteContainer)(opened.app, kPaired));
    if (key.family == Family::Mass2) {
        rawkey::RawMass2 raw;
        for (const std::string& name : raw.Names())
            EXPECT_NE(0u, name.rfind(rawkey::KeyIdName(kPaired, 0).substr(0, 18), 0))
                << name << ": the container's records go with it";
        // A key without room for the record refuses the identifiers before it makes anything:
        // the pair's record with identifiers of one byte takes 39 + 2 * 35 = 109 bytes.
        for (const ULONG spare : {108u, 109u}) {
            SCOPED_TRACE(std::to_string(spare) + " bytes free");
            DEVINFO info{};
            ASSERT_EQ(SAR_OK, SKF(SKF_GetDevInfo)(opened.dev, &info));
            const ULONG freeSpace = info.FreeSpace;  // copied out: the record is packed
            ASSERT_GT(freeSpace, spare);
            ASSERT_EQ(SAR_OK, SKF(SKF_CreateFile)(opened.app, "filler", freeSpace - spare, 0xFF, 0xFF));
            const std::string answered = RunPair(key, true, false);
            EXPECT_EQ(spare == 109 ? "0 0\n" : "31 0\n", answered) << "CKR_DEVICE_MEMORY without the room";
            {
                P11Session p11;
                ASSERT_EQ(CKR_OK, p11.rv);
                const CK_ATTRIBUTE byLabel = A(CKA_LABEL, kPairedKey.data(), kPairedKey.size());
                EXPECT_EQ(spare == 109 ? 2u : 0u, p11.Find({byLabel}).size()) << "nothing made without the room";
                if (spare == 109) EXPECT_EQ(2u, ObjectsOfId(p11, kPairId).size());
            }
            EXPECT_EQ(SAR_OK, SKF(SKF_DeleteFile)(opened.app, "filler"));
            const std::vector<std::string> left = ContainerNames(opened.app);
            const bool made = std::find(left.begin(), left.end(), kPaired) != left.end();
            EXPECT_EQ(spare == 109, made) << "no container left by the refusal";
            ULONG tries = 0;
            if (made) EXPECT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries));
            if (made) EXPECT_EQ(SAR_OK, SKF(SKF_DeleteContainer)(opened.app, kPaired));
        }
        bool named = false;
        for (const programtest::LogLine& l : programtest::LogLines())
            named |= l.message.find("C_GenerateKeyPair refuses CKA_ID: the Mass2 key cannot make") != std::string::npos;
        EXPECT_TRUE(named) << "the refusal names CKA_ID";
    }
}

INSTANTIATE_TEST_SUITE_P(Families, P11Attributes, ::testing::Values(kMass0, kMass1, kMass2), Name);

// The key pulled out after every command block in turn while a program generates a pair with
// CKA_ID 01 and stores its certificate with it (Mass2, where the identifiers go into a record of
// the library's): the next program finds each object with the identifier given, or with the
// card's default (none for a key, the subject key identifier for the certificate), never another;
// what answered success holds the identifier given.
TEST(P11AttributesCut, APulledMass2KeyHoldsTheIdentifierGivenOrTheDefault) {
    programtest::Plug(kMass2.plug);
    const programtest::ProcessResult prepared = programtest::RunRole("attrs_prepare", {KeyEnv(kMass2)});
    ASSERT_EQ(0, prepared.status) << prepared.output;
    WriteRunCertificate();
    const auto cert = RunCertificate();
    const std::string node = std::string(kMass2.plug).substr(std::string(kMass2.plug).find(':') + 1);
    const auto cut = [&](long blocks) {
        const programtest::ProcessResult r = programtest::RunRole(
            "attrs_pair",
            {KeyEnv(kMass2), programtest::SetEnv("PAIR_ID", "1"), programtest::SetEnv("PAIR_CERT", "1"),
             programtest::SetEnv("TOKEN_EMU_PULL_AFTER", std::to_string(blocks))},
            120000);
        programtest::Unplug(node);
        programtest::Plug(kMass2.plug);
        return r.output;
    };
    const auto clear = [] {
        Opened opened(kMass2);
        const std::vector<std::string> names = ContainerNames(opened.app);
        if (std::find(names.begin(), names.end(), kPaired) != names.end())
            EXPECT_EQ(SAR_OK, SKF(SKF_DeleteContainer)(opened.app, kPaired));
    };
    // The first cut that lets the session start: found by doubling, then halving.
    long low = 0, high = 1;
    while (cut(high).compare(0, 5, "early") == 0) {
        low = high;
        high *= 2;
        ASSERT_LT(high, 100000);
    }
    clear();
    while (high - low > 1) {
        const long middle = (low + high) / 2;
        (cut(middle).compare(0, 5, "early") == 0 ? low : high) = middle;
        clear();
    }
    int defaults = 0;
    for (long blocks = high;; ++blocks) {
        SCOPED_TRACE("pulled after " + std::to_string(blocks) + " blocks");
        const std::string answered = cut(blocks);
        unsigned long pairRv = 1, certRv = 1;
        ASSERT_EQ(2, std::sscanf(answered.c_str(), "%lx %lx", &pairRv, &certRv)) << answered;
        {
            P11Session p11;
            ASSERT_EQ(CKR_OK, p11.rv);
            const struct {
                CK_OBJECT_CLASS cls;
                const std::string& label;
                Bytes byDefault;
                bool succeeded;
            } objects[] = {{CKO_PUBLIC_KEY, kPairedKey, {}, pairRv == CKR_OK},
                           {CKO_PRIVATE_KEY, kPairedKey, {}, pairRv == CKR_OK},
                           {CKO_CERTIFICATE, kPairedCert, cert.keyId, pairRv == CKR_OK && certRv == CKR_OK}};
            for (const auto& o : objects) {
                CK_OBJECT_CLASS cls = o.cls;
                const std::vector<CK_OBJECT_HANDLE> found =
                    p11.Find({A(CKA_CLASS, &cls, sizeof(cls)), A(CKA_LABEL, o.label.data(), o.label.size())});
                ASSERT_LE(found.size(), 1u);
                if (o.succeeded) ASSERT_EQ(1u, found.size()) << "class " << o.cls << " answered success";
                if (found.empty()) continue;
                const Bytes id = p11.Get(found[0], CKA_ID);
                if (o.succeeded) EXPECT_EQ(kPairId, id) << "class " << o.cls;
                EXPECT_TRUE(id == kPairId || id == o.byDefault) << "class " << o.cls;
                defaults += id == o.byDefault ? 1 : 0;
            }
        }
        clear();
        if (pairRv == CKR_OK && certRv == CKR_OK && answered.find("early") == std::string::npos) {
            // Uncut: the cuts are done once a whole run answers success (its record written).
            if (!HasFailure()) break;
        }
        if (HasFailure() || blocks > high + 400) break;
    }
    EXPECT_GT(defaults, 0) << "some cut fell between the making and the record";
    programtest::Unplug(node);
}
