/*
 * Provides the C-level SCSI-generic key primitives: framed vendor send and receive commands,
 * INQUIRY-based family checks, /dev enumeration into a NUL-separated path list, and APDU exchange.
 * transmit_apdu wraps an APDU in a 'C' frame, sends it with tsend, reads the reply with trecv and
 * unpacks the 'R' frame. The *_dev forms open and close the node around one call.
 */
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linux/libDeviceProtocol/OsSeam.h"
#include "linux/libDeviceProtocol/SgExchange.h"
#include "linux/libDeviceProtocol/SgInquiry.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"

namespace {

constexpr size_t kPathCapacity = 128;
constexpr size_t kFrameCapacity = 512;
// A frame is a tag byte, a big-endian 16-bit length and the APDU, so at most 509 APDU bytes fit.
constexpr size_t kMaxApdu = kFrameCapacity - 3;

// Any INQUIRY failure counts as no match.
int CheckTemplate(const char* path, const uint8_t* tmpl, size_t length) {
    uint8_t answer[sgid::kInquiryLength];
    if (sgid::InquiryPath(path, answer) != 0) return 0;
    return sgid::Matches(answer, tmpl, length) ? 1 : 0;
}

// Builds the name list of the /dev entries starting with prefix that pass accept().
template <typename SizeT, typename Accept>
unsigned int EnumNodes(const char* prefix, char* list, SizeT* size, Accept accept) {
    // *size is the capacity on entry and the bytes needed on return. The list is the accepted
    // paths, each NUL-terminated, plus a final NUL. /dev/sg0 and /dev/sg1 take 9 + 9 + 1 = 19
    // bytes, so a capacity of 18 gets both paths copied but returns SAR_BUFFER_TOO_SMALL with
    // *size 19. A null list only measures.
    if (!size) return SAR_INVALIDPARAMERR;
    std::vector<std::string> names;
    // A failed listing returns the errno value itself, or EIO when errno is 0, rather than an SAR
    // code.
    if (OsSeam().ListDirectory("/dev", names) != 0) return errno ? static_cast<unsigned int>(errno) : EIO;

    const size_t prefixLength = std::strlen(prefix);
    const SizeT capacity = *size;
    uint64_t total = 0;
    for (const std::string& name : names) {
        if (name.compare(0, prefixLength, prefix) != 0) continue;
        char path[kPathCapacity];
        int n = std::snprintf(path, sizeof(path), "%s/%s", "/dev", name.c_str());
        // Paths that would not fit in 128 bytes are skipped and not counted.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) continue;
        // accept opens and queries the node, so each candidate costs an open and an INQUIRY.
        if (!accept(path)) continue;
        uint64_t start = total;
        total += static_cast<uint64_t>(n) + 1;
        if (list && total <= capacity) std::memcpy(list + start, path, static_cast<size_t>(n) + 1);
    }
    if (list && capacity < total + 1) {
        *size = static_cast<SizeT>(total + 1);
        return SAR_BUFFER_TOO_SMALL;
    }
    if (list) list[total] = '\0';
    *size = static_cast<SizeT>(total + 1);
    return SAR_OK;
}

}  // namespace

int tsend(int fd, const unsigned char* buffer, unsigned int length) {
    static const uint8_t kCdb[sgio::kVendorCdbLength] = {0xF1, 0x3A};
    // The data goes to the device, so ExchangeFd never writes through the cast-away const.
    return sgio::ExchangeFd(fd, kCdb, sizeof(kCdb), sgio::kToDevice, const_cast<unsigned char*>(buffer), length);
}

int trecv(int fd, unsigned char* buffer, unsigned int* length) {
    static const uint8_t kCdb[sgio::kVendorCdbLength] = {0xF2, 0x08};
    // *length is the capacity and is not updated with the bytes received.
    return sgio::ExchangeFd(fd, kCdb, sizeof(kCdb), sgio::kFromDevice, buffer, length ? *length : 0);
}

int inquiry(int fd, unsigned char* buffer, unsigned int* length) {
    return sgid::InquiryFd(fd, buffer, length ? *length : 0);
}

int inquiry_dev(const char* path, unsigned char* buffer, unsigned int* length) {
    int fd = sgio::OpenNode(path);
    if (fd < 0) return fd;
    int rc = inquiry(fd, buffer, length);
    sgio::CloseNode(fd);
    return rc;
}

int checkdevMass0(const char* path) { return CheckTemplate(path, sgid::kTemplateMass0, sgid::kTemplateLength); }
int checkdevMass1(const char* path) { return CheckTemplate(path, sgid::kTemplateMass1, sgid::kTemplateLength); }
int checkdevMass2(const char* path) { return CheckTemplate(path, sgid::kTemplateMass2, sgid::kTemplateLength); }

// One INQUIRY is compared with all three mass-storage templates, where each checkdevMass* call
// makes its own INQUIRY.
int checkdev(const char* path) {
    uint8_t answer[sgid::kInquiryLength];
    if (sgid::InquiryPath(path, answer) != 0) return 0;
    return (sgid::Matches(answer, sgid::kTemplateMass0, sgid::kTemplateLength) ||
            sgid::Matches(answer, sgid::kTemplateMass1, sgid::kTemplateLength) ||
            sgid::Matches(answer, sgid::kTemplateMass2, sgid::kTemplateLength))
               ? 1
               : 0;
}

int checkdevPCIE(const char* path, const unsigned char* tmpl, int templateLength) {
    if (!tmpl || templateLength < 0) return 0;
    return CheckTemplate(path, tmpl, static_cast<size_t>(templateLength));
}

int checkdev01(const char* path, char* revision) {
    uint8_t answer[sgid::kInquiryLength];
    if (sgid::InquiryPath(path, answer) != 0) return 0;
    // Copies the four revision bytes without a terminator; any node that answers INQUIRY counts,
    // whatever its family.
    if (revision) std::memcpy(revision, answer + 32, 4);
    return 1;
}

unsigned int sg_enum(char* list, unsigned int* size) {
    try {
        return EnumNodes("sg", list, size, [](const char* path) { return checkdev(path) == 1; });
    } catch (...) {
        return SAR_MEMORYERR;
    }
}

unsigned int sg_enum_pcie(char* list, const unsigned char* tmpl, int templateLength, uint64_t* size) {
    try {
        return EnumNodes("sd", list, size,
                         [&](const char* path) { return checkdevPCIE(path, tmpl, templateLength) == 1; });
    } catch (...) {
        return SAR_MEMORYERR;
    }
}

int transmit_apdu(int fd, const unsigned char* apdu, int length, unsigned char* answer, uint64_t* answerLength) {
    if (length < 0 || static_cast<size_t>(length) > kMaxApdu) return static_cast<int>(SAR_INDATALENERR);
    // A null answer is allowed only with a zero capacity, and a null apdu only with length 0.
    if ((!apdu && length) || !answerLength || (!answer && *answerLength)) return static_cast<int>(SAR_INVALIDPARAMERR);

    uint8_t frame[kFrameCapacity] = {};
    ByteWriter out(frame, sizeof(frame));
    if (!out.writeU8('C') || !out.writeU16BE(static_cast<uint16_t>(length)) ||
        !out.writeBytes(apdu, static_cast<size_t>(length)))
        return static_cast<int>(SAR_INDATALENERR);
    // A 5-byte APDU goes out as 8 bytes: 'C', 0x00, 0x05 and the APDU.
    int rc = tsend(fd, frame, static_cast<unsigned int>(length) + 3);
    if (rc != 0) return rc;

    uint8_t reply[kFrameCapacity] = {};
    unsigned int capacity = sizeof(reply);
    rc = trecv(fd, reply, &capacity);
    if (rc != 0) return rc;

    // Parsed from the whole 512-byte reply buffer; capping dataLength at 509 keeps the read inside
    // it.
    ByteReader r(reply, sizeof(reply));
    uint8_t tag = 0;
    uint16_t dataLength = 0;
    if (!r.readU8(tag) || tag != 'R' || !r.readU16BE(dataLength) || dataLength > kMaxApdu)
        return static_cast<int>(SAR_FAIL);
    // When the reply does not fit, the needed length is reported and answer is left untouched.
    if (dataLength > *answerLength) {
        *answerLength = dataLength;
        return static_cast<int>(SAR_BUFFER_TOO_SMALL);
    }
    if (dataLength && !r.readBytes(answer, dataLength)) return static_cast<int>(SAR_FAIL);
    *answerLength = dataLength;
    return rc;
}

int transmit_apdu_dev(const char* path, const unsigned char* apdu, int length, unsigned char* answer,
                      uint64_t* answerLength) {
    // The node is opened for this one exchange and closed whatever the result.
    int fd = sgio::OpenNode(path);
    if (fd < 0) return fd;
    int rc = transmit_apdu(fd, apdu, length, answer, answerLength);
    sgio::CloseNode(fd);
    return rc;
}
