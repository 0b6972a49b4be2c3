// What one process stores, the next finds as it is: private keys seen through PKCS#11 after the
// log-in, key pairs replaced without leaving the old private key behind, a save that fails
// leaving the object as it was, files seen as data objects, deletes that report what happened,
// and containers of a closed application refused on every family. Each test plugs the key of its
// family and lets its owner prepare it (SharedKeySupport.h); later processes are this program
// again, in the roles below.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

constexpr char kPairLabel[] = "Gen&RSAKey2";
constexpr char kPairContainer[] = "Gen";
constexpr CK_ATTRIBUTE_TYPE kFileName = 0x80002000;  // the file object's name attribute

template <class T>
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, T& value) {
    return CK_ATTRIBUTE{type, &value, static_cast<CK_ULONG>(sizeof(value))};
}

CK_ATTRIBUTE LabelAttr(const char* label) {
    return CK_ATTRIBUTE{CKA_LABEL, const_cast<char*>(label), static_cast<CK_ULONG>(std::strlen(label))};
}

// An RSA-1024 signing pair generated through PKCS#11 into kPairContainer. 0 or the result.
CK_RV GeneratePair(P11Session& p11, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* prv) {
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pubTemplate[] = {LabelAttr(kPairLabel), Attr(CKA_MODULUS_BITS, bits)};
    CK_ATTRIBUTE prvTemplate[] = {Attr(CKA_PRIVATE, yes)};
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    return p11.f->C_GenerateKeyPair(p11.h, &gen, pubTemplate, 2, prvTemplate, 1, pub, prv);
}

// The type numbers of the object index of "Default" on a Mass1 key, read with raw commands.
std::vector<unsigned char> Mass1ObjectIndex(const KeyCase& key) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return {};
    // "Default" is the key's first application: its directory is 0x0100; its object index has the
    // short identifier 4.
    const BYTE select[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x01, 0x00};
    const BYTE read[] = {0x00, 0xB0, 0x84, 0x00, 0xD2};
    BYTE answer[512];
    ULONG n = sizeof(answer);
    std::vector<unsigned char> index;
    if (SKF(SKF_Transmit)(dev, select, sizeof(select), answer, &n) == SAR_OK) {
        n = sizeof(answer);
        if (SKF(SKF_Transmit)(dev, read, sizeof(read), answer, &n) == SAR_OK && n >= 0xD2)
            index.assign(answer, answer + 0xD2);
    }
    SKF(SKF_DisConnectDev)(dev);
    return index;
}

size_t Count(const std::vector<unsigned char>& index, unsigned char type) {
    return static_cast<size_t>(std::count(index.begin(), index.end(), type));
}

}  // namespace

// --- roles ---

TOKEN_PROGRAM_ROLE(objects_prepare) {
    const std::string failed = Prepare(RoleKey());
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// A new RSA pair generated through PKCS#11 into kPairContainer (replacing the one there).
TOKEN_PROGRAM_ROLE(objects_generate) {
    P11Session p11;
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    const CK_RV rv = p11.rv == CKR_OK ? GeneratePair(p11, &pub, &prv) : p11.rv;
    std::printf("%lx\n", static_cast<unsigned long>(rv));
    return rv == CKR_OK ? 0 : 1;
}

// The container kContainer opened before the user PIN is verified, then a new signing pair made in
// it through SKF.
TOKEN_PROGRAM_ROLE(objects_skf_pair) {
    Opened opened(RoleKey(), false);
    HCONTAINER con = nullptr;
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(opened.app, kContainer, &con);
    ULONG tries = 0;
    if (rc == SAR_OK) rc = SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries);
    ECCPUBLICKEYBLOB pub{};
    if (rc == SAR_OK) rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
    if (con) SKF(SKF_CloseContainer)(con);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

// The container kContainer and the file kFiles[0] deleted.
TOKEN_PROGRAM_ROLE(objects_delete) {
    Opened opened(RoleKey());
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_DeleteContainer)(opened.app, kContainer);
    if (rc == SAR_OK) rc = SKF(SKF_DeleteFile)(opened.app, kFiles[0]);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

// The certificate's label as a new process finds it through PKCS#11.
TOKEN_PROGRAM_ROLE(objects_label) {
    P11Session p11;
    const std::vector<CK_OBJECT_HANDLE> certs = p11.OfClass(CKO_CERTIFICATE);
    if (p11.rv != CKR_OK || certs.size() != 1) return 1;
    std::printf("%s\n", Text(p11.Get(certs[0], CKA_LABEL)).c_str());
    return 0;
}

namespace {

class SharedKeyObjects : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult r = Role("objects_prepare");
        ASSERT_EQ(0, r.status) << r.output;
    }
    programtest::ProcessResult Role(const char* name) { return programtest::RunRole(name, {KeyEnv(GetParam())}); }
};

class Mass1Objects : public SharedKeyObjects {};
class EveryFamily : public SharedKeyObjects {};

// A pair generated through PKCS#11 in one process: the next process, once the user has logged in,
// finds its private key beside its public key, and signs with it.
TEST_P(SharedKeyObjects, AStoredPrivateKeyIsFoundAfterTheLogIn) {
    ASSERT_EQ(0, Role("objects_generate").status);
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    CK_OBJECT_CLASS prvClass = CKO_PRIVATE_KEY, pubClass = CKO_PUBLIC_KEY;
    const std::vector<CK_OBJECT_HANDLE> prv = p11.Find({Attr(CKA_CLASS, prvClass), LabelAttr(kPairLabel)});
    const std::vector<CK_OBJECT_HANDLE> pub = p11.Find({Attr(CKA_CLASS, pubClass), LabelAttr(kPairLabel)});
    ASSERT_EQ(1u, prv.size());
    ASSERT_EQ(1u, pub.size());
    CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE message[] = "signed by the stored key";
    CK_BYTE signature[128];
    CK_ULONG length = sizeof(signature);
    ASSERT_EQ(CKR_OK, p11.f->C_SignInit(p11.h, &mech, prv[0]));
    ASSERT_EQ(CKR_OK, p11.f->C_Sign(p11.h, message, sizeof(message) - 1, signature, &length));
    ASSERT_EQ(CKR_OK, p11.f->C_VerifyInit(p11.h, &mech, pub[0]));
    EXPECT_EQ(CKR_OK, p11.f->C_Verify(p11.h, message, sizeof(message) - 1, signature, length));
}

// Three processes, one after the other, each generate a pair into the same container: each
// replaces the last, whose private key goes from the key; deleting the container leaves none.
TEST_P(Mass1Objects, APairGeneratedAgainReplacesTheOldPrivateKey) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, Role("objects_generate").status) << round;
        EXPECT_EQ(1u, Count(Mass1ObjectIndex(GetParam()), 3)) << "RSA private keys after round " << round;
    }
    {
        Opened opened(GetParam());
        ASSERT_EQ(SAR_OK, opened.rc);
        ASSERT_EQ(SAR_OK, SKF(SKF_DeleteContainer)(opened.app, kPairContainer));
    }
    const std::vector<unsigned char> index = Mass1ObjectIndex(GetParam());
    EXPECT_EQ(0u, Count(index, 3));
    EXPECT_EQ(0u, Count(index, 2));
}

// The same through SKF, on a container opened before the user PIN was verified.
TEST_P(Mass1Objects, ASkfPairMadeAgainReplacesTheOldPrivateKey) {
    const size_t before = Count(Mass1ObjectIndex(GetParam()), 10);
    ASSERT_EQ(1u, before);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, Role("objects_skf_pair").status) << round;
        EXPECT_EQ(1u, Count(Mass1ObjectIndex(GetParam()), 10)) << "SM2 private keys after round " << round;
    }
}

// A label the key cannot store: the call fails, the object keeps its label in memory, and a later
// save of another attribute does not write the refused label.
TEST_P(SharedKeyObjects, AFailedSaveLeavesTheObjectAsItWas) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    const std::vector<CK_OBJECT_HANDLE> certs = p11.OfClass(CKO_CERTIFICATE);
    ASSERT_EQ(1u, certs.size());
    const Bytes label = p11.Get(certs[0], CKA_LABEL);
    ASSERT_FALSE(label.empty());
    const std::string huge(70000, 'L');
    EXPECT_NE(CKR_OK, p11.SetLabel(certs[0], huge));
    EXPECT_EQ(label, p11.Get(certs[0], CKA_LABEL));
    CK_BYTE id[] = {'i', 'd'};
    CK_ATTRIBUTE other{CKA_ID, id, sizeof(id)};
    ASSERT_EQ(CKR_OK, p11.f->C_SetAttributeValue(p11.h, certs[0], &other, 1));
    const programtest::ProcessResult r = Role("objects_label");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(Text(label) + "\n", r.output);
}

// The key's files, as PKCS#11 sees them: data objects that cannot be changed through it, and that
// it destroys only when their rights let the user write them ("adm" is the administrator's, 0x01).
TEST_P(Mass1Objects, FilesAreDataObjectsDestroyedOnlyAsTheirRightsAllow) {
    {
        Opened opened(GetParam(), false);
        ASSERT_EQ(SAR_OK, opened.rc);
        ULONG tries = 0;
        ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, ADMIN_TYPE, skfprogram::kAdminPin, &tries));
        ASSERT_EQ(SAR_OK, SKF(SKF_CreateFile)(opened.app, "adm", 16, 0xFF, 0x01));
        ASSERT_EQ(SAR_OK, SKF(SKF_ClearSecureState)(opened.app));
    }
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    CK_OBJECT_HANDLE f1 = 0, adm = 0;
    for (CK_OBJECT_HANDLE object : p11.Find({})) {
        const Bytes cls = p11.Get(object, CKA_CLASS);
        EXPECT_EQ(sizeof(CK_OBJECT_CLASS), cls.size()) << "an object without its class";
        const std::string name = Text(p11.Get(object, kFileName));
        if (name.compare(0, 2, "f1") == 0) f1 = object;
        if (name.compare(0, 3, "adm") == 0) adm = object;
        if (!name.empty()) {
            CK_OBJECT_CLASS value = 99;
            if (cls.size() == sizeof(value)) std::memcpy(&value, cls.data(), sizeof(value));
            EXPECT_EQ(CKO_DATA, value) << name;
        }
    }
    ASSERT_NE(0u, f1);
    ASSERT_NE(0u, adm);
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, p11.SetLabel(f1, "renamed"));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11.f->C_DestroyObject(p11.h, adm));
    EXPECT_EQ(CKR_OK, p11.f->C_DestroyObject(p11.h, f1));
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    EXPECT_EQ((std::vector<std::string>{"f2", "adm"}), FileNames(opened.app));
}

// A file only the administrator may write (0x01): the user's delete is refused by the key and
// says so, through SKF as through PKCS#11, and the file stays listed; the administrator deletes
// it, and a second delete finds nothing.
TEST_P(Mass1Objects, ADeleteTheKeyRefusesIsReportedAndTheFileStays) {
    Opened opened(GetParam(), false);
    ASSERT_EQ(SAR_OK, opened.rc);
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, ADMIN_TYPE, skfprogram::kAdminPin, &tries));
    ASSERT_EQ(SAR_OK, SKF(SKF_CreateFile)(opened.app, "u1", 16, 0xFF, 0x01));
    ASSERT_EQ(SAR_OK, SKF(SKF_CreateFile)(opened.app, "u2", 16, 0xFF, 0x01));
    ASSERT_EQ(SAR_OK, SKF(SKF_ClearSecureState)(opened.app));
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries));
    EXPECT_NE(SAR_OK, SKF(SKF_DeleteFile)(opened.app, "u1"));
    {
        P11Session p11;
        ASSERT_EQ(CKR_OK, p11.rv);
        CK_OBJECT_HANDLE u2 = 0;
        for (CK_OBJECT_HANDLE object : p11.Find({}))
            if (Text(p11.Get(object, kFileName)).compare(0, 2, "u2") == 0) u2 = object;
        ASSERT_NE(0u, u2);
        EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11.f->C_DestroyObject(p11.h, u2));
    }
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries));
    EXPECT_EQ((std::vector<std::string>{"f1", "f2", "u1", "u2"}), FileNames(opened.app));
    ASSERT_EQ(SAR_OK, SKF(SKF_ClearSecureState)(opened.app));
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, ADMIN_TYPE, skfprogram::kAdminPin, &tries));
    for (const char* name : {"u1", "u2"}) {
        EXPECT_EQ(SAR_OK, SKF(SKF_DeleteFile)(opened.app, name)) << name;
        EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF(SKF_DeleteFile)(opened.app, name)) << name;
    }
    EXPECT_EQ((std::vector<std::string>{"f1", "f2"}), FileNames(opened.app));
}

// A container is usable while its application is open: once the application's last handle is
// closed, every operation of a container still held is refused (0x0A00002E), on every family, and
// the container still closes.
TEST_P(EveryFamily, AContainerOfAClosedApplicationIsRefused) {
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &con));
    const BYTE digest[32] = {5};
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(SAR_OK, SKF(SKF_ECCSignData)(con, digest, sizeof(digest), &signature));
    ASSERT_EQ(SAR_OK, SKF(SKF_CloseApplication)(opened.app));
    opened.app = nullptr;
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, SKF(SKF_ECCSignData)(con, digest, sizeof(digest), &signature));
    ULONG type = 0;
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, SKF(SKF_GetContainerType)(con, &type));
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(con));
}

// C_DestroyObject of the container's certificate: CKR_OK only when the key no longer holds it (a
// new session lists none, SKF exports none); a key that cannot delete it says so and keeps it.
TEST_P(EveryFamily, ADestroyedCertificateIsGoneOrTheDestroyFails) {
    CK_RV rv = CKR_GENERAL_ERROR;
    {
        P11Session p11;
        ASSERT_EQ(CKR_OK, p11.rv);
        const std::vector<CK_OBJECT_HANDLE> certs = p11.OfClass(CKO_CERTIFICATE);
        ASSERT_EQ(1u, certs.size());
        rv = p11.f->C_DestroyObject(p11.h, certs[0]);
    }
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    if (rv == CKR_OK) {
        EXPECT_TRUE(p11.OfClass(CKO_CERTIFICATE).empty());
        EXPECT_TRUE(ExportCert(opened.app, kContainer).empty());
    } else {
        EXPECT_EQ(1u, p11.OfClass(CKO_CERTIFICATE).size());
        EXPECT_FALSE(ExportCert(opened.app, kContainer).empty());
    }
}

// Handles held while another process deletes the container and a file they name: each call
// answers the code every family gives for what is gone (the container's 0x0A000034, the file's
// 0x0A000031), never a raw status word of the card.
TEST_P(EveryFamily, WhatAPeerDeletedAnswersTheSameCodesOnEveryFamily) {
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &con));
    const programtest::ProcessResult deleted = Role("objects_delete");
    ASSERT_EQ(0, deleted.status) << deleted.output;
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries));

    const BYTE digest[32] = {9, 8, 7};
    ECCSIGNATUREBLOB signature{};
    ECCPUBLICKEYBLOB pub{};
    const Bytes cert = Certificate("after the deletion");
    Bytes data(16, 'd');
    ULONG length = static_cast<ULONG>(data.size());
    FILEATTRIBUTE info{};
    struct Call {
        const char* what;
        ULONG rc;
        ULONG expected;
    };
    const Call calls[] = {
        {"SKF_ECCSignData", SKF(SKF_ECCSignData)(con, digest, sizeof(digest), &signature), SAR_CONTAINER_NOT_EXISTS},
        {"SKF_GenECCKeyPair", SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub), SAR_CONTAINER_NOT_EXISTS},
        {"SKF_ImportCertificate",
         SKF(SKF_ImportCertificate)(con, TRUE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())),
         SAR_CONTAINER_NOT_EXISTS},
        {"SKF_WriteFile", SKF(SKF_WriteFile)(opened.app, kFiles[0], 0, data.data(), static_cast<ULONG>(data.size())),
         SAR_FILE_NOT_EXIST},
        {"SKF_ReadFile", SKF(SKF_ReadFile)(opened.app, kFiles[0], 0, 16, data.data(), &length), SAR_FILE_NOT_EXIST},
        {"SKF_GetFileInfo", SKF(SKF_GetFileInfo)(opened.app, kFiles[0], &info), SAR_FILE_NOT_EXIST},
        {"SKF_DeleteFile", SKF(SKF_DeleteFile)(opened.app, kFiles[0]), SAR_FILE_NOT_EXIST},
    };
    for (const Call& c : calls) EXPECT_EQ(c.expected, c.rc) << c.what << std::hex << " 0x" << c.rc;
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(con));
}

std::string Name(const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Families, SharedKeyObjects, ::testing::Values(kMass0, kMass1), Name);
INSTANTIATE_TEST_SUITE_P(Family, Mass1Objects, ::testing::Values(kMass1), Name);
INSTANTIATE_TEST_SUITE_P(Families, EveryFamily, ::testing::Values(kMass0, kMass1, kMass2), Name);

}  // namespace
