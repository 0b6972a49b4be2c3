// Certificate objects: export, import from DER as the Mass2 and Mass3 containers do, storage on
// emulated Mass0 and Mass1 keys, and Mass2 key and certificate objects built from what an emulated
// Mass2 card keeps after a reconnection.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "tests/cryptapilib/openssl_peer.h"
#include "tests/tokenh_lib/key/KeyTestSupport.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/mass2/ApduTransmitMass2.h"
#include "tokenh_lib/mass2/ObjectKeyMass2.h"
#include "tokenh_lib/mass2/StorageMass2.h"
#include "tokenh_lib/mass3/ObjectKeyMass3.h"
#include "util/ErrorCodes.h"

namespace {

using keytest::Bytes;
using objtest::Owned;

// Two certificates made once by the openssl command: version 3 with a subject key identifier,
// and version 1 (no extensions).
struct Certificates {
    // v3 and v1 hold the DER of each certificate; ski holds the key identifier read from the v3
    // one, 20 bytes when the extension is present.
    Bytes v3, v1, ski;
};

// Built on the first call and kept for the whole run, never freed. If the scratch directory fails,
// the fields stay empty and every later call returns the same empty set, which the first test's
// assertions catch.
const Certificates& Certs() {
    static Certificates* c = nullptr;
    if (c) return *c;
    c = new Certificates();
    OpensslScratch dir;
    if (!dir.ok()) return *c;
    dir.run(
        "openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -subj '/CN=certificate object' -days 2 "
        "-outform DER -out v3.der");
    // The v1 certificate reuses k.pem, which the first command wrote, so the two runs must stay in
    // this order.
    dir.run(
        "openssl req -new -key k.pem -subj '/CN=v1' -out r.csr && "
        "openssl x509 -req -in r.csr -signkey k.pem -days 2 -outform DER -out v1.der");
    c->v3 = dir.read("v3.der");
    c->v1 = dir.read("v1.der");
    // d2i_X509 moves the pointer it is given, so a copy is passed and c->v3 keeps its start.
    const unsigned char* p = c->v3.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(c->v3.size()));
    if (x) {
        // X509_get0_subject_key_id gives null when the extension is absent; ski then stays empty
        // and the first test fails on its size.
        const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(x);
        if (id) c->ski.assign(id->data, id->data + id->length);
        X509_free(x);
    }
    return *c;
}

// Each test certificate is a new T over the given device and application, with an attribute list
// set up by SetAttributeCert, owned by the returned Owned.
template <class T>
Owned<T> Certificate(CUKeyBase* device = nullptr, CApplicationBase* app = nullptr) {
    return Owned<T>(keytest::WithList(new T(app, device), nullptr, SetAttributeCert));
}

Bytes Value(const CPkcsBase* o, CK_ATTRIBUTE_TYPE type) {
    Bytes v;
    o->GetAttrList()->GetValue(type, v);
    return v;
}

// Import reads the subject key identifier into CKA_ID and keeps the whole DER as CKA_VALUE. The
// junk bytes are well-formed DER, a SEQUENCE holding the INTEGER 5, yet no certificate; they must
// fail and leave the earlier value in place.
TEST(CertificateObject, ImportTakesTheKeyIdentifierAndTheDer) {
    const Certificates& c = Certs();
    ASSERT_FALSE(c.v3.empty());
    ASSERT_EQ(20u, c.ski.size());
    auto cert = Certificate<CObjectCertificateMass3>();
    ASSERT_EQ(0u, cert->ImportCertificate(c.v3.data(), static_cast<INT32>(c.v3.size())));
    EXPECT_EQ(c.ski, Value(cert.get(), CKA_ID));
    EXPECT_EQ(c.v3, Value(cert.get(), CKA_VALUE));

    // A version 1 certificate has no identifier: CKA_ID is present and empty.
    auto v1 = Certificate<CObjectCertificateMass2>();
    ASSERT_EQ(0u, v1->ImportCertificate(c.v1.data(), static_cast<INT32>(c.v1.size())));
    ASSERT_NE(nullptr, v1->GetAttrList()->FindAttribute(CKA_ID));
    EXPECT_TRUE(Value(v1.get(), CKA_ID).empty());

    // Bytes that are no certificate change nothing.
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_NE(0u, cert->ImportCertificate(junk.data(), static_cast<INT32>(junk.size())));
    EXPECT_EQ(c.v3, Value(cert.get(), CKA_VALUE));
    EXPECT_EQ(SAR_INVALIDPARAMERR, cert->ImportCertificate(c.v3.data(), -1));
}

// A certificate of the validity given (times as RFC 5280 encodes them: UTCTime for the years 1950
// to 2049, GeneralizedTime for the others), made with libcrypto.
Bytes CertificateValid(const char* notBefore, const char* notAfter) {
    // A new P-256 key is both the certificate's key and its signer; version 2 means X.509 v3,
    // since the field counts from zero.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234567);
    ASN1_TIME_set_string_X509(X509_getm_notBefore(x), notBefore);
    ASN1_TIME_set_string_X509(X509_getm_notAfter(x), notAfter);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("fields"), -1, -1,
                               0);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("issuer"), -1, -1,
                               0);
    X509_set_issuer_name(x, issuer);
    X509_NAME_free(issuer);
    X509_set_pubkey(x, key);
    Bytes der;
    unsigned char* out = nullptr;
    // i2d_X509 allocates the buffer when given a null pointer; a failed signature or encoding
    // leaves der empty, which the caller tests.
    const int n = X509_sign(x, key, EVP_sha256()) > 0 ? i2d_X509(x, &out) : 0;
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    X509_free(x);
    EVP_PKEY_free(key);
    return der;
}

// Encodes x with any i2d function into a fresh buffer; a zero or negative length gives an empty
// result.
template <class F, class T>
Bytes DerOf(F encode, T* x) {
    unsigned char* out = nullptr;
    const int n = encode(x, &out);
    Bytes b(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return b;
}

// What a PKCS#11 program reads of a certificate the card or the .PFX file keeps comes from the
// certificate itself: subject, issuer and serial number as their DER elements (OpenSSL's
// encoding), the validity as PKCS#11 dates, a two-digit year of 50 or more in the 1900s.
TEST(CertificateObject, ImportGivesTheFieldsOfTheCertificate) {
    // The cases sit on the UTCTime edges, 1950 and 2049, then 2050 as the first GeneralizedTime
    // year, and 9999. Each expected date is the first eight characters of the time string, so the
    // time of day is dropped.
    const struct {
        const char *notBefore, *notAfter, *start, *end;
    } cases[] = {
        {"19500101000000Z", "20491231235959Z", "19500101", "20491231"},
        {"19991231120000Z", "20500101000000Z", "19991231", "20500101"},
        {"20260301000000Z", "99991231235959Z", "20260301", "99991231"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notBefore);
        const Bytes der = CertificateValid(c.notBefore, c.notAfter);
        ASSERT_FALSE(der.empty());
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(nullptr, x);
        const Bytes subject = DerOf(i2d_X509_NAME, X509_get_subject_name(x));
        const Bytes issuer = DerOf(i2d_X509_NAME, X509_get_issuer_name(x));
        const Bytes serial = DerOf(i2d_ASN1_INTEGER, X509_get_serialNumber(x));
        X509_free(x);
        // A new object for each case, so no attribute carries over from the previous import.
        auto cert = Certificate<CObjectCertificateMass2>();
        ASSERT_EQ(0u, cert->ImportCertificate(der.data(), static_cast<INT32>(der.size())));
        EXPECT_EQ(subject, Value(cert.get(), CKA_SUBJECT));
        EXPECT_EQ(issuer, Value(cert.get(), CKA_ISSUER));
        EXPECT_EQ(serial, Value(cert.get(), CKA_SERIAL_NUMBER));
        EXPECT_EQ(Bytes(c.start, c.start + 8), Value(cert.get(), CKA_START_DATE));
        EXPECT_EQ(Bytes(c.end, c.end + 8), Value(cert.get(), CKA_END_DATE));
    }
}

TEST(CertificateObject, ExportFollowsTheSizeProtocol) {
    const Certificates& c = Certs();
    auto cert = Certificate<CObjectCertificateMass3>();
    ASSERT_EQ(0u, cert->ImportCertificate(c.v3.data(), static_cast<INT32>(c.v3.size())));
    ULONG len = 0;
    // A null buffer asks the size. One byte short is refused with the size reported, and then the
    // same call with the reported length succeeds.
    ASSERT_EQ(0u, cert->ExportCertificate(nullptr, &len));
    EXPECT_EQ(c.v3.size(), len);
    Bytes out(len);
    len -= 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, cert->ExportCertificate(out.data(), &len));
    EXPECT_EQ(c.v3.size(), len);
    ASSERT_EQ(0u, cert->ExportCertificate(out.data(), &len));
    EXPECT_EQ(c.v3, out);
    EXPECT_EQ(SAR_INVALIDPARAMERR, cert->ExportCertificate(out.data(), nullptr));
    // An object whose attribute list has no CKA_VALUE answers even a size query with the error
    // code 0xD1.
    Owned<CObjectCertificateMass3> bare(new CObjectCertificateMass3(nullptr, nullptr));
    bare->SetAttributeList(new CAttributeList());
    EXPECT_EQ(0xD1u, bare->ExportCertificate(nullptr, &len));
}

class Mass0Certificates : public objtest::Mass0Objects {};

TEST_F(Mass0Certificates, TheDerLivesInTheAttributeFile) {
    const Certificates& c = Certs();
    // Save writes the DER under the placement given here. After Reconnect, a second object placed
    // without the file number is given entry 4's index record before Load, and it reads the same
    // DER back.
    Owned<CObjectCertificateMass0> cert(
        keytest::PlaceMass0(mass0wiring::MakeCertificate(app, &mass), 4, 0x01, 0x5008, 0));
    cert->GetAttrList()->InsertBYTE(CKA_VALUE, c.v3.data(), static_cast<long>(c.v3.size()));
    ASSERT_EQ(0u, cert->Save());

    Reconnect();
    Owned<CObjectCertificateMass0> back(keytest::PlaceMass0(mass0wiring::MakeCertificate(app, &mass), 4, 0x01, 0, 0));
    const Bytes record = IndexRecord(4);
    std::copy(record.begin(), record.end(), back->GetPropertyRecord()->record);
    ASSERT_EQ(0u, back->Load());
    EXPECT_EQ(c.v3, Value(back.get(), CKA_VALUE));
    // After Delete, no file 0x5008 is left on the emulated key.
    ASSERT_EQ(0u, back->Delete());
    EXPECT_EQ(nullptr, Ef(0x5008));
}

class Mass1Certificates : public objtest::Mass1Objects {};

TEST_F(Mass1Certificates, TheDerLivesInTheValueFile) {
    const Certificates& c = Certs();
    // Both objects sit at object index 9; the second is made after the reconnection with stored
    // set.
    auto make = [&](bool stored) {
        return Owned<CObjectCertificateMass1>(
            keytest::PlaceMass1(mass1wiring::MakeCertificate(app, device), 9, stored));
    };
    auto cert = make(false);
    cert->GetAttrList()->InsertBYTE(CKA_VALUE, c.v1.data(), static_cast<long>(c.v1.size()));
    ASSERT_EQ(0u, cert->Save());
    // The DER goes to record 0x0101 + 27 + 1, and index entry 9 reads 4 after Save and 0 after
    // Delete.
    EXPECT_EQ(c.v1, RecordOf(0x0101 + 27 + 1));
    EXPECT_EQ(4, ObjectIndex()[9]);
    Reconnect(false);
    auto back = make(true);
    ASSERT_EQ(0u, back->Load());
    EXPECT_EQ(c.v1, Value(back.get(), CKA_VALUE));
    // Reading a public record needs no PIN; changing the index does.
    ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(device, 1, objtest::kUserPin, 8));
    ASSERT_EQ(0u, back->Delete());
    EXPECT_EQ(0, ObjectIndex()[9]);
}

class Mass2Objects : public mass2test::Mass2Fixture {};

TEST_F(Mass2Objects, KeysAndCertificatesComeFromTheCardAfterReconnecting) {
    const Certificates& c = Certs();
    // Builds an application, a container, an ECC key pair and a certificate on the emulated card
    // through the manager, then drops the device object, so what follows can only come from the
    // card.
    Authenticate();
    const uint16_t appId = CreateApp("Office", "87654321", "12345678");
    unsigned int retries = 0;
    ASSERT_EQ(0u, mgr.VerifyPin(appId, 1, "12345678", &retries));
    uint16_t con = 0;
    ASSERT_EQ(0u, mgr.CreateContainer(appId, "tax", &con));
    Struct_ECCPUBLICKEYBLOB generated{};
    ASSERT_EQ(0u, mgr.GenECCKeyPair(appId, con, 256, &generated));
    ASSERT_EQ(0u, mgr.ImportCertificate(appId, con, 1, c.v3.data(), static_cast<unsigned>(c.v3.size())));

    // A new device object on the same card.
    device->Release();
    // The new device is wired by hand with the node name and the Mass2 transmit and APDU transmit
    // objects, and mgr is pointed at it so later commands use it.
    device = new CUKeyMass2();
    device->AddRef();
    device->SetDevName(kNode);
    device->SetTransmit(new TransmitMass2(device));
    device->SetApduTransmit(new CApduTransmitMass2());
    mgr.m_device = device;
    Struct_cosAPPLICATIONINFO_status st{};
    ASSERT_EQ(0u, mgr.OpenApplication("Office", &st));
    // The PIN is verified again on the new device object before the container is opened.
    ASSERT_EQ(0u, mgr.VerifyPin(st.appId, 1, "12345678", &retries));
    uint16_t opened = 0;
    ASSERT_EQ(0u, mgr.OpenContainer(st.appId, "tax", &opened));

    mass2test::Bytes record, der;
    // The key record is 4 bytes followed by the 32-byte X and the 32-byte Y, which go to offset 32
    // of their blob fields as in the generated blob. The round trip through Import and Export must
    // give that blob byte for byte.
    ASSERT_EQ(0u, mgr.ExportPublicKey(st.appId, opened, 0, record));
    ASSERT_EQ(4u + 64, record.size());
    Struct_ECCPUBLICKEYBLOB fromCard{};
    fromCard.BitLen = 256;
    std::copy(record.begin() + 4, record.begin() + 36, fromCard.XCoordinate + 32);
    std::copy(record.begin() + 36, record.end(), fromCard.YCoordinate + 32);
    Owned<CObjectKeyPubECCMass2> pub(
        keytest::WithList(new CObjectKeyPubECCMass2(nullptr, device), nullptr, SetAttributePubECCMass1));
    pub->SetStorage(MakeStorageMass2(pub.get()));
    ASSERT_EQ(0u, pub->Import(&fromCard));
    Struct_ECCPUBLICKEYBLOB exported;
    ASSERT_EQ(0u, pub->Export(&exported));
    EXPECT_EQ(0, std::memcmp(&exported, &generated, sizeof(exported)));
    // The card does the key's work; the object offers none of its own.
    Struct_ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, pub->Verify(record.data(), 32, &sig));

    ASSERT_EQ(0u, mgr.ExportCertificate(st.appId, opened, 1, der));
    auto cert = Certificate<CObjectCertificateMass2>(device);
    cert->SetStorage(MakeStorageMass2(cert.get()));
    ASSERT_EQ(0u, cert->ImportCertificate(der.data(), static_cast<INT32>(der.size())));
    EXPECT_EQ(c.v3, Value(cert.get(), CKA_VALUE));
    EXPECT_EQ(c.ski, Value(cert.get(), CKA_ID));

    // The card keeps no attribute of the objects: a save of one is refused and leaves the card
    // alone; deleting one alone is not offered (the card deletes them with their container), and
    // leaves the card alone too.
    card.received.clear();
    // The command list was cleared just before, so any command that a Save or Delete sent would
    // show in the check after them.
    pub->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    cert->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, pub->Save());
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, cert->Save());
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, cert->Delete());
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, pub->Delete());
    EXPECT_TRUE(card.received.empty());
    // Closing and deleting the container removes from the card the key pair and certificate it
    // holds.
    ASSERT_EQ(0u, mgr.CloseContainer(st.appId, opened));
    ASSERT_EQ(0u, mgr.DeleteContainer(st.appId, "tax"));
}

}  // namespace
