#pragma once
// The SKF interface as a program that loads libtoken-lib.so meets it: the exports found with
// dlsym under the types include/skf.h gives them, the emulated keys of each family brought to
// where an application with known PINs exists, and the library's log lines of this run.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu/program/ProgramTest.h"
#include "skf.h"

namespace skfprogram {

using Bytes = std::vector<unsigned char>;

// An export under its header type (SKF(SKF_VerifyPIN)(app, 1, pin, &tries)).
template <class F>
F Export(const char* name) {
    return programtest::TokenLib::Get().Function<F>(name);
}
#define SKF(fn) (::skfprogram::Export<decltype(&fn)>(#fn))
// The C++ exports under their decorated names.
inline decltype(&SKF_GetSecureState) GetSecureState() {
    return Export<decltype(&SKF_GetSecureState)>("_Z18SKF_GetSecureStatePv");
}
inline decltype(&SKF_GetDevSerailNumber) GetDevSerailNumber() {
    return Export<decltype(&SKF_GetDevSerailNumber)>("_Z22SKF_GetDevSerailNumberPvPc");
}

constexpr char kAdminPin[] = "Adm1nPin";
constexpr char kUserPin[] = "Us3rPin7";
constexpr char kWrongPin[] = "Wr0ngPin";
// The mask the library writes in place of a PIN.
constexpr char kMask[] = "******";

// A pointer or handle as the log lines show it.
inline std::string Ptr(const void* p) {
    if (!p) return "0";
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// The SKF lines this process logged (message only), or those of every process.
inline std::vector<std::string> SkfLines(bool ownOnly = true, std::vector<std::string>* where = nullptr) {
    std::vector<std::string> out;
    const long self = static_cast<long>(::getpid());
    for (const programtest::LogLine& l : programtest::LogLines()) {
        if ((ownOnly && l.pid != self) || l.message.compare(0, 4, "SKF_") != 0) continue;
        out.push_back(l.message);
        if (where) where->push_back(l.where.substr(0, l.where.find(':')));
    }
    return out;
}

// One ECB pass of OpenSSL's cipher over whole blocks.
inline Bytes EncryptEcb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data) {
    Bytes out(data.size() + 32);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(n + tail) : 0);
    return out;
}

// The key's owner authenticates: a random of the key, enciphered under the device key.
// Mass1: 8 bytes, triple DES with its default key; Mass2: 8 bytes zero-filled to a block, SM4
// with its factory key.
inline ULONG DevAuthMass1(DEVHANDLE dev) {
    Bytes random(8);
    ULONG rc = SKF(SKF_GenRandom)(dev, random.data(), 8);
    if (rc != SAR_OK) return rc;
    const Bytes key = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26, 0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
    Bytes crypt = EncryptEcb(EVP_des_ede_ecb(), key, random);
    return SKF(SKF_DevAuth)(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
}
inline ULONG DevAuthMass2(DEVHANDLE dev) {
    Bytes block(16, 0);
    ULONG rc = SKF(SKF_GenRandom)(dev, block.data(), 8);
    if (rc != SAR_OK) return rc;
    Bytes key(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    Bytes crypt = EncryptEcb(EVP_sm4_ecb(), key, block);
    return SKF(SKF_DevAuth)(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
}

enum class Family { Mass0, Mass1, Mass2 };

// Initialises the emulated key and creates `app` with kAdminPin (10 tries) and kUserPin
// (`userTries`); everything is closed again. An empty text on success, else what failed.
inline std::string PrepareKey(Family family, const char* device, const char* app, ULONG userTries = 6) {
    DEVHANDLE dev = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(device, &dev);
    if (rc != SAR_OK) return "SKF_ConnectDev " + std::to_string(rc);
    std::string failed;
    if (family != Family::Mass2 && (rc = SKF(SKF_InitDev_SN_Label)(dev, "SER16", "program")) != SAR_OK)
        failed = "SKF_InitDev_SN_Label " + std::to_string(rc);
    if (failed.empty() && family == Family::Mass1 && (rc = DevAuthMass1(dev)) != SAR_OK)
        failed = "device authentication " + std::to_string(rc);
    if (failed.empty() && family == Family::Mass2 && (rc = DevAuthMass2(dev)) != SAR_OK)
        failed = "device authentication " + std::to_string(rc);
    HAPPLICATION h = nullptr;
    if (failed.empty() &&
        (rc = SKF(SKF_CreateApplication)(dev, app, kAdminPin, 10, kUserPin, userTries, 0xFF, &h)) != SAR_OK)
        failed = "SKF_CreateApplication " + std::to_string(rc);
    if (failed.empty()) SKF(SKF_CloseApplication)(h);
    SKF(SKF_DisConnectDev)(dev);
    return failed;
}

// A PKCS#12 file that the openssl command makes (triple-DES PBE, SHA-1 MAC) with `password`, in a
// directory of its own; empty when the command fails.
inline std::string MakePfx(const std::string& password) {
    char tmpl[] = "/tmp/skf_program_pfx_XXXXXX";
    if (!::mkdtemp(tmpl)) return "";
    const std::string dir = tmpl;
    const std::string quiet = " >/dev/null 2>&1";
    const std::string make = "openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=program -days 2 -keyout " + dir +
                             "/k.pem -out " + dir + "/c.pem" + quiet;
    const std::string pack = "openssl pkcs12 -export -inkey " + dir + "/k.pem -in " + dir + "/c.pem -out " + dir +
                             "/token.pfx -passout pass:" + password +
                             " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1" + quiet;
    if (std::system(make.c_str()) != 0 || std::system(pack.c_str()) != 0) return "";
    return dir + "/token.pfx";
}

}  // namespace skfprogram
