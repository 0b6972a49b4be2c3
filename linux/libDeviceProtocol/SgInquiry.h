#pragma once
#include <cstddef>
#include <cstdint>

// Identification of keys by their standard INQUIRY answer. A node belongs to a family when the
// first 32 bytes of its answer (device type to product identification) equal the family's
// template; the product revision that follows is not compared.
namespace sgid {

constexpr size_t kInquiryLength = 36;
constexpr size_t kTemplateLength = 32;

// 36-byte tables: the 32 compared bytes, then the revision the tables are stored with.
extern const uint8_t kTemplatePcie[kInquiryLength];
extern const uint8_t kTemplateMass0[kInquiryLength];
extern const uint8_t kTemplateMass1[kInquiryLength];
extern const uint8_t kTemplateMass2[kInquiryLength];

// INQUIRY (12 00 00 00 24 00) on an open node into a buffer of the given capacity.
int InquiryFd(int fd, uint8_t* answer, uint32_t capacity);
// Opens the node, asks INQUIRY into a zeroed 36-byte answer, closes. 0 or the failure.
int InquiryPath(const char* path, uint8_t (&answer)[kInquiryLength]);

bool Matches(const uint8_t (&answer)[kInquiryLength], const uint8_t* tmpl, size_t length);

}  // namespace sgid
