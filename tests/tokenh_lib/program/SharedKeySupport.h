#pragma once
// One key, many callers, as programs meet it: an emulated key of each family that the test plugs
// itself, prepared by its owner through the SKF interface, then used by several processes (this
// program again, in roles) and by threads of one process through SKF and PKCS#11 at once.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "emu/program/ProgramTest.h"
#include "libPkcs11/program/P11TokenWait.h"
#include "openssl_certs.h"
#include "pkcs11.h"
#include "tokenh_lib/program/KeyCases.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

namespace sharedkey {

using skfprogram::Bytes;
using skfprogram::Family;

using keycases::KeyCase;
using keycases::kMass0;
using keycases::kMass1;
using keycases::kMass2;

// The key a role works on: named by SHARED_KEY in its environment.
inline const KeyCase& RoleKey() {
    const char* name = std::getenv("SHARED_KEY");
    for (const KeyCase* k : {&kMass0, &kMass1, &kMass2})
        if (name && std::strcmp(k->name, name) == 0) return *k;
    programtest::Fail("SHARED_KEY names no key");
}
inline programtest::EnvChange KeyEnv(const KeyCase& key) { return programtest::SetEnv("SHARED_KEY", key.name); }

// What the owner puts on the key: the application the PKCS#11 module opens, a container with an
// SM2 signing pair and a certificate, and two files.
constexpr char kApp[] = "Default";
constexpr char kContainer[] = "C1";
constexpr const char* kFiles[] = {"f1", "f2"};
inline Bytes FileContent(int i) { return Bytes(48 + 16 * i, static_cast<unsigned char>('a' + i)); }
constexpr CK_SLOT_ID kSlot = 0x100;

// A self-signed certificate of a new P-256 key: the container keeps only its DER.
inline Bytes Certificate(const char* cn) { return osslhelp::SelfSignedP256Certificate(cn, 40); }

// The key connected and "Default" open, with the user logged in (or not).
struct Opened {
    explicit Opened(const KeyCase& key, bool login = true) {
        rc = SKF(SKF_ConnectDev)(key.device, &dev);
        if (rc == SAR_OK) rc = SKF(SKF_OpenApplication)(dev, kApp, &app);
        ULONG tries = 0;
        if (rc == SAR_OK && login) rc = SKF(SKF_VerifyPIN)(app, USER_TYPE, skfprogram::kUserPin, &tries);
    }
    ~Opened() {
        if (app) SKF(SKF_CloseApplication)(app);
        if (dev) SKF(SKF_DisConnectDev)(dev);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG rc = SAR_OK;
};

// A container made with an SM2 signing pair and a certificate of `cn`. 0 or the first failure.
inline ULONG MakeContainer(HAPPLICATION app, const char* name, const char* cn, Bytes* cert = nullptr) {
    HCONTAINER con = nullptr;
    ECCPUBLICKEYBLOB pub{};
    const Bytes der = Certificate(cn);
    ULONG rc = SKF(SKF_CreateContainer)(app, name, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
    if (rc == SAR_OK) rc = SKF(SKF_ImportCertificate)(con, TRUE, der.data(), static_cast<ULONG>(der.size()));
    if (con) SKF(SKF_CloseContainer)(con);
    if (cert) *cert = der;
    return rc;
}

// The key initialised with "Default", the container kContainer and the files kFiles (readable
// and writable by anyone). An empty text on success, else what failed.
inline std::string Prepare(const KeyCase& key) {
    std::string failed = skfprogram::PrepareKey(key.family, key.device, kApp);
    if (!failed.empty()) return failed;
    Opened opened(key);
    if (opened.rc != SAR_OK) return "open " + std::to_string(opened.rc);
    if (ULONG rc = MakeContainer(opened.app, kContainer, "C1 signing")) return "container " + std::to_string(rc);
    for (int i = 0; i < 2; ++i) {
        const Bytes c = FileContent(i);
        if (ULONG rc = SKF(SKF_CreateFile)(opened.app, kFiles[i], 256, 0xFF, 0xFF)) return "file " + std::to_string(rc);
        if (ULONG rc =
                SKF(SKF_WriteFile)(opened.app, kFiles[i], 0, const_cast<BYTE*>(c.data()), static_cast<ULONG>(c.size())))
            return "write " + std::to_string(rc);
    }
    return "";
}

// The names of a name list.
inline std::vector<std::string> Names(const char* list) {
    std::vector<std::string> out;
    for (const char* p = list; *p; p += std::strlen(p) + 1) out.push_back(p);
    return out;
}

inline std::vector<std::string> FileNames(HAPPLICATION app) {
    char list[1024] = {};
    ULONG size = sizeof(list);
    if (SKF(SKF_EnumFiles)(app, list, &size) != SAR_OK) return {"(SKF_EnumFiles failed)"};
    return Names(list);
}

inline std::vector<std::string> ContainerNames(HAPPLICATION app) {
    char list[1024] = {};
    ULONG size = sizeof(list);
    if (SKF(SKF_EnumContainer)(app, list, &size) != SAR_OK) return {"(SKF_EnumContainer failed)"};
    return Names(list);
}

// A file of `content` that only the user reads and writes (rights 0x10); "" when made, else the
// step that failed and its code.
inline std::string WriteUserOnlyFile(HAPPLICATION app, const char* name, const char* content) {
    if (ULONG rc = SKF(SKF_CreateFile)(app, name, 64, 0x10, 0x10)) return "create " + std::to_string(rc);
    const ULONG size = static_cast<ULONG>(std::strlen(content));
    if (ULONG rc = SKF(SKF_WriteFile)(app, name, 0, reinterpret_cast<BYTE*>(const_cast<char*>(content)), size))
        return "write " + std::to_string(rc);
    return "";
}

// The first `n` bytes of a file, or the result code as text.
inline std::string ReadText(HAPPLICATION app, const char* name, ULONG n) {
    Bytes data(n + 16);
    ULONG length = static_cast<ULONG>(data.size());
    if (ULONG rc = SKF(SKF_ReadFile)(app, name, 0, n, data.data(), &length)) return "rc " + std::to_string(rc);
    return std::string(data.begin(), data.begin() + length);
}
inline std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The certificate of the container's signing slot, or empty.
inline Bytes ExportCert(HAPPLICATION app, const char* container) {
    HCONTAINER con = nullptr;
    if (SKF(SKF_OpenContainer)(app, container, &con) != SAR_OK) return {};
    Bytes der(4096);
    ULONG n = static_cast<ULONG>(der.size());
    if (SKF(SKF_ExportCertificate)(con, TRUE, der.data(), &n) != SAR_OK) n = 0;
    der.resize(n);
    SKF(SKF_CloseContainer)(con);
    return der;
}

// --- PKCS#11 ---

inline CK_FUNCTION_LIST_PTR P11() {
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList(&list) != CKR_OK || !list) programtest::Fail("C_GetFunctionList failed");
    return list;
}

inline CK_UTF8CHAR_PTR Utf8(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }

// The module started, its token awaited in kSlot (p11wait), with a read-write session on the key
// and the user logged in; rv holds the first failure.
struct P11Session {
    P11Session() : f(P11()) {
        rv = f->C_Initialize(nullptr);
        if (rv == CKR_OK && !p11wait::WaitForToken(f, kSlot)) rv = CKR_TOKEN_NOT_PRESENT;
        if (rv == CKR_OK) rv = f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
        if (rv == CKR_OK)
            rv = f->C_Login(h, CKU_USER, Utf8(skfprogram::kUserPin),
                            static_cast<CK_ULONG>(std::strlen(skfprogram::kUserPin)));
    }
    ~P11Session() { f->C_Finalize(nullptr); }
    P11Session(const P11Session&) = delete;
    P11Session& operator=(const P11Session&) = delete;

    // The handles of the objects whose attribute matches.
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> tmpl) {
        std::vector<CK_OBJECT_HANDLE> out;
        if (f->C_FindObjectsInit(h, tmpl.data(), static_cast<CK_ULONG>(tmpl.size())) != CKR_OK) return out;
        CK_OBJECT_HANDLE found[64];
        CK_ULONG n = 0;
        while (f->C_FindObjects(h, found, 64, &n) == CKR_OK && n > 0) out.insert(out.end(), found, found + n);
        f->C_FindObjectsFinal(h);
        return out;
    }
    std::vector<CK_OBJECT_HANDLE> OfClass(CK_OBJECT_CLASS cls) {
        return Find({{CKA_CLASS, &cls, static_cast<CK_ULONG>(sizeof(cls))}});
    }
    CK_RV SetLabel(CK_OBJECT_HANDLE object, const std::string& label) {
        CK_ATTRIBUTE a{CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())};
        return f->C_SetAttributeValue(h, object, &a, 1);
    }
    // An attribute's bytes, or empty.
    Bytes Get(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (f->C_GetAttributeValue(h, object, &a, 1) != CKR_OK) return {};
        Bytes v(a.ulValueLen);
        a.pValue = v.data();
        if (f->C_GetAttributeValue(h, object, &a, 1) != CKR_OK) return {};
        return v;
    }

    CK_FUNCTION_LIST_PTR f;
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = CKR_GENERAL_ERROR;
};

}  // namespace sharedkey
