// The Crypt interface's parsers of outside input: Base64 decoding, GetCertInfo and the
// certificate status check. The first byte chooses the operation (and the information number);
// the rest is the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cryptapilib/Crypt_GetCertStatus.h"
#include "include/cryptapi.h"
#include "token_test_paths.h"
#include "util/Settings.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr size_t kGuard = 16;

void FuzzBase64(const char* text, uint32_t len) {
    uint32_t needed = 0;
    if (Crypt_Base64StringToBinary(text, len, nullptr, &needed) != 0) return;
    Check(needed <= len);
    std::vector<uint8_t> out(needed + kGuard, 0xA5);
    uint32_t got = needed;
    Check(Crypt_Base64StringToBinary(text, len, out.data(), &got) == 0 && got == needed);
    for (size_t i = needed; i < out.size(); ++i) Check(out[i] == 0xA5);
    // What was accepted encodes to text that decodes to the same bytes.
    uint32_t textLen = 0;
    Check(Crypt_BinaryToBase64String(out.data(), got, CRYPT_BASE64_FLAG, nullptr, &textLen) == 0);
    std::string again(textLen, '\0');
    Check(Crypt_BinaryToBase64String(out.data(), got, CRYPT_BASE64_FLAG, &again[0], &textLen) == 0);
    std::vector<uint8_t> back(got);
    uint32_t backLen = got;
    Check(Crypt_Base64StringToBinary(again.data(), textLen, back.data(), &backLen) == 0 && backLen == got);
    Check(got == 0 || std::memcmp(back.data(), out.data(), got) == 0);
}

void FuzzCertInfo(int32_t infoNo, const uint8_t* cert, size_t size) {
    int32_t len = 0;
    if (GetCertInfo(static_cast<int32_t>(size), cert, infoNo, nullptr, &len, nullptr) != 0 && len == 0) return;
    Check(len >= 0 && static_cast<size_t>(len) <= size);
    std::vector<char> out(static_cast<size_t>(len) + kGuard, '#');
    int32_t capacity = len;
    GetCertInfo(static_cast<int32_t>(size), cert, infoNo, nullptr, &capacity, out.data());
    Check(capacity == len);
    for (size_t i = static_cast<size_t>(len); i < out.size(); ++i) Check(out[i] == '#');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The status check asks no time server here: the local clock decides.
    // No time server; the test CA is the trusted one, so that certificates it issued reach the
    // signature check.
    static const bool settings = (CSettings::Set("crypt.time_server", ""),
                                  CSettings::Set("crypt.ca_cert", TOKEN_TEST_DATA_DIR "/crypt/ca_cert.der"), true);
    (void)settings;
    const uint8_t op = data[0];
    const uint8_t* rest = data + 1;
    const size_t restLen = size - 1;
    if (op < 0x40) {
        FuzzBase64(reinterpret_cast<const char*>(rest), static_cast<uint32_t>(restLen));
    } else if (op < 0xC0) {
        static const int32_t kNumbers[] = {1, 9, 21, 22, 25, 27, 70, 71, 83, 84};
        FuzzCertInfo(kNumbers[op % 10], rest, restLen);
    } else {
        uint32_t status = 0xFFFFFFFF;
        if (CCrypt_GetCertStatus::L_Crypt_GetCertStatus_flag1(rest, static_cast<uint32_t>(restLen), &status) == 0)
            Check(status == 0 || status == 5 || status == 63);
    }
    return 0;
}
