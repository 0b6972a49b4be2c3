/*
 * Recognises key families from the standard INQUIRY answer. InquiryPath opens a node, issues a
 * 6-byte INQUIRY through the exchange layer into a zeroed answer and closes the node. Matches
 * compares a prefix of that answer with one of the stored family templates.
 */
#include "linux/libDeviceProtocol/SgInquiry.h"

#include <cstring>

#include "linux/libDeviceProtocol/SgExchange.h"

namespace sgid {

// Vendor "VORTAN  ", product "PCI shuikong  " + two zero bytes, revision "1.00".
const uint8_t kTemplatePcie[kInquiryLength] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'V', 'O', 'R', 'T',
                                               'A',  'N',  ' ',  ' ',  'P',  'C',  'I',  ' ',  's', 'h', 'u', 'i',
                                               'k',  'o',  'n',  'g',  ' ',  ' ',  0,    0,    '1', '.', '0', '0'};
// Vendor "VORTAN  ", product "ZQW shuikong  " + two zero bytes, revision "1.00".
const uint8_t kTemplateMass0[kInquiryLength] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'V', 'O', 'R', 'T',
                                                'A',  'N',  ' ',  ' ',  'Z',  'Q',  'W',  ' ',  's', 'h', 'u', 'i',
                                                'k',  'o',  'n',  'g',  ' ',  ' ',  0,    0,    '1', '.', '0', '0'};
// Vendor "VORTAN  ", product "ZQW_SK_Ukey     ", revision "1.00".
const uint8_t kTemplateMass1[kInquiryLength] = {0x00, 0x00, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00, 'V', 'O', 'R', 'T',
                                                'A',  'N',  ' ',  ' ',  'Z',  'Q',  'W',  '_',  'S', 'K', '_', 'U',
                                                'k',  'e',  'y',  ' ',  ' ',  ' ',  ' ',  ' ',  '1', '.', '0', '0'};
// Vendor "TELVAR  ", product sixteen blanks, revision four zero bytes.
const uint8_t kTemplateMass2[kInquiryLength] = {0x00, 0x00, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00, 'T', 'E', 'L', 'V',
                                                'A',  'R',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ', ' ', ' ',
                                                ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  0,   0,   0,   0};

int InquiryFd(int fd, uint8_t* answer, uint32_t capacity) {
    // Byte 4 is the INQUIRY allocation length, 36, the size kInquiryLength gives the answer.
    static const uint8_t kCdb[sgio::kInquiryCdbLength] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
    return sgio::ExchangeFd(fd, kCdb, sizeof(kCdb), sgio::kFromDevice, answer, capacity);
}

int InquiryPath(const char* path, uint8_t (&answer)[kInquiryLength]) {
    // Zeroed before opening, so a failed open also leaves an all-zero answer.
    std::memset(answer, 0, sizeof(answer));
    int fd = sgio::OpenNode(path);
    if (fd < 0) return fd;
    int rc = InquiryFd(fd, answer, sizeof(answer));
    sgio::CloseNode(fd);
    return rc;
}

bool Matches(const uint8_t (&answer)[kInquiryLength], const uint8_t* tmpl, size_t length) {
    // A length over 36 would read past the answer and is refused, and length 0 matches any answer.
    // With kTemplateLength (32), bytes 0-31 are compared and the revision at 32-35 is ignored.
    if (!tmpl || length > kInquiryLength) return false;
    return std::memcmp(answer, tmpl, length) == 0;
}

}  // namespace sgid
