#include "cryptapilib/CryptTrustAnchor.h"

#include "include/cryptapi.h"
#include "util/HelpEnumFile.h"
#include "util/InfoLog.h"
#include "util/Settings.h"

std::vector<BYTE> CCryptTrustAnchor::BuiltIn() {
    // A SEQUENCE with a definite length of one or two octets (a certificate); the DER NULL that
    // stands for no CA ends the reading at its first byte.
    const unsigned char* p = ZEBCA_RSA;
    if (p[0] != 0x30) return {};
    size_t total = 0;
    if (p[1] == 0x81)
        total = 3 + size_t(p[2]);
    else if (p[1] == 0x82)
        total = 4 + (size_t(p[2]) << 8 | p[3]);
    if (total == 0) return {};
    return std::vector<BYTE>(p, p + total);
}

int CCryptTrustAnchor::Load(std::vector<BYTE>& der) {
    der.clear();
    const std::string path = CSettings::GetText(kSetting, "");
    if (path.empty()) {
        der = BuiltIn();
        return CRYPT_OK;
    }
    std::vector<unsigned char> file;
    if (HelpEnumFile::LoadFileContent(path.c_str(), file) != 0 || file.empty() || file.size() > kMaxCertificateSize) {
        TOKEN_LOG_INFO << "setting " << kSetting << " names a CA certificate that cannot be read";
        return CRYPT_ERR_MALFORMED;
    }
    der.swap(file);
    return CRYPT_OK;
}
