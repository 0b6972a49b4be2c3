#pragma once
// Standard INQUIRY answers (36 bytes) as the keys and other USB devices give them.
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// Builds an answer from its fields: 8 header bytes, then vendor (8), product (16) and revision (4),
// each taken byte for byte (the caller pads with blanks or zero bytes as the device does).
std::vector<uint8_t> InquiryAnswer(const std::vector<uint8_t>& header, const std::string& vendor,
                                   const std::string& product, const std::string& revision);

std::vector<uint8_t> InquiryMass0(const std::string& revision = "1.00");  // USB key, file-system card
std::vector<uint8_t> InquiryMass1(const std::string& revision = "1.00");
std::vector<uint8_t> InquiryMass2();
std::vector<uint8_t> InquiryPcieCard(const std::string& revision = "1.00");
std::vector<uint8_t> InquiryMemoryStick();  // an ordinary USB flash drive

}  // namespace emu
