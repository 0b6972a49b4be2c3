// Key generation over an emulated Mass1 key: RSA key pairs in the container their label names
// (checked with OpenSSL), secret keys as session objects, and the refusals of both.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11KeyFixture.h"
#include "include/skf.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "log_capture.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/ObjectFileBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "util/ErrorCodes.h"

using namespace p11test;
using Bytes = std::vector<unsigned char>;

namespace {

// These flags are not const because templates take their address as a pointer to the value. They
// live for the whole test program.
CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;

// Before each test, the fixture adds one emulated key, initialises the library, and opens session
// h.
class P11KeyGeneration : public P11Keys {
protected:
    // The base SetUp runs first. The key is added before C_Initialize, and the session is opened
    // only after it.
    void SetUp() override {
        P11Keys::SetUp();
        key = &AddKey("a");
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        h = Open();
    }
    // This reads one attribute through session h. The expected argument is the return code
    // ReadAttribute checks.
    Bytes Read(CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, CK_RV expected = CKR_OK) {
        return ReadAttribute(h, obj, type, expected);
    }
    // The templates are taken by value, so their storage lives for the whole call. An in of 0
    // means the fixture's session h.
    CK_RV Pair(CK_MECHANISM_TYPE mech, std::vector<CK_ATTRIBUTE> pub, std::vector<CK_ATTRIBUTE> prv,
               CK_OBJECT_HANDLE* pubKey, CK_OBJECT_HANDLE* prvKey, CK_SESSION_HANDLE in = 0) {
        CK_MECHANISM m{mech, nullptr, 0};
        return C_GenerateKeyPair(in ? in : h, &m, pub.data(), static_cast<CK_ULONG>(pub.size()), prv.data(),
                                 static_cast<CK_ULONG>(prv.size()), pubKey, prvKey);
    }
    CK_RV Secret(CK_MECHANISM_TYPE mech, std::vector<CK_ATTRIBUTE> tmpl, CK_OBJECT_HANDLE* key,
                 std::vector<unsigned char> param = {}) {
        // An empty parameter is passed as a null pointer with length 0, rather than a pointer to
        // empty storage.
        CK_MECHANISM m{mech, param.empty() ? nullptr : param.data(), static_cast<CK_ULONG>(param.size())};
        return C_GenerateKey(h, &m, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), key);
    }
    // This looks up the named container in the application of slot 0x100, and gives null when none
    // has that name.
    CObjectContainerBase* Container(const char* name) {
        void* app = g_p11_slotlist.GetSlot(0x100)->getAppHandle();
        return CObjectContainerBase::ContainerFindByName(reinterpret_cast<uintptr_t>(app), name);
    }

    // The files the key holds, directories included.
    size_t FileCount() const {
        // This is a depth-first walk from the master file with an explicit stack. Each file and
        // directory is counted once, and the root is included.
        size_t n = 0;
        std::vector<const mass1emu::File*> open = {key->card.mf()};
        while (!open.empty()) {
            const mass1emu::File* f = open.back();
            open.pop_back();
            ++n;
            for (const auto& child : f->children) open.push_back(child.get());
        }
        return n;
    }

    // h is the fixture's read-write session on slot 0x100. It is set in SetUp and used whenever a
    // helper gets a session of 0.
    CK_SESSION_HANDLE h = 0;
    // key is the emulated key added in SetUp, kept so the tests can inspect its card directly.
    EmuKey* key = nullptr;
};

}  // namespace

// The pair is generated, then found in its container. It is used to sign, and the signature is
// checked with OpenSSL against the public numbers read through PKCS#11.
TEST_F(P11KeyGeneration, AnRsaPairGoesIntoTheContainerItsLabelNamesAndOpenSslReadsItsPublicKey) {
    ASSERT_EQ(Login(h), CKR_OK);
    CK_ULONG bits = 2048;
    // The container name is the text before '&', so "MyCon". The label ends in a space, yet the
    // pair is accepted and CKA_LABEL reads back with that space.
    const std::string label = "MyCon&RSAKey2 ";
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(Pair(CKM_RSA_PKCS_KEY_PAIR_GEN, {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)},
                   {Attr(CKA_PRIVATE, kTrue)}, &pub, &prv),
              CKR_OK);
    CObjectContainerBase* con = Container("MyCon");
    ASSERT_NE(con, nullptr);
    // A label ending in 2 stores the pair under key spec 1 of its container. Both stored objects
    // must carry the handles that C_GenerateKeyPair returned.
    ASSERT_NE(con->getContainerPubKey(1), nullptr);
    EXPECT_EQ(con->getContainerPubKey(1)->GetSafeHandle(), pub);
    ASSERT_NE(con->getContainerPrvKey(1), nullptr);
    EXPECT_EQ(con->getContainerPrvKey(1)->GetSafeHandle(), prv);

    const Bytes modulus = Read(pub, CKA_MODULUS);
    const Bytes exponent = Read(pub, CKA_PUBLIC_EXPONENT);
    // A 2048-bit modulus is 2048 / 8 = 256 bytes.
    ASSERT_EQ(modulus.size(), 256u);
    EXPECT_EQ(Read(prv, CKA_LABEL), Bytes(label.begin(), label.end()));
    // The private exponent is refused as sensitive, even though the key was just made by this
    // session.
    Read(prv, CKA_PRIVATE_EXPONENT, CKR_ATTRIBUTE_SENSITIVE);

    // The private key signs a raw PKCS#1 block; OpenSSL opens it with the public numbers read.
    auto* key = dynamic_cast<CObjectKeyPrvRSABase*>(con->getContainerPrvKey(1));
    ASSERT_NE(key, nullptr);
    // The block is 00 01 followed by FF bytes, with another 00 at byte 200. The leading 00 keeps
    // it below the modulus, so the raw private operation accepts it.
    Bytes block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[200] = 0x00;
    Bytes signature(256);
    ULONG signatureLength = 256;
    // Decrypt runs the raw private-key operation, which is used here as signing. It returns 0 on
    // success, and signatureLength is both the buffer size in and the result length out.
    ASSERT_EQ(key->Decrypt(block.data(), 256, signature.data(), &signatureLength), 0u);
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    RSA* rsa = RSA_new();
    // RSA_set0_key takes ownership of n and e, so RSA_free below frees them along with rsa.
    ASSERT_EQ(RSA_set0_key(rsa, n, e, nullptr), 1);
    Bytes opened(256);
    // With no padding, the public operation must undo the private one byte for byte, which proves
    // the public numbers match the stored private key.
    ASSERT_EQ(RSA_public_decrypt(256, signature.data(), opened.data(), rsa, RSA_NO_PADDING), 256);
    EXPECT_EQ(opened, block);
    RSA_free(rsa);

    // Its public key copies into a session object with the same numbers.
    CK_OBJECT_HANDLE copy = 0;
    // A copy with an empty template becomes a session object, so CKA_TOKEN reads false.
    ASSERT_EQ(C_CopyObject(h, pub, nullptr, 0, &copy), CKR_OK);
    EXPECT_EQ(Read(copy, CKA_MODULUS), modulus);
    EXPECT_EQ(Read(copy, CKA_TOKEN), Bytes{CK_FALSE});
    CK_ATTRIBUTE token = Attr(CKA_TOKEN, kTrue);
    // Asking for a token copy is refused as inconsistent.
    EXPECT_EQ(C_CopyObject(h, pub, &token, 1, &copy), CKR_TEMPLATE_INCONSISTENT);
    // A session opened with only CKF_SERIAL_SESSION is read-only, and such a session cannot copy.
    const CK_SESSION_HANDLE ro = Open(0x100, CKF_SERIAL_SESSION);
    EXPECT_EQ(C_CopyObject(ro, pub, nullptr, 0, &copy), CKR_SESSION_READ_ONLY);
}

// Each refused C_GenerateKeyPair is checked for its return code and for the log line it leaves.
// Afterwards no MyCon container may remain in the module or on the key.
TEST_F(P11KeyGeneration, KeyPairRefusals) {
    ASSERT_EQ(Login(h), CKR_OK);
    CK_ULONG bits = 1024, odd = 1536;
    // A modulus size the key cannot produce is answered with the not-supported code, not with a
    // template error.
    const CK_RV kUnmadeSize = CKR_FUNCTION_NOT_SUPPORTED;
    CK_KEY_TYPE ec = CKK_EC;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    // Labels ending in 0 are refused for pairs, although a certificate accepts "&CA0".
    const std::string label = "MyCon&RSAKey2";
    const std::string ca = "MyCon&RSAKey0";
    // This label has no '&' and only 16 characters. A certificate label needs more characters than
    // this to name a container without '&'.
    const std::string shortName = "0123456789ABCDE2";
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    const CK_SESSION_HANDLE ro = Open(0x100, CKF_SERIAL_SESSION);
    // This label ends in 'x', not a digit. Its case puts it only in the private template, so the
    // private template's label is what gets checked.
    const std::string exchangeOnly = "MyCon&RSAKey1x";
    // A refused label is logged with the rule; other refusals log no such line.
    const std::string rule =
        "\": the label of a key pair is \"<container>&<name>\" ending in 2 (signing pair) or 1 (exchange pair)";
    // A null refusedLabel means no refusal line may be logged. The "no label" case uses "", so
    // exactly one line naming an empty label is still expected.
    struct Case {
        const char* what;
        CK_MECHANISM_TYPE mech;
        std::vector<CK_ATTRIBUTE> pub, prv;
        CK_SESSION_HANDLE session;
        CK_RV rv;
        const char* refusedLabel;  // the label the log line names, or none
    } cases[] = {
        {"read-only",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_LABEL, label)},
         ro,
         CKR_SESSION_READ_ONLY,
         nullptr},
        {"CA digit",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, ca), Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_LABEL, ca)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         ca.c_str()},
        {"no digit at the end",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_LABEL, exchangeOnly)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         exchangeOnly.c_str()},
        {"short name",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, shortName), Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_LABEL, shortName)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         shortName.c_str()},
        {"no label",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_PRIVATE, kTrue)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         ""},
        // The pair is made on the key: as session objects its key files would stay there.
        {"private key as a session object",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_TOKEN, kFalse)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         nullptr},
        {"public key as a session object",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits), Attr(CKA_TOKEN, kFalse)},
         {Attr(CKA_LABEL, label)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         nullptr},
        {"key type",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_KEY_TYPE, ec)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         nullptr},
        {"class",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, label), Attr(CKA_CLASS, secret)},
         {Attr(CKA_LABEL, label)},
         0,
         CKR_TEMPLATE_INCONSISTENT,
         nullptr},
        // The key makes pairs of 1024 and 2048 bits: the container made for the pair goes again.
        {"a size the key does not make",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, odd)},
         {Attr(CKA_LABEL, label)},
         0,
         kUnmadeSize,
         nullptr},
        {"mechanism",
         CKM_DES_KEY_GEN,
         {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)},
         {Attr(CKA_LABEL, label)},
         0,
         CKR_MECHANISM_INVALID,
         nullptr},
    };
    // Each case has its own LogCapture, so the counts cover only that one call.
    for (Case& c : cases) {
        testlog::LogCapture log;
        EXPECT_EQ(Pair(c.mech, c.pub, c.prv, &pub, &prv, c.session), c.rv) << c.what;
        const std::string line =
            c.refusedLabel ? "C_GenerateKeyPair refuses CKA_LABEL \"" + std::string(c.refusedLabel) + rule : "";
        // There is exactly one refusal line for label cases and none for the others.
        EXPECT_EQ(log.Count("C_GenerateKeyPair refuses"), c.refusedLabel ? 1u : 0u) << c.what;
        // The refusal line must match in full: prefix, the label in quotes, and the rule text.
        if (c.refusedLabel) EXPECT_EQ(log.Count(line), 1u) << c.what;
    }
    // No case may leave a container behind, including the unsupported size, whose container is
    // made and then deleted again.
    EXPECT_EQ(Container("MyCon"), nullptr);
    std::vector<char> names(256);
    ULONG n = static_cast<ULONG>(names.size());
    // The list is asked for through the SKF interface, so the check covers the key itself and not
    // only the module's objects.
    ASSERT_EQ(SKF_EnumContainer(g_p11_slotlist.GetSlot(0x100)->getAppHandle(), names.data(), &n), SAR_OK);
    EXPECT_EQ(std::string(names.data()).find("MyCon"), std::string::npos) << "no container is left on the key";
    CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ATTRIBUTE one = Attr(CKA_LABEL, label);
    // The private template count is 0 here, while the pointer is not null, and this is refused as
    // bad arguments.
    EXPECT_EQ(C_GenerateKeyPair(h, &m, &one, 1, &one, 0, &pub, &prv), CKR_ARGUMENTS_BAD);
    // A null output for the private key handle is refused in the same way.
    EXPECT_EQ(C_GenerateKeyPair(h, &m, &one, 1, &one, 1, &pub, nullptr), CKR_ARGUMENTS_BAD);
}

// A pair made and destroyed again, with its container, leaves the key's files as they were: its
// keys stay token objects, whose destruction deletes their files.
TEST_F(P11KeyGeneration, ADestroyedPairLeavesNoFileBehind) {
    ASSERT_EQ(Login(h), CKR_OK);
    // The files are counted before any pair exists, and the count must come back to this value at
    // the end.
    const size_t before = FileCount();
    CK_ULONG bits = 1024;
    const std::string label = "MyCon&RSAKey2";
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(Pair(CKM_RSA_PKCS_KEY_PAIR_GEN, {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)},
                   {Attr(CKA_PRIVATE, kTrue)}, &pub, &prv),
              CKR_OK);
    // The pair adds files on the key, so the final check below can detect files left over.
    ASSERT_GT(FileCount(), before);
    CK_ATTRIBUTE sessionObject = Attr(CKA_TOKEN, kFalse);
    // CKA_TOKEN is read-only on both keys, so neither can be turned into a session object whose
    // files would stay on the key.
    EXPECT_EQ(C_SetAttributeValue(h, prv, &sessionObject, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(C_SetAttributeValue(h, pub, &sessionObject, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(Read(prv, CKA_TOKEN), Bytes{CK_TRUE});
    EXPECT_EQ(C_DestroyObject(h, prv), CKR_OK);
    EXPECT_EQ(C_DestroyObject(h, pub), CKR_OK);
    CObjectContainerBase* con = Container("MyCon");
    ASSERT_NE(con, nullptr);
    // The container is destroyed through its own handle once both of its keys are gone.
    EXPECT_EQ(C_DestroyObject(h, con->GetSafeHandle()), CKR_OK);
    EXPECT_EQ(FileCount(), before);
}

// Each mechanism's key is checked for its key type, its value length and its session status.
// Refused templates and parameters are checked too.
TEST_F(P11KeyGeneration, SecretKeysAreSessionObjectsOfTheirMechanismsLength) {
    // These are lvalues, so templates can point at them.
    CK_ULONG len129 = 129, len16 = 16, len24 = 24, len32 = 32, len20 = 20;
    CK_OBJECT_CLASS prvClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE des = CKK_DES;
    struct Case {
        const char* what;
        CK_MECHANISM_TYPE mech;
        std::vector<CK_ATTRIBUTE> tmpl;
        std::vector<unsigned char> param;
        CK_RV rv;
        CK_KEY_TYPE type;
        size_t length;
    } cases[] = {
        {"DES", CKM_DES_KEY_GEN, {}, {}, CKR_OK, CKK_DES, 8},
        {"DES2", CKM_DES2_KEY_GEN, {}, {}, CKR_OK, CKK_DES2, 16},
        {"DES3", CKM_DES3_KEY_GEN, {}, {}, CKR_OK, CKK_DES3, 24},
        {"DES3 typed", CKM_DES3_KEY_GEN, {Attr(CKA_KEY_TYPE, des)}, {}, CKR_TEMPLATE_INCONSISTENT, 0, 0},
        {"RC2 16", CKM_RC2_KEY_GEN, {Attr(CKA_VALUE_LEN, len16)}, {}, CKR_OK, CKK_RC2, 16},
        {"RC2 129", CKM_RC2_KEY_GEN, {Attr(CKA_VALUE_LEN, len129)}, {}, CKR_TEMPLATE_INCONSISTENT, 0, 0},
        {"RC2 no length", CKM_RC2_KEY_GEN, {}, {}, CKR_TEMPLATE_INCOMPLETE, 0, 0},
        {"RC4 129", CKM_RC4_KEY_GEN, {Attr(CKA_VALUE_LEN, len129)}, {}, CKR_OK, CKK_RC4, 129},
        {"AES", CKM_AES_KEY_GEN, {}, {}, CKR_OK, CKK_AES, 16},
        {"AES 24", CKM_AES_KEY_GEN, {Attr(CKA_VALUE_LEN, len24)}, {}, CKR_OK, CKK_AES, 24},
        {"AES 32", CKM_AES_KEY_GEN, {Attr(CKA_VALUE_LEN, len32)}, {}, CKR_OK, CKK_AES, 32},
        {"AES 20", CKM_AES_KEY_GEN, {Attr(CKA_VALUE_LEN, len20)}, {}, CKR_TEMPLATE_INCONSISTENT, 0, 0},
        {"SSL3", CKM_SSL3_PRE_MASTER_KEY_GEN, {}, {3, 0}, CKR_OK, CKK_GENERIC_SECRET, 48},
        {"SSL3 parameter", CKM_SSL3_PRE_MASTER_KEY_GEN, {}, {3, 0, 0, 0}, CKR_MECHANISM_PARAM_INVALID, 0, 0},
        {"vendor", 0x80000001, {}, {}, CKR_OK, 0x80000001, 16},
        {"class", CKM_DES3_KEY_GEN, {Attr(CKA_CLASS, prvClass)}, {}, CKR_TEMPLATE_INCONSISTENT, 0, 0},
        {"token", CKM_DES3_KEY_GEN, {Attr(CKA_TOKEN, kTrue)}, {}, CKR_TEMPLATE_INCONSISTENT, 0, 0},
        {"mechanism", CKM_SHA_1, {}, {}, CKR_MECHANISM_INVALID, 0, 0},
    };
    // SCOPED_TRACE labels any failure inside the loop with the case name.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets extractable true and sensitive false appended, so CKA_VALUE can be read
        // back to check its length.
        c.tmpl.push_back(Attr(CKA_EXTRACTABLE, kTrue));
        c.tmpl.push_back(Attr(CKA_SENSITIVE, kFalse));
        CK_OBJECT_HANDLE key = 0;
        // An ASSERT here stops the whole test at the first code mismatch, so later cases are not
        // run on top of a failure.
        ASSERT_EQ(Secret(c.mech, c.tmpl, &key, c.param), c.rv);
        if (c.rv != CKR_OK) continue;
        CK_KEY_TYPE type = 0;
        // The key type comes back as raw bytes and is copied into a 4-byte CK_KEY_TYPE.
        std::memcpy(&type, Read(key, CKA_KEY_TYPE).data(), sizeof(type));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Read(key, CKA_VALUE).size(), c.length);
        EXPECT_EQ(Read(key, CKA_TOKEN), Bytes{CK_FALSE});
    }
    // Two keys never share a value; a key goes with its session.
    CK_OBJECT_HANDLE a = 0, b = 0;
    // Two AES keys made with the same template must still get different values.
    ASSERT_EQ(Secret(CKM_AES_KEY_GEN, {Attr(CKA_EXTRACTABLE, kTrue)}, &a), CKR_OK);
    ASSERT_EQ(Secret(CKM_AES_KEY_GEN, {Attr(CKA_EXTRACTABLE, kTrue)}, &b), CKR_OK);
    EXPECT_NE(Read(a, CKA_VALUE), Read(b, CKA_VALUE));
    const std::string label = "hidden";
    // With only a label given, the defaults make the value sensitive. The new key's handle
    // overwrites b.
    ASSERT_EQ(Secret(CKM_AES_KEY_GEN, {Attr(CKA_LABEL, label)}, &b), CKR_OK);
    Read(b, CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE);
    CK_MECHANISM aes{CKM_AES_KEY_GEN, nullptr, 0};
    // A null template with count 0 is refused as incomplete for AES.
    EXPECT_EQ(C_GenerateKey(h, &aes, nullptr, 0, &b), CKR_TEMPLATE_INCOMPLETE);
    ASSERT_EQ(C_CloseSession(h), CKR_OK);
    // Closing the session removes its session objects, so key a's handle no longer finds an
    // object.
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(a), nullptr);
}

// Only a key's RSA public key copies: every other class answers the not-supported code and
// nothing is made; a token object copies only for the logged-in user.
TEST_F(P11KeyGeneration, CopiesOfOtherClassesAreNotSupportedAndCreateNothing) {
    // A key pair is made first, so there is a private key and a public key to try copying.
    ASSERT_EQ(Login(h), CKR_OK);
    CK_ULONG bits = 1024;
    const std::string label = "CopyCon&RSAKey2";
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(Pair(CKM_RSA_PKCS_KEY_PAIR_GEN, {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)},
                   {Attr(CKA_PRIVATE, kTrue)}, &pub, &prv),
              CKR_OK);
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_ATTRIBUTE dataTmpl = Attr(CKA_CLASS, data);
    CK_OBJECT_HANDLE dataObj = 0;
    // A data object with only its class given is a session object. It is one of the three sources
    // tried below.
    ASSERT_EQ(C_CreateObject(h, &dataTmpl, 1, &dataObj), CKR_OK);
    // A user file of the key's application is a token object of its own class.
    void* app = g_p11_slotlist.GetSlot(0x100)->getAppHandle();
    // This creates a 16-byte file "copyme" with read and write rights 0xFF in the key's
    // application. A return of 0 means it was created.
    ASSERT_EQ(CMgrApplication::FileCreate(app, "copyme", 16, 0xFF, 0xFF), 0u);
    CObjectRef<CApplicationBase> appObject = CObjectRef<CApplicationBase>::FromHandle(reinterpret_cast<uintptr_t>(app));
    ASSERT_TRUE(appObject);
    CObjectFileBase* file = CObjectFileBase::FindByName(appObject.get(), "copyme");
    ASSERT_NE(file, nullptr);
    // Only the handle is kept. The object found by name is released, and later calls reach the
    // file through that handle.
    const CK_OBJECT_HANDLE fileObj = static_cast<CK_OBJECT_HANDLE>(file->GetSafeHandle());
    file->Release();

    // This counts every live object in CBaseObject's list, under the class's critical section.
    const auto live = [] {
        CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
        return CBaseObject::m_listObj.size();
    };
    const size_t before = live();
    // The private key, the data object and the user file are each tried as copy sources.
    for (CK_OBJECT_HANDLE source : {prv, dataObj, fileObj}) {
        SCOPED_TRACE(source);
        CK_OBJECT_HANDLE copy = 0;
        EXPECT_EQ(C_CopyObject(h, source, nullptr, 0, &copy), CKR_FUNCTION_NOT_SUPPORTED);
        // A refused copy leaves the output handle at 0.
        EXPECT_EQ(copy, 0u);
    }
    // The object count is unchanged, so a refused copy created no object, not even a temporary
    // one.
    EXPECT_EQ(live(), before);

    ASSERT_EQ(C_Logout(h), CKR_OK);
    CK_OBJECT_HANDLE copy = 0;
    // After logout, even the copyable public key, a token object, is refused.
    EXPECT_EQ(C_CopyObject(h, pub, nullptr, 0, &copy), CKR_USER_NOT_LOGGED_IN);
    // A handle from another slot's numbering is no object here.
    EXPECT_EQ(C_CopyObject(h, 0x7FFFFFF0, nullptr, 0, &copy), CKR_OBJECT_HANDLE_INVALID);
}
