// How many APDUs each main SKF export sends to a key of each emulated family: one benchmark per
// family and export, whose "apdus" counter is the number of command frames one call sends (GET
// RESPONSE and resends included). A figure to watch, not a target: a change that makes an export
// talk to the key more often shows here. The keys are the in-process card emulators.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchCertificate.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardNode.h"
#include "include/skf.h"
#include "linux/Pkcs_UserMutex.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kApp[] = "BENCH";
constexpr char kAdminPin[] = "admin123";
constexpr char kUserPin[] = "user1234";
constexpr char kFile[] = "data";
constexpr unsigned kFileSize = 256;

// One block (ECB, no padding) of `cipher` under `key`, with OpenSSL: the key owner's side of device
// authentication.
Bytes EncryptBlock(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& block) {
    Bytes out(block.size() + 32);
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

Bytes FromHex(const char* hex) {
    Bytes b;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        b.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16)));
    }
    return b;
}

[[noreturn]] void Fail(const std::string& what, ULONG rc) {
    std::fprintf(stderr, "skf_apdus: %s failed: 0x%08X\n", what.c_str(), static_cast<unsigned>(rc));
    std::exit(2);
}

void Check(const std::string& what, ULONG rc) {
    if (rc != SAR_OK) Fail(what, rc);
}

constexpr char kEccContainer[] = "SM2";
constexpr char kRsaContainer[] = "RSA";

// A self-signed certificate of a P-256 key made by OpenSSL (the container keeps only its DER).
const Bytes& Certificate() {
    static const Bytes der = [] {
        Bytes out;
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509* x = bench::SelfSignedCertificate(key);
        unsigned char* der = nullptr;
        const int n = x ? i2d_X509(x, &der) : 0;
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
        X509_free(x);
        EVP_PKEY_free(key);
        return out;
    }();
    return der;
}

// The DER DigestInfo of SHA-256 over a fixed message.
Bytes DigestInfo() {
    Bytes info = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    info.resize(info.size() + 32, 0xA5);
    return info;
}

// One emulated key of a family, plugged in, initialised, with the application kApp holding the
// file kFile; the device and the application stay open while the benchmarks run.
class Family {
public:
    virtual ~Family() = default;
    virtual const char* Name() const = 0;
    virtual std::string Node() const = 0;

    void Prepare() {
        Pkcs_UserMutex0::SetRetryIntervalForTest(2000);
        Plug();
        Check("SKF_ConnectDev", SKF_ConnectDev(Node().c_str(), &dev));
        Initialise();
        ULONG tries = 0;
        Check("SKF_CreateApplication", SKF_CreateApplication(dev, kApp, kAdminPin, 6, kUserPin, 6, 0xFF, &app));
        Check("SKF_VerifyPIN", SKF_VerifyPIN(app, 1, kUserPin, &tries));
        Check("SKF_CreateFile", SKF_CreateFile(app, kFile, kFileSize, 0xFF, 0x10));
        Bytes data(kFileSize, 0x5A);
        Check("SKF_WriteFile", SKF_WriteFile(app, kFile, 0, data.data(), kFileSize));
        // A container with an SM2 signing pair and its certificate, and one with an RSA pair.
        Check("SKF_CreateContainer", SKF_CreateContainer(app, kEccContainer, &ecc));
        Check("SKF_GenECCKeyPair", SKF_GenECCKeyPair(ecc, SGD_SM2_1, &eccPub));
        Check("SKF_ImportCertificate",
              SKF_ImportCertificate(ecc, 1, Certificate().data(), static_cast<ULONG>(Certificate().size())));
        Check("SKF_CreateContainer", SKF_CreateContainer(app, kRsaContainer, &rsa));
        Check("SKF_GenRSAKeyPair", SKF_GenRSAKeyPair(rsa, 2048, &rsaPub));
    }

    // A container is usable while its application is open: once the application was closed,
    // its containers are opened again.
    void ReopenContainers() {
        for (HCONTAINER* con : {&ecc, &rsa}) {
            if (*con) SKF_CloseContainer(*con);
            *con = nullptr;
        }
        Check("SKF_OpenContainer", SKF_OpenContainer(app, kEccContainer, &ecc));
        Check("SKF_OpenContainer", SKF_OpenContainer(app, kRsaContainer, &rsa));
    }

    // What SKF_RSASignData is given: a SHA-256 DigestInfo, or, where the key runs the raw private
    // operation on what it is given (Mass2), the whole type-1 block.
    virtual Bytes RsaSignInput() const { return DigestInfo(); }

    // Command frames sent to the key since the last call.
    size_t TakeApdus() {
        size_t n = 0;
        for (const emu::SgCommand& c : seam->VendorCommands(Node()))
            if (c.ToDevice() && !c.IsInquiry()) ++n;
        seam->ClearCommands(Node());
        return n;
    }

    emu::ScopedEmuSeam seam;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    // The container of the benchmarks that start from an empty one, deleted again after them.
    void DropFresh() {
        Check("SKF_CloseContainer", SKF_CloseContainer(fresh));
        Check("SKF_DeleteContainer", SKF_DeleteContainer(app, "FRESH"));
        fresh = nullptr;
    }

    HCONTAINER ecc = nullptr, rsa = nullptr, fresh = nullptr;
    ECCPUBLICKEYBLOB eccPub{};
    RSAPUBLICKEYBLOB rsaPub{};

protected:
    virtual void Plug() = 0;
    // Brings the key to where applications can be created.
    virtual void Initialise() = 0;
};

class Mass0 : public Family {
public:
    const char* Name() const override { return "Mass0"; }
    std::string Node() const override { return "/dev/sg90_zqw_shuikong"; }

protected:
    void Plug() override { seam->AddNode(Node(), emu::InquiryMass0(), card.Handler()); }
    void Initialise() override { Check("SKF_InitDev_SN_Label", SKF_InitDev_SN_Label(dev, "4412345678AB", "bench")); }
    mass0emu::Mass0Card card{2, "4412345678AB"};
};

class Mass1 : public Family {
public:
    const char* Name() const override { return "Mass1"; }
    std::string Node() const override { return "/dev/sg91_zqw_sk_ukey"; }

protected:
    void Plug() override {
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(Node(), emu::InquiryMass1("1.02"), node.Handler());
    }
    void Initialise() override {
        Check("SKF_InitDev_SN_Label", SKF_InitDev_SN_Label(dev, "SER16", "bench"));
        // The key's owner authenticates: the key's challenge under the device key, triple DES.
        Bytes challenge(8);
        Check("SKF_GenRandom", SKF_GenRandom(dev, challenge.data(), 8));
        Bytes crypt = EncryptBlock(EVP_des_ede_ecb(), FromHex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), challenge);
        Check("SKF_DevAuth", SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size())));
    }
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
};

class Mass2 : public Family {
public:
    const char* Name() const override { return "Mass2"; }
    std::string Node() const override { return "/dev/sg92_telvar"; }

protected:
    void Plug() override { seam->AddNode(Node(), emu::InquiryMass2(), node.Handler()); }
    void Initialise() override {
        // The key's owner authenticates: the key's random, zero-filled to a block, under the
        // device key with SM4.
        Bytes block(16, 0);
        Check("SKF_GenRandom", SKF_GenRandom(dev, block.data(), 8));
        Bytes crypt = EncryptBlock(EVP_sm4_ecb(), Bytes(card.devAuthKey.begin(), card.devAuthKey.end()), block);
        Check("SKF_DevAuth", SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size())));
    }
    mass2emu::Mass2Card card;
    mass2emu::Mass2CardNode node{card};

public:
    Bytes RsaSignInput() const override {
        const Bytes info = DigestInfo();
        Bytes block(256, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[block.size() - info.size() - 1] = 0x00;
        std::copy(info.begin(), info.end(), block.end() - static_cast<long>(info.size()));
        return block;
    }
};

// The exports measured: `call` is counted; `before` and `after` (uncounted) bring the key to
// where the call starts and back to the prepared state.
struct Export {
    const char* name;
    std::function<ULONG(Family&)> call;
    std::function<void(Family&)> before = [](Family&) {};
    std::function<void(Family&)> after = [](Family&) {};
};

const std::vector<Export>& Exports() {
    static const std::vector<Export> exports = {
        {"SKF_EnumDev",
         [](Family&) {
             char names[256];
             ULONG size = sizeof(names);
             return SKF_EnumDev(1, names, &size);
         }},
        // The first connection of a device talks to the key (later ones find its object).
        {"SKF_ConnectDev+DisConnectDev",
         [](Family& f) {
             ULONG rc = SKF_ConnectDev(f.Node().c_str(), &f.dev);
             return rc == SAR_OK ? SKF_DisConnectDev(f.dev) : rc;
         },
         [](Family& f) {
             Check("SKF_CloseApplication", SKF_CloseApplication(f.app));
             Check("SKF_DisConnectDev", SKF_DisConnectDev(f.dev));
         },
         [](Family& f) {
             Check("SKF_ConnectDev", SKF_ConnectDev(f.Node().c_str(), &f.dev));
             Check("SKF_OpenApplication", SKF_OpenApplication(f.dev, kApp, &f.app));
             f.ReopenContainers();
         }},
        {"SKF_GetDevInfo",
         [](Family& f) {
             DEVINFO info;
             return SKF_GetDevInfo(f.dev, &info);
         }},
        {"SKF_GenRandom(16)",
         [](Family& f) {
             BYTE r[16];
             return SKF_GenRandom(f.dev, r, sizeof(r));
         }},
        {"SKF_EnumApplication",
         [](Family& f) {
             char names[256];
             ULONG size = sizeof(names);
             return SKF_EnumApplication(f.dev, names, &size);
         }},
        // The first open of an application loads it; a second open finds the open object.
        {"SKF_OpenApplication(first)", [](Family& f) { return SKF_OpenApplication(f.dev, kApp, &f.app); },
         [](Family& f) { Check("SKF_CloseApplication", SKF_CloseApplication(f.app)); },
         [](Family& f) { f.ReopenContainers(); }},
        {"SKF_OpenApplication(again)+CloseApplication",
         [](Family& f) {
             HAPPLICATION again = nullptr;
             ULONG rc = SKF_OpenApplication(f.dev, kApp, &again);
             return rc == SAR_OK ? SKF_CloseApplication(again) : rc;
         }},
        {"SKF_VerifyPIN",
         [](Family& f) {
             ULONG tries = 0;
             return SKF_VerifyPIN(f.app, 1, kUserPin, &tries);
         }},
        {"SKF_GetPINInfo",
         [](Family& f) {
             ULONG maxTries = 0, left = 0;
             BOOL isDefault = 0;
             return SKF_GetPINInfo(f.app, 1, &maxTries, &left, &isDefault);
         }},
        {"SKF_EnumFiles",
         [](Family& f) {
             char names[256];
             ULONG size = sizeof(names);
             return SKF_EnumFiles(f.app, names, &size);
         }},
        {"SKF_GetFileInfo",
         [](Family& f) {
             FILEATTRIBUTE info;
             return SKF_GetFileInfo(f.app, kFile, &info);
         }},
        {"SKF_ReadFile(256)",
         [](Family& f) {
             BYTE data[kFileSize];
             ULONG n = sizeof(data);
             return SKF_ReadFile(f.app, kFile, 0, kFileSize, data, &n);
         }},
        {"SKF_WriteFile(256)",
         [](Family& f) {
             BYTE data[kFileSize];
             std::memset(data, 0x5A, sizeof(data));
             return SKF_WriteFile(f.app, kFile, 0, data, kFileSize);
         }},
        {"SKF_CreateContainer+DeleteContainer",
         [](Family& f) {
             HCONTAINER made = nullptr;
             ULONG rc = SKF_CreateContainer(f.app, "NEW", &made);
             if (rc == SAR_OK) rc = SKF_CloseContainer(made);
             return rc == SAR_OK ? SKF_DeleteContainer(f.app, "NEW") : rc;
         }},
        {"SKF_OpenContainer+CloseContainer",
         [](Family& f) {
             HCONTAINER again = nullptr;
             ULONG rc = SKF_OpenContainer(f.app, kEccContainer, &again);
             return rc == SAR_OK ? SKF_CloseContainer(again) : rc;
         }},
        {"SKF_EnumContainer",
         [](Family& f) {
             char names[256];
             ULONG size = sizeof(names);
             return SKF_EnumContainer(f.app, names, &size);
         }},
        {"SKF_GenECCKeyPair", [](Family& f) { return SKF_GenECCKeyPair(f.ecc, SGD_SM2_1, &f.eccPub); }},
        {"SKF_ECCSignData",
         [](Family& f) {
             BYTE digest[32];
             std::memset(digest, 0x3C, sizeof(digest));
             ECCSIGNATUREBLOB sig;
             return SKF_ECCSignData(f.ecc, digest, sizeof(digest), &sig);
         }},
        {"SKF_ExportPublicKey(ECC)",
         [](Family& f) {
             ECCPUBLICKEYBLOB pub;
             ULONG n = sizeof(pub);
             return SKF_ExportPublicKey(f.ecc, 1, reinterpret_cast<BYTE*>(&pub), &n);
         }},
        {"SKF_ImportCertificate",
         [](Family& f) {
             return SKF_ImportCertificate(f.ecc, 1, Certificate().data(), static_cast<ULONG>(Certificate().size()));
         }},
        // Into a container made just before (and deleted after): nothing stored is replaced.
        {"SKF_GenECCKeyPair(empty container)",
         [](Family& f) { return SKF_GenECCKeyPair(f.fresh, SGD_SM2_1, &f.eccPub); },
         [](Family& f) { Check("SKF_CreateContainer", SKF_CreateContainer(f.app, "FRESH", &f.fresh)); },
         [](Family& f) { f.DropFresh(); }},
        {"SKF_ImportCertificate(first)",
         [](Family& f) {
             return SKF_ImportCertificate(f.fresh, 1, Certificate().data(), static_cast<ULONG>(Certificate().size()));
         },
         [](Family& f) { Check("SKF_CreateContainer", SKF_CreateContainer(f.app, "FRESH", &f.fresh)); },
         [](Family& f) { f.DropFresh(); }},
        {"SKF_ExportCertificate",
         [](Family& f) {
             BYTE der[2048];
             ULONG n = sizeof(der);
             return SKF_ExportCertificate(f.ecc, 1, der, &n);
         }},
        {"SKF_GenRSAKeyPair(2048)", [](Family& f) { return SKF_GenRSAKeyPair(f.rsa, 2048, &f.rsaPub); }},
        {"SKF_RSASignData(2048)",
         [](Family& f) {
             const Bytes in = f.RsaSignInput();
             BYTE sig[256];
             ULONG n = sizeof(sig);
             return SKF_RSASignData(f.rsa, in.data(), static_cast<ULONG>(in.size()), sig, &n);
         }},
    };
    return exports;
}

Family& Prepared(int family) {
    static std::unique_ptr<Family> families[3];
    if (!families[family]) {
        if (family == 0) families[family].reset(new Mass0());
        if (family == 1) families[family].reset(new Mass1());
        if (family == 2) families[family].reset(new Mass2());
        families[family]->Prepare();
    }
    return *families[family];
}

void ApduCount(benchmark::State& state, int family, size_t exportIndex) {
    Family& f = Prepared(family);
    const Export& e = Exports()[exportIndex];
    size_t apdus = 0;
    for (auto _ : state) {
        e.before(f);
        f.TakeApdus();
        const ULONG rc = e.call(f);
        apdus += f.TakeApdus();
        if (rc != SAR_OK) {
            state.SkipWithError((std::string(e.name) + " failed").c_str());
            break;
        }
        e.after(f);
    }
    state.counters["apdus"] = benchmark::Counter(static_cast<double>(apdus), benchmark::Counter::kAvgIterations);
}

const int kRegistered = [] {
    const char* names[] = {"Mass0", "Mass1", "Mass2"};
    for (int family = 0; family < 3; ++family)
        for (size_t i = 0; i < Exports().size(); ++i)
            benchmark::RegisterBenchmark((std::string("ApduCount/") + names[family] + "/" + Exports()[i].name).c_str(),
                                         ApduCount, family, i)
                ->Iterations(3)
                ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
