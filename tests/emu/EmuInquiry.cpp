/*
 * Builds fixed 36-byte SCSI INQUIRY answers. InquiryAnswer copies a header, vendor, product and
 * revision into their offsets in a zero-filled buffer. Each named device function passes it that
 * device's own field values.
 */
#include "emu/EmuInquiry.h"

namespace emu {

std::vector<uint8_t> InquiryAnswer(const std::vector<uint8_t>& header, const std::string& vendor,
                                   const std::string& product, const std::string& revision) {
    // Offsets 0, 8, 16 and 32 follow the standard INQUIRY layout. A field shorter than its slot
    // leaves zero bytes behind it, and a longer one is cut; for example, a 5-byte revision keeps
    // only 4.
    std::vector<uint8_t> a(36, 0);
    for (size_t i = 0; i < 8 && i < header.size(); ++i) a[i] = header[i];
    for (size_t i = 0; i < 8 && i < vendor.size(); ++i) a[8 + i] = static_cast<uint8_t>(vendor[i]);
    for (size_t i = 0; i < 16 && i < product.size(); ++i) a[16 + i] = static_cast<uint8_t>(product[i]);
    for (size_t i = 0; i < 4 && i < revision.size(); ++i) a[32 + i] = static_cast<uint8_t>(revision[i]);
    return a;
}

std::vector<uint8_t> InquiryMass0(const std::string& revision) {
    // Building the std::string with an explicit length of 16 keeps the embedded zero bytes, which
    // a plain literal would stop at.
    return InquiryAnswer({0, 0, 0, 0, 0, 0, 0, 0}, "VORTAN  ", std::string("ZQW shuikong  \0\0", 16), revision);
}

std::vector<uint8_t> InquiryMass1(const std::string& revision) {
    return InquiryAnswer({0x00, 0x00, 0x02, 0x02, 0x1F, 0, 0, 0}, "VORTAN  ", "ZQW_SK_Ukey     ", revision);
}

std::vector<uint8_t> InquiryMass2() {
    return InquiryAnswer({0x00, 0x00, 0x02, 0x02, 0x1F, 0, 0, 0}, "TELVAR  ", "                ",
                         std::string("\0\0\0\0", 4));
}

std::vector<uint8_t> InquiryPcieCard(const std::string& revision) {
    return InquiryAnswer({0, 0, 0, 0, 0, 0, 0, 0}, "VORTAN  ", std::string("PCI shuikong  \0\0", 16), revision);
}

std::vector<uint8_t> InquiryMemoryStick() {
    return InquiryAnswer({0x00, 0x80, 0x06, 0x02, 0x1F, 0, 0, 0}, "Generic ", "Flash Disk      ", "8.07");
}

}  // namespace emu
