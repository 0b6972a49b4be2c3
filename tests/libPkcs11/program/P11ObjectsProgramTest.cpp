// Objects, attributes, result codes and exit lines of the PKCS#11 module as a program meets them:
// libtoken-lib.so loaded with dlopen and reached through the packed header's function list, on an
// emulated Mass1 key (prepared by its owner through the SKF interface, or as it left the factory).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11ProgramKey.h"
#include "P11TokenWait.h"
#include "emu/program/ProgramTest.h"
#include "pkcs11.h"

namespace {

using Bytes = std::vector<unsigned char>;

CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;

template <class T>
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, T& value) {
    return CK_ATTRIBUTE{type, &value, static_cast<CK_ULONG>(sizeof(value))};
}

CK_UTF8CHAR_PTR Utf8(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }
CK_ULONG Len(const char* text) { return static_cast<CK_ULONG>(std::strlen(text)); }

// The exit lines this process logged, in order.
std::vector<std::string> ExitLines() {
    std::vector<std::string> out;
    for (const programtest::LogLine& l : programtest::LogLines())
        if (l.message.compare(0, 7, "exit C_") == 0) out.push_back(l.message);
    return out;
}

// The module on the key, with one read-write session open.
class P11ProgramModule : public ::testing::Test {
protected:
    void Start(bool prepared) {
        if (prepared) {
            const programtest::ProcessResult r = programtest::RunRole("p11_prepare");
            ASSERT_EQ(0, r.status) << r.output;
        }
        auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
        ASSERT_EQ(CKR_OK, getList(&f));
        ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
        ASSERT_TRUE(p11wait::WaitForToken(f, 0x100));
        h = Open();
    }
    void TearDown() override {
        if (f) EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    }
    CK_SESSION_HANDLE Open() {
        CK_SESSION_HANDLE s = 0;
        EXPECT_EQ(CKR_OK, f->C_OpenSession(0x100, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s));
        return s;
    }
    CK_RV Login() { return f->C_Login(h, CKU_USER, Utf8(p11program::kUser), Len(p11program::kUser)); }

    // A DES3 secret key session object with the flags given.
    CK_OBJECT_HANDLE SecretKey(CK_BBOOL& sensitive, CK_BBOOL& extractable) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_DES3;
        std::vector<CK_ATTRIBUTE> t = {Attr(CKA_CLASS, cls),
                                       Attr(CKA_KEY_TYPE, type),
                                       {CKA_VALUE, m_value.data(), static_cast<CK_ULONG>(m_value.size())},
                                       Attr(CKA_SENSITIVE, sensitive),
                                       Attr(CKA_EXTRACTABLE, extractable)};
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(CKR_OK, f->C_CreateObject(h, t.data(), static_cast<CK_ULONG>(t.size()), &key));
        return key;
    }
    // An attribute's value, or its result code when it cannot be read.
    CK_RV Read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes* value, CK_SESSION_HANDLE session = 0) {
        CK_BYTE buffer[64];
        CK_ATTRIBUTE a{type, buffer, sizeof(buffer)};
        const CK_RV rv = f->C_GetAttributeValue(session ? session : h, object, &a, 1);
        if (rv == CKR_OK) value->assign(buffer, buffer + a.ulValueLen);
        return rv;
    }
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> t) {
        std::vector<CK_OBJECT_HANDLE> found(64);
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OK, f->C_FindObjectsInit(session, t.data(), static_cast<CK_ULONG>(t.size())));
        EXPECT_EQ(CKR_OK, f->C_FindObjects(session, found.data(), static_cast<CK_ULONG>(found.size()), &n));
        EXPECT_EQ(CKR_OK, f->C_FindObjectsFinal(session));
        found.resize(n);
        return found;
    }

    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE h = 0;
    Bytes m_value = Bytes(24, 0x5A);
};

bool Has(const std::vector<CK_OBJECT_HANDLE>& v, CK_OBJECT_HANDLE x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// CKA_SENSITIVE only becomes true and CKA_EXTRACTABLE only false; the reverse change is refused
// and changes nothing, the rest of its template included. The value of a key that keeps it from
// callers stays kept.
TEST_F(P11ProgramModule, SensitiveAndExtractableChangeOneWayOnly) {
    Start(true);
    char label[] = "renamed";
    CK_OBJECT_CLASS data = CKO_DATA;
    struct Case {
        const char* what;
        CK_BBOOL sensitive, extractable;  // the key's flags
        std::vector<CK_ATTRIBUTE> change;
        CK_RV rv;
        CK_BBOOL sensitiveAfter, extractableAfter;
    };
    const CK_RV readOnly = CKR_ATTRIBUTE_READ_ONLY;
    const Case cases[] = {
        {"sensitive made false", kTrue, kFalse, {Attr(CKA_SENSITIVE, kFalse)}, readOnly, kTrue, kFalse},
        {"extractable made true", kFalse, kFalse, {Attr(CKA_EXTRACTABLE, kTrue)}, readOnly, kFalse, kFalse},
        {"both, with a label",
         kTrue,
         kFalse,
         {{CKA_LABEL, label, 7}, Attr(CKA_EXTRACTABLE, kTrue), Attr(CKA_SENSITIVE, kFalse)},
         readOnly,
         kTrue,
         kFalse},
        {"a class that hides nothing", kTrue, kFalse, {Attr(CKA_CLASS, data)}, readOnly, kTrue, kFalse},
        {"sensitive made true", kFalse, kTrue, {Attr(CKA_SENSITIVE, kTrue)}, CKR_OK, kTrue, kTrue},
        {"extractable made false", kFalse, kTrue, {Attr(CKA_EXTRACTABLE, kFalse)}, CKR_OK, kFalse, kFalse},
        {"the same values again",
         kTrue,
         kFalse,
         {Attr(CKA_SENSITIVE, kTrue), Attr(CKA_EXTRACTABLE, kFalse)},
         CKR_OK,
         kTrue,
         kFalse},
        {"a label", kTrue, kFalse, {{CKA_LABEL, label, 7}}, CKR_OK, kTrue, kFalse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CK_BBOOL sensitive = c.sensitive, extractable = c.extractable;
        const CK_OBJECT_HANDLE key = SecretKey(sensitive, extractable);
        std::vector<CK_ATTRIBUTE> change = c.change;
        EXPECT_EQ(c.rv, f->C_SetAttributeValue(h, key, change.data(), static_cast<CK_ULONG>(change.size())));
        Bytes value;
        ASSERT_EQ(CKR_OK, Read(key, CKA_SENSITIVE, &value));
        EXPECT_EQ(Bytes{c.sensitiveAfter}, value);
        ASSERT_EQ(CKR_OK, Read(key, CKA_EXTRACTABLE, &value));
        EXPECT_EQ(Bytes{c.extractableAfter}, value);
        ASSERT_EQ(CKR_OK, Read(key, CKA_CLASS, &value));
        EXPECT_EQ(Bytes({CKO_SECRET_KEY, 0, 0, 0}), value);
        const bool labelled = Read(key, CKA_LABEL, &value) == CKR_OK && value == Bytes(label, label + 7);
        EXPECT_EQ(c.rv == CKR_OK && c.change[0].type == CKA_LABEL, labelled);
        // Every key ends sensitive or not extractable: its value stays kept.
        EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, Read(key, CKA_VALUE, &value));
    }
}

// Session objects of every session of the slot are found and used from the other sessions;
// they go with the session that made them.
TEST_F(P11ProgramModule, SessionObjectsAreSharedByTheSessionsOfTheSlot) {
    Start(true);
    const CK_SESSION_HANDLE other = Open();
    CK_OBJECT_CLASS cls = CKO_DATA;
    char label[] = "shared";
    std::vector<CK_ATTRIBUTE> t = {Attr(CKA_CLASS, cls), {CKA_LABEL, label, 6}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(CKR_OK, f->C_CreateObject(other, t.data(), 2, &object));
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{object}, Find(h, t));
    Bytes value;
    EXPECT_EQ(CKR_OK, Read(object, CKA_LABEL, &value, h));
    EXPECT_EQ(Bytes(label, label + 6), value);
    ASSERT_EQ(CKR_OK, f->C_CloseSession(other));
    EXPECT_TRUE(Find(h, t).empty());
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, Read(object, CKA_LABEL, &value, h));
}

// An exit line shows an output only when the call wrote it: handles on success, lengths also
// when the buffer was too small.
TEST_F(P11ProgramModule, ExitLinesShowOnlyOutputsTheCallWrote) {
    Start(true);
    ASSERT_EQ(CKR_OK, Login());
    const CK_ULONG kUnwritten = 0xA5A5A5A5;
    const std::string unwritten = std::to_string(kUnwritten);
    CK_OBJECT_HANDLE a = kUnwritten, b = kUnwritten;
    char label[] = "P11Road&RSAKey2";
    CK_ULONG bits = 1024;
    std::vector<CK_ATTRIBUTE> pub = {{CKA_LABEL, label, Len(label)}, Attr(CKA_MODULUS_BITS, bits)};
    std::vector<CK_ATTRIBUTE> prv = {Attr(CKA_PRIVATE, kTrue)};
    CK_MECHANISM notAPairMechanism{CKM_DES3_KEY_GEN, nullptr, 0};
    EXPECT_EQ(CKR_MECHANISM_INVALID, f->C_GenerateKeyPair(h, &notAPairMechanism, pub.data(), 2, prv.data(), 1, &a, &b));
    CK_BBOOL sensitive = kFalse, extractable = kTrue;
    std::vector<CK_ATTRIBUTE> noClass = {Attr(CKA_SENSITIVE, sensitive)};
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, f->C_CreateObject(h, noClass.data(), 1, &a));
    CK_MECHANISM badKeyGen{CKM_RSA_PKCS, nullptr, 0};
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    std::vector<CK_ATTRIBUTE> secretT = {Attr(CKA_CLASS, secret)};
    EXPECT_EQ(CKR_MECHANISM_INVALID, f->C_GenerateKey(h, &badKeyGen, secretT.data(), 1, &a));
    EXPECT_NE(CKR_OK, f->C_CopyObject(h, 0x7FFFFFF0, nullptr, 0, &a));
    CK_ULONG size = kUnwritten;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, f->C_GetObjectSize(h, 0x7FFFFFF0, &size));
    const CK_OBJECT_HANDLE key = SecretKey(sensitive, extractable);
    CK_MECHANISM cbc{CKM_DES3_CBC, nullptr, 0};
    CK_BYTE iv[8] = {};
    cbc.pParameter = iv;
    cbc.ulParameterLen = sizeof(iv);
    ASSERT_EQ(CKR_OK, f->C_EncryptInit(h, &cbc, key));
    CK_BYTE in[16] = {}, out[16];
    CK_ULONG outLen = 8;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_Encrypt(h, in, sizeof(in), out, &outLen));
    outLen = kUnwritten;
    EXPECT_EQ(CKR_DATA_LEN_RANGE, f->C_Encrypt(h, in, 15, out, &outLen));

    std::vector<std::string> lines = ExitLines();
    const std::string created = "exit C_CreateObject = 0x0, *phObject = " + std::to_string(key);
    const std::vector<std::string> expected = {
        "exit C_GenerateKeyPair = 0x70", "exit C_CreateObject = 0xd0",
        "exit C_GenerateKey = 0x70",     "exit C_CopyObject = 0x82",
        "exit C_GetObjectSize = 0x82",   created,
        "exit C_EncryptInit = 0x0",      "exit C_Encrypt = 0x150, *pulEncryptedDataLen = 16",
        "exit C_Encrypt = 0x21",
    };
    ASSERT_GE(lines.size(), expected.size());
    lines.erase(lines.begin(), lines.end() - static_cast<long>(expected.size()));
    EXPECT_EQ(expected, lines);
    for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find(unwritten)) << line;
}

// A key pair's label that names no container and key pair is refused, and the library's log says
// which label and what the rule is, between the call's entry and exit lines.
TEST_F(P11ProgramModule, ARefusedKeyPairLabelIsLoggedWithTheRule) {
    Start(true);
    ASSERT_EQ(CKR_OK, Login());
    char label[] = "P11Road&RSAKey";
    CK_ULONG bits = 1024;
    std::vector<CK_ATTRIBUTE> pub = {{CKA_LABEL, label, Len(label)}, Attr(CKA_MODULUS_BITS, bits)};
    std::vector<CK_ATTRIBUTE> prv = {Attr(CKA_PRIVATE, kTrue)};
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0, b = 0;
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, f->C_GenerateKeyPair(h, &gen, pub.data(), 2, prv.data(), 1, &a, &b));
    std::vector<std::string> lines;
    for (const programtest::LogLine& l : programtest::LogLines()) {
        if (l.message.find("C_GenerateKeyPair") != std::string::npos) lines.push_back(l.message);
    }
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(
        "C_GenerateKeyPair refuses CKA_LABEL \"P11Road&RSAKey\": the label of a key pair is \"<container>&<name>\" "
        "ending in 2 (signing pair) or 1 (exchange pair)",
        lines[1]);
    EXPECT_EQ("exit C_GenerateKeyPair = 0xd1", lines[2]);
}

// A key as it left the factory, without the application the module works with: every call
// answers a PKCS#11 result code, never one of the device layer's.
TEST_F(P11ProgramModule, AKeyWithoutItsApplicationAnswersPkcs11Codes) {
    Start(false);
    auto isPkcs11 = [](CK_RV rv) { return rv <= CKR_FUNCTION_REJECTED; };
    EXPECT_EQ(CKR_USER_PIN_NOT_INITIALIZED, Login());
    const CK_RV so = f->C_Login(h, CKU_SO, Utf8(p11program::kUser), Len(p11program::kUser));
    EXPECT_TRUE(isPkcs11(so)) << std::hex << so;
    EXPECT_NE(CKR_OK, so);
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, f->C_Logout(h));
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_OK, f->C_GetSessionInfo(h, &info));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
    const CK_RV setPin = f->C_SetPIN(h, Utf8(p11program::kUser), Len(p11program::kUser), Utf8(p11program::kWrong),
                                     Len(p11program::kWrong));
    EXPECT_TRUE(isPkcs11(setPin)) << std::hex << setPin;
    EXPECT_NE(CKR_OK, setPin);

    // A token object needs a container of the application.
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    char label[] = "Con&Cert2";
    CK_BYTE der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    std::vector<CK_ATTRIBUTE> cert = {
        Attr(CKA_CLASS, cls), Attr(CKA_TOKEN, kTrue), {CKA_LABEL, label, Len(label)}, {CKA_VALUE, der, sizeof(der)}};
    CK_OBJECT_HANDLE object = 0;
    const CK_RV created = f->C_CreateObject(h, cert.data(), static_cast<CK_ULONG>(cert.size()), &object);
    EXPECT_TRUE(isPkcs11(created)) << std::hex << created;
    EXPECT_NE(CKR_OK, created);
    char pairLabel[] = "Con&RSAKey2";
    CK_ULONG bits = 1024;
    std::vector<CK_ATTRIBUTE> pub = {{CKA_LABEL, pairLabel, Len(pairLabel)}, Attr(CKA_MODULUS_BITS, bits)};
    std::vector<CK_ATTRIBUTE> prv = {Attr(CKA_PRIVATE, kTrue)};
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0, b = 0;
    const CK_RV pair = f->C_GenerateKeyPair(h, &gen, pub.data(), 2, prv.data(), 1, &a, &b);
    EXPECT_TRUE(isPkcs11(pair)) << std::hex << pair;
    EXPECT_NE(CKR_OK, pair);

    // The exit lines show the same codes.
    for (const std::string& line : ExitLines()) EXPECT_EQ(std::string::npos, line.find("= a0000")) << line;
}
