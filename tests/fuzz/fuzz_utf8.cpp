// The UTF-8 converters and the BMPString text conversion on arbitrary input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cryptapilib/Asn1Name.h"
#include "cryptapilib/utf8_unicode_conv.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // UTF-8 -> wide -> UTF-8 must give back the same octets whenever the input is accepted.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const int count = enc_utf8_to_unicode(text.data(), nullptr);
    if (count > 0) {
        std::vector<wchar_t> wide(static_cast<size_t>(count) + 1, 0);
        Check(enc_utf8_to_unicode(text.data(), wide.data()) == count);
        const int octets = enc_unicode_to_utf8(wide.data(), nullptr);
        std::vector<char> back(static_cast<size_t>(octets) + 1);
        Check(enc_unicode_to_utf8(wide.data(), back.data()) == octets);
        Check(static_cast<size_t>(octets) == std::strlen(text.data()));
        Check(std::memcmp(back.data(), text.data(), static_cast<size_t>(octets)) == 0);
    }
    wchar_t one = 0;
    (void)enc_utf8_to_unicode_one(text.data(), &one);

    // The octets as 32-bit characters.
    std::vector<wchar_t> wide(size / 4 + 1, 0);
    if (size >= 4) std::memcpy(wide.data(), data, (size / 4) * 4);
    const int octets = enc_unicode_to_utf8(wide.data(), nullptr);
    if (octets > 0) {
        std::vector<char> out(static_cast<size_t>(octets) + 1, 0);
        Check(enc_unicode_to_utf8(wide.data(), out.data()) == octets);
        Check(enc_utf8_to_unicode(out.data(), nullptr) > 0);
    }

    // The octets as a BMPString value.
    std::vector<BYTE> utf8;
    Asn1BmpToUtf8(data, size, utf8);
    return 0;
}
