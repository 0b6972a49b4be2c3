// The key's owner as second processes of the PKCS#11 whole-program test, through the SKF
// interface: one brings the key to where the module finds a token, one reads back what the
// module generated.
#include <openssl/pem.h>

#include <cstdio>
#include <string>

#include "P11ProgramKey.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

using namespace skfprogram;

namespace {

std::string HexOf(const BYTE* p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", p[i]);
        out += two;
    }
    return out;
}

// The key's "Default" application, opened with the user logged in (or not).
struct OpenedApp {
    explicit OpenedApp(bool login) {
        rc = SKF(SKF_ConnectDev)(p11program::kNode, &dev);
        if (rc == SAR_OK) rc = SKF(SKF_OpenApplication)(dev, p11program::kApp, &app);
        ULONG tries = 0;
        if (rc == SAR_OK && login) rc = SKF(SKF_VerifyPIN)(app, USER_TYPE, p11program::kUser, &tries);
    }
    ~OpenedApp() {
        if (app) {
            SKF(SKF_ClearSecureState)(app);
            SKF(SKF_CloseApplication)(app);
        }
        if (dev) SKF(SKF_DisConnectDev)(dev);
    }
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG rc = SAR_OK;
};

}  // namespace

// "Default" with the known PINs, and a container holding a signing pair; prints the pair's
// modulus (hex, without leading zeros) on its last line.
TOKEN_PROGRAM_ROLE(p11_prepare) {
    const std::string failed = PrepareKey(Family::Mass1, p11program::kNode, p11program::kApp);
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    OpenedApp opened(true);
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB blob{};
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, p11program::kPreparedContainer, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &blob);
    if (con) SKF(SKF_CloseContainer)(con);
    if (rc != SAR_OK) {
        std::printf("the prepared container: 0x%x\n", static_cast<unsigned>(rc));
        return 1;
    }
    const size_t k = blob.BitLen / 8;
    std::printf("%s\n", HexOf(blob.Modulus + sizeof(blob.Modulus) - k, k).c_str());
    return 0;
}

// The public key of the pair the module generated, exported by the key and written by OpenSSL
// as a PEM file at the path given in P11_PEM; and a signature by its private half of the
// SHA-256 DigestInfo of p11program::kSigned, printed (hex) on its last line.
TOKEN_PROGRAM_ROLE(p11_export) {
    OpenedApp opened(true);
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB blob{};
    ULONG length = sizeof(blob);
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(opened.app, p11program::kGeneratedContainer, &con);
    if (rc == SAR_OK) rc = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&blob), &length);
    const Bytes info =
        Sha256DigestInfo(Bytes(p11program::kSigned, p11program::kSigned + sizeof(p11program::kSigned) - 1));
    BYTE signature[512];
    ULONG signatureLength = sizeof(signature);
    if (rc == SAR_OK)
        rc = SKF(SKF_RSASignData)(con, info.data(), static_cast<ULONG>(info.size()), signature, &signatureLength);
    if (con) SKF(SKF_CloseContainer)(con);
    if (rc != SAR_OK) {
        std::printf("the generated container: 0x%x\n", static_cast<unsigned>(rc));
        return 1;
    }
    Pkey key = RsaFromBlob(blob);
    const char* path = std::getenv("P11_PEM");
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    const bool written = key && f && PEM_write_PUBKEY(f, key.get()) == 1;
    if (f) std::fclose(f);
    if (!written) {
        std::printf("no PEM file written\n");
        return 1;
    }
    std::printf("%s\n", HexOf(signature, signatureLength).c_str());
    return 0;
}
