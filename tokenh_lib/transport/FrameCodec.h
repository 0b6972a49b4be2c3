#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The families' frames around an APDU, and the reading of the key's answer frames. Pure byte
// work, no I/O: the transports send what these build.
namespace frame {

// Largest send frame: the vendor command blocks carry its length in 16 bits.
constexpr size_t kMaxFrameLength = 0xFFFF;

// Mass0 USB: 00, LE16 L, APDU.
uint32_t BuildMass0Usb(const unsigned char* apdu, size_t length, std::vector<unsigned char>& out);
// Mass0 PCIe slot: 00, LE16 (L + 2), LE16 slot identifier, APDU.
uint32_t BuildMass0Slot(const unsigned char* apdu, size_t length, uint16_t slotId, std::vector<unsigned char>& out);
// Mass1 ('C') and Mass2 (0x12): head byte, BE16 L, APDU.
uint32_t BuildBigEndian(unsigned char head, const unsigned char* apdu, size_t length, std::vector<unsigned char>& out);

// Enciphers the first 8 bytes of a frame in place as one single-DES ECB block under an 8-byte
// key (the frame head of old Mass0 firmware). 0x0A000010 for a frame shorter than 8 bytes,
// 0x0A000001 for a key that is not 8 bytes long.
uint32_t EncipherHead(std::vector<unsigned char>& frame, const std::vector<unsigned char>& key);

enum class LengthOrder { LittleEndian, BigEndian };

// How an answer frame is laid out: one byte not examined, the 16-bit length field, `skip` bytes
// not examined, then the data. The data length is the field minus `skip` (the slot frame counts
// its two extra bytes in the field).
struct AnswerLayout {
    LengthOrder order;
    size_t skip;
};

constexpr AnswerLayout kMass0UsbAnswer{LengthOrder::LittleEndian, 0};
constexpr AnswerLayout kMass0SlotAnswer{LengthOrder::LittleEndian, 2};
constexpr AnswerLayout kBigEndianAnswer{LengthOrder::BigEndian, 0};

// Copies the data of the answer frame held in `frame` (the whole receive buffer, `size` bytes)
// to `out`, whose capacity *outLength gives, and stores the data length. 0x0A000001 when the
// length field is below `skip` or announces more than the buffer holds after the header;
// 0x0A000020 with the needed length stored (nothing copied) when the data do not fit `out`.
uint32_t ReadAnswer(const unsigned char* frame, size_t size, const AnswerLayout& layout, unsigned char* out,
                    unsigned int* outLength);

}  // namespace frame
