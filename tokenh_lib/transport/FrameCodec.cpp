/*
 * Builds each family's send frame around an APDU in a caller's vector, and reads the data back out
 * of an answer frame; one DES step enciphers old frame heads. Every builder first passes the APDU
 * through CheckApdu, then clears the vector and writes a head byte, a 16-bit length in the
 * family's byte order, and the APDU. A refused APDU leaves the vector untouched. ReadAnswer walks
 * the answer with a ByteReader, so a short or overlong length field ends in SAR_FAIL.
 */
#include "tokenh_lib/transport/FrameCodec.h"

#include <cstring>

#include <tomcrypt.h>

#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace frame {

namespace {

uint32_t CheckApdu(const unsigned char* apdu, size_t length, size_t header) {
    if (!apdu && length) return SAR_INVALIDPARAMERR;
    // header is at most 5, so the subtraction cannot wrap. The whole frame stays within 0xFFFF (a
    // USB APDU of at most 65532 bytes), which keeps the uint16_t casts below exact.
    if (length > kMaxFrameLength - header) return SAR_INDATALENERR;
    return SAR_OK;
}

}  // namespace

uint32_t BuildMass0Usb(const unsigned char* apdu, size_t length, std::vector<unsigned char>& out) {
    if (uint32_t rc = CheckApdu(apdu, length, 3)) return rc;
    out.clear();
    out.push_back(0x00);
    ByteWriter(out).writeU16LE(static_cast<uint16_t>(length));
    out.insert(out.end(), apdu, apdu + length);
    return SAR_OK;
}

uint32_t BuildMass0Slot(const unsigned char* apdu, size_t length, uint16_t slotId, std::vector<unsigned char>& out) {
    if (uint32_t rc = CheckApdu(apdu, length, 5)) return rc;
    out.clear();
    out.push_back(0x00);
    // The field counts the two slot bytes. For example, a 10-byte APDU gives 0C 00, then the slot
    // identifier, then the APDU: 15 bytes in all.
    ByteWriter(out).writeU16LE(static_cast<uint16_t>(length + 2));
    ByteWriter(out).writeU16LE(slotId);
    out.insert(out.end(), apdu, apdu + length);
    return SAR_OK;
}

uint32_t BuildBigEndian(unsigned char head, const unsigned char* apdu, size_t length, std::vector<unsigned char>& out) {
    if (uint32_t rc = CheckApdu(apdu, length, 3)) return rc;
    out.clear();
    out.push_back(head);
    ByteWriter(out).writeU16BE(static_cast<uint16_t>(length));
    out.insert(out.end(), apdu, apdu + length);
    return SAR_OK;
}

uint32_t EncipherHead(std::vector<unsigned char>& frame, const std::vector<unsigned char>& key) {
    if (frame.size() < 8) return SAR_INDATALENERR;
    if (key.size() != 8) return SAR_FAIL;
    symmetric_key schedule;
    if (des_setup(key.data(), 8, 0, &schedule) != CRYPT_OK) return SAR_FAIL;
    unsigned char block[8];
    int rc = des_ecb_encrypt(frame.data(), block, &schedule);
    // The frame changes only when encryption succeeded; both temporaries are wiped on either path.
    if (rc == CRYPT_OK) std::memcpy(frame.data(), block, 8);
    SecureWipe(&schedule, sizeof(schedule));
    SecureWipe(block, sizeof(block));
    return rc == CRYPT_OK ? SAR_OK : SAR_FAIL;
}

uint32_t ReadAnswer(const unsigned char* frame, size_t size, const AnswerLayout& layout, unsigned char* out,
                    unsigned int* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    ByteReader reader(frame, size);
    uint16_t field = 0;
    bool ok = reader.skip(1) &&
              (layout.order == LengthOrder::LittleEndian ? reader.readU16LE(field) : reader.readU16BE(field));
    if (!ok || field < layout.skip || !reader.skip(layout.skip)) return SAR_FAIL;
    // For example, a slot answer with field 12 and skip 2 carries 10 data bytes after its 5-byte
    // header. Bytes past them in the buffer are ignored.
    const size_t n = field - layout.skip;
    ByteReader data;
    if (!reader.sub(n, data)) return SAR_FAIL;
    // A null out with data to copy counts as too little room. With n zero, nothing is copied and a
    // null out is accepted.
    if (n > *outLength || (!out && n)) {
        *outLength = static_cast<unsigned int>(n);
        return SAR_BUFFER_TOO_SMALL;
    }
    if (!data.readBytes(out, n)) return SAR_FAIL;
    *outLength = static_cast<unsigned int>(n);
    return SAR_OK;
}

}  // namespace frame
