// A .PFX file opened as a token through the SKF interface: the device named by the file's path,
// its application "Default", the PIN checked against the file, the container opened, its
// certificate and public key exported and a digest signed. When the first input byte is odd and
// OpenSSL can read the rest as PKCS#12, its MAC is made again under the PIN first, so that the
// token goes on past the PIN check with whatever the file holds. Any result is fine except a
// crash, an overrun, or an output larger than its buffer.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/skf.h"
#include "run_folder.h"
#include "util/ErrorCodes.h"

namespace {

constexpr char kPin[] = "fuzz-pin-1234";

// The file with its MAC made again under the PIN, or the bytes as they are.
std::vector<uint8_t> WithFreshMac(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    const unsigned char* p = data;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(size));
    if (!p12) return out;
    // SHA-1, the MAC digest the token reads (OpenSSL's own default is another).
    if (PKCS12_set_mac(p12, kPin, -1, nullptr, 0, 1, EVP_sha1()) == 1) {
        unsigned char* der = nullptr;
        const int n = i2d_PKCS12(p12, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
    }
    PKCS12_free(p12);
    return out;
}

void UseToken(const std::string& path) {
    DEVHANDLE dev = nullptr;
    if (SKF_ConnectDev(path.c_str(), &dev) != SAR_OK) return;
    HAPPLICATION app = nullptr;
    if (SKF_OpenApplication(dev, "Default", &app) == SAR_OK) {
        ULONG tries = 0;
        SKF_VerifyPIN(app, 1, kPin, &tries);
        char names[256];
        ULONG size = sizeof(names);
        if (SKF_EnumContainer(app, names, &size) == SAR_OK && size > sizeof(names)) std::abort();
        HCONTAINER con = nullptr;
        if (SKF_OpenContainer(app, "Default", &con) == SAR_OK) {
            ULONG type = 0;
            SKF_GetContainerType(con, &type);
            std::vector<BYTE> cert(8192);
            ULONG certLen = static_cast<ULONG>(cert.size());
            if (SKF_ExportCertificate(con, TRUE, cert.data(), &certLen) == SAR_OK && certLen > cert.size())
                std::abort();
            BYTE blob[1024];
            ULONG blobLen = sizeof(blob);
            if (SKF_ExportPublicKey(con, TRUE, blob, &blobLen) == SAR_OK && blobLen > sizeof(blob)) std::abort();
            const BYTE digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
            BYTE signature[512];
            ULONG sigLen = sizeof(signature);
            if (SKF_RSASignData(con, digest, sizeof(digest), signature, &sigLen) == SAR_OK &&
                sigLen > sizeof(signature))
                std::abort();
            SKF_CloseContainer(con);
        }
        SKF_ClearSecureState(app);
        SKF_CloseApplication(app);
    }
    SKF_DisConnectDev(dev);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzrun::FilesFolder() + "/token.pfx";
    if (size < 1 || size > 64 * 1024) return 0;
    const std::vector<uint8_t> file =
        (data[0] & 1) ? WithFreshMac(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    UseToken(path);
    return 0;
}
